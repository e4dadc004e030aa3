// corefit help [COMMAND]: the main help, or a command's, the same as `corefit COMMAND --help`
// (`corefit help help` too: the main help).
#include <string>
#include <string_view>
#include <vector>

#include "app/command.h"
#include "app/help_text.h"
#include "app/output.h"

namespace corefit {

extern const CommandRow kHelpCommand;

namespace {

constexpr OptionRow kOptions[] = {
    {"COMMAND", "COMMAND", false, "the command whose help to show"},
};

ExitStatus Run(const RunContext& context) {
  const std::string& topic = context.given["COMMAND"];
  if (topic.empty()) return Show(MainHelp());
  const CommandRow* command = FindCommand(topic);
  if (command == nullptr) {
    std::vector<std::string_view> others;
    for (const CommandRow* c : Commands()) {
      if (c != &kHelpCommand) others.push_back(c->name);
    }
    std::string names;
    for (std::size_t i = 0; i < others.size(); ++i) {
      if (i > 0) names += i + 1 == others.size() ? " and " : ", ";
      names += others[i];
    }
    throw Error("no command \"" + topic + "\" (the commands are " + names + ")", HintOf(""));
  }
  return Show(command->help());
}

}  // namespace

const CommandRow kHelpCommand = {
    .name = "help",
    .summary = "show this help, or a command's: corefit help fit",
    .options = kOptions,
    .help = MainHelp,
    .fits = false,
    .starts_early = false,
    .run = Run,
};

}  // namespace corefit
