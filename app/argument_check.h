// The parser of the command line, and the only grammar of it: a command, its options and plain
// arguments, each slip told in corefit's own words with its fix: values split by blanks, a
// value with blanks unquoted, an option in the wrong case or misspelt, options without their
// command, an option given twice or without its value, a value its option refuses.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corefit {

// One option of a command as the check needs it.
struct OptionShape {
  std::string_view name;   // "--knee"
  std::string_view form;   // what its value looks like: "B,H", "NAME"; empty for a flag
  std::size_t values = 1;  // how many comma-separated values its one argument holds
  bool required = false;
  bool allow_empty = false;  // an empty value ("") means none (--name), else it is a slip
  bool repeatable = false;   // may be given more than once (--loss, one loss figure each)
  // Why a value is refused ("\"0\" is not a number of threads from 1 to 1024"), or
  // std::nullopt when it is taken; nullptr: every value is taken here (it is read later).
  std::optional<std::string> (*check)(std::string_view value) = nullptr;
};

// A command: its name, its options, and how many plain arguments it takes (batch: its FILE).
struct CommandShape {
  std::string_view name;  // "fit"
  std::span<const OptionShape> options;
  std::size_t positionals = 0;
  std::string_view positional_form = {};  // "FILE"
  bool positional_required = false;
};

struct ArgumentProblem {
  std::string message;  // "--knee takes its 2 values in one argument, ...: --knee 0.3,20"
  std::string help;     // the help to point to: "corefit fit --help"
};

// A command line as parsed: its command, each option's values and its plain arguments.
struct ParsedArguments {
  const CommandShape* command = nullptr;  // nullptr without one (no arguments, help, version)
  // Each option given, by its name, in the order given; a flag's value is "1".
  std::vector<std::pair<std::string_view, std::string>> values;
  std::vector<std::string> positionals;
  bool help = false;     // -h or --help anywhere: the help of `command` (or the main help)
  bool version = false;  // --version anywhere (and no help)
  std::optional<ArgumentProblem> problem;  // the first slip; then nothing else is set
};

// Parses `args` (the arguments after the program's name). `-h` and `--help` anywhere ask for
// help, `--version` anywhere for the version; the rest of the line is then not looked at. No
// arguments at all (the dialogue) is no slip.
ParsedArguments ParseArguments(std::span<const std::string_view> args,
                               std::span<const CommandShape> commands);

// The first slip in `args`, or std::nullopt when the line parses: ParseArguments' problem.
std::optional<ArgumentProblem> CheckArguments(std::span<const std::string_view> args,
                                              std::span<const CommandShape> commands);

// The closest of `names` to `word` when it is close enough to be a slip, else empty: the same
// but for case, or one letter added, dropped, changed or swapped with its neighbour (two in a
// word of more than four letters, leading dashes not counted).
std::string_view Closest(std::string_view word, std::span<const std::string_view> names);

}  // namespace corefit
