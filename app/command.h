// The commands of the command line as one table: each command's name, summary, options, help
// and run function, which the parser, the help, the hints, dispatch and the manual page loop over.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/argument_check.h"
#include "error/error.h"

namespace corefit {

class WorkerPool;
namespace io {
class SignalGuard;
}

// One option of a command (or its plain argument, a name without "-"): its name, the placeholder
// of its value in the help (empty for a flag), whether it must be given, and its help text with
// the line breaks the help shows. The parser, the help and the usage line take each option from
// here, in this order.
struct OptionRow {
  std::string_view name;
  std::string_view value;
  bool required;
  std::string_view help;
  bool repeatable = false;   // may be given more than once, each time with its own value
  bool allow_empty = false;  // an empty value ("") means none
  // Why a value is refused, or std::nullopt; nullptr: the command reads the value itself.
  std::optional<std::string> (*check)(std::string_view value) = nullptr;
};

// The values of a command's options after the parse, by the option's name ("--knee", "FILE").
class GivenOptions {
 public:
  GivenOptions() = default;
  GivenOptions(std::vector<std::pair<std::string_view, std::string>> values,
               std::vector<std::string> positionals)
      : values_(std::move(values)), positionals_(std::move(positionals)) {}

  // The first value of `name`, "1" for a flag that was given; empty when it was not given.
  const std::string& operator[](std::string_view name) const;
  // Every value of a repeatable option, in the order given.
  std::vector<std::string> All(std::string_view name) const;
  bool Has(std::string_view name) const;
  // The plain arguments, in order.
  const std::vector<std::string>& positionals() const { return positionals_; }

 private:
  std::vector<std::pair<std::string_view, std::string>> values_;
  std::vector<std::string> positionals_;
};

// What a command's run gets: its options, and the signal guard and worker threads of a command
// that fits (else nullptr).
struct RunContext {
  const GivenOptions& given;
  io::SignalGuard* signals;
  WorkerPool* pool;
  const std::string& provenance;  // the command line as the report shows it
};

struct CommandRow {
  std::string_view name;     // "fit"
  std::string_view summary;  // the main help's line: "fit one material given on the command line"
  std::span<const OptionRow> options;
  std::string (*help)();  // the whole of `corefit NAME --help`
  // Whether it fits materials: the signal guard and the worker threads are made before it runs,
  // and with `starts_early` before the command line is parsed (unless --jobs sets their number),
  // so that they start while the values are read.
  bool fits;
  bool starts_early;
  ExitStatus (*run)(const RunContext& context);
};

// Every command, in the order the help lists them. To add a command: a file app/NAME_command.cpp
// (the build takes it in) defining its `extern const CommandRow` (options, help, run), and its
// row in the table of app/commands.cpp; the parser, the help, the hints, dispatch and the manual
// page take it from there.
std::span<const CommandRow* const> Commands();

// The command named `name`, or nullptr.
const CommandRow* FindCommand(std::string_view name);

// The commands as the parser sees them (app/argument_check.h), in the order of Commands(): their
// option rows, the help flag left out, with the number of values each takes from the table of
// values.
std::span<const CommandShape> CommandShapes();

}  // namespace corefit
