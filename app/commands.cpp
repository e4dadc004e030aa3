#include <algorithm>

#include "app/command.h"

namespace corefit {

namespace {

// The commands, in the order the help lists them; `help` last. To add one: its row here (and
// its file, see app/command.h).
const CommandRow* const kCommands[] = {&kFitCommand, &kBatchCommand, &kHelpCommand};

}  // namespace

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
