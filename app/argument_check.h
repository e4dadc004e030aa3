// The usual slips on a command line, found before the parser sees it and told in corefit's own
// words with the fix: values split by blanks, a value with blanks unquoted, an option in the
// wrong case or misspelt, options without their command.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corefit {

// One option of a command as the check needs it.
struct OptionShape {
  std::string_view name;   // "--knee"
  std::string_view form;   // what its value looks like: "B,H", "NAME"; empty for a flag
  std::size_t values = 1;  // how many comma-separated values its one argument holds
  bool required = false;
  bool allow_empty = false;  // an empty value ("") means none (--name), else it is a slip
  bool repeatable = false;   // may be given more than once (--loss, one loss figure each)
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

// The first slip in `args` (the arguments after the program's name) that has a clear fix, or
// std::nullopt when the check finds none; the parser then handles the rest. `-h`, `--help` and
// `--version` anywhere leave the line to the parser. No arguments at all (the dialogue) is no
// slip.
std::optional<ArgumentProblem> CheckArguments(std::span<const std::string_view> args,
                                              std::span<const CommandShape> commands);

// The closest of `names` to `word` when it is close enough to be a slip, else empty: the same
// but for case, or one letter added, dropped, changed or swapped with its neighbour (two in a
// word of more than four letters, leading dashes not counted).
std::string_view Closest(std::string_view word, std::span<const std::string_view> names);

}  // namespace corefit
