#include <algorithm>
#include <memory>

#include "app/command.h"
#include "fit/reading.h"

namespace corefit {

namespace {}  // namespace

// The commands, each defined in its own file, in the order the help lists them; `help` last.
// To add one: its file app/NAME_command.cpp and its row here, declaration and entry.
extern const CommandRow kFitCommand;
extern const CommandRow kBatchCommand;
extern const CommandRow kHelpCommand;

namespace {

const CommandRow* const kCommands[] = {&kFitCommand, &kBatchCommand, &kHelpCommand};

}  // namespace

// The commands and their options as the parser sees them, from the table of commands (and, for
// the number of values an option takes, from the table of values).
std::span<const CommandShape> CommandShapes() {
  static const auto shapes = [] {
    struct Shapes {
      std::vector<std::vector<OptionShape>> options;
      std::vector<CommandShape> commands;
    };
    auto s = std::make_unique<Shapes>();
    s->options.reserve(Commands().size());
    for (const CommandRow* command : Commands()) {
      std::vector<OptionShape>& options = s->options.emplace_back();
      CommandShape shape{.name = command->name, .options = {}};
      for (const OptionRow& row : command->options) {
        if (row.name == "-h,--help") continue;
        if (row.name.front() != '-') {
          ++shape.positionals;
          shape.positional_form = row.value;
          shape.positional_required = row.required;
          continue;
        }
        options.push_back({.name = row.name,
                           .form = row.value,
                           .values = ValuesOf(row.name),
                           .required = row.required,
                           .allow_empty = row.allow_empty,
                           .repeatable = row.repeatable,
                           .check = row.check});
      }
      shape.options = options;
      s->commands.push_back(shape);
    }
    return s;
  }();
  return shapes->commands;
}

std::span<const CommandRow* const> Commands() {
  return kCommands;
}

const CommandRow* FindCommand(std::string_view name) {
  for (const CommandRow* command : kCommands) {
    if (command->name == name) return command;
  }
  return nullptr;
}

const std::string& GivenOptions::operator[](std::string_view name) const {
  for (const auto& [option, value] : values_) {
    if (option == name) return value;
  }
  if (name.front() != '-' && !positionals_.empty()) return positionals_.front();
  static const std::string kNone;
  return kNone;
}

std::vector<std::string> GivenOptions::All(std::string_view name) const {
  std::vector<std::string> all;
  for (const auto& [option, value] : values_) {
    if (option == name) all.push_back(value);
  }
  return all;
}

bool GivenOptions::Has(std::string_view name) const {
  return std::any_of(values_.begin(), values_.end(),
                     [name](const auto& given) { return given.first == name; });
}

}  // namespace corefit
