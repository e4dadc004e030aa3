// Every command of the table: reachable, its help its own and the same by `corefit help`, its
// required options enough for the parser and each of them needed.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/argument_check.h"
#include "app/command.h"
#include "app/help_text.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::ProgramRun;

ProgramRun Corefit(std::vector<std::string> arguments) {
  return testing::RunProgram("", {.arguments = std::move(arguments)});
}

bool IsPositional(const OptionRow& row) {
  return row.name.front() != '-';
}

// The command line of `command` with its required options and plain arguments, each with its
// placeholder as the value ("--knee B,H"), leaving out the row `skipped` (nullptr: none).
std::vector<std::string_view> RequiredLine(const CommandRow& command, const OptionRow* skipped) {
  std::vector<std::string_view> line = {command.name};
  for (const OptionRow& row : command.options) {
    if (!row.required || &row == skipped) continue;
    if (!IsPositional(row)) line.push_back(row.name);
    if (!row.value.empty()) line.push_back(row.value);
  }
  return line;
}

TEST(Commands, EachIsReachableWithItsOwnHelpTheSameByHelp) {
  const ProgramRun top = Corefit({"--help"});
  ASSERT_EQ(top.exit_code, 0);
  for (const CommandRow* command : Commands()) {
    const std::string name(command->name);
    const ProgramRun help = Corefit({name, "--help"});
    EXPECT_EQ(help.exit_code, 0) << name;
    EXPECT_EQ(help.err, "") << name;
    EXPECT_EQ(help.out, command->help()) << name;
    EXPECT_EQ(Corefit({"help", name}).out, help.out) << name;
    EXPECT_EQ(Corefit({name, "-h"}).out, help.out) << name;
    // The main help lists it with its summary, and a command with a help of its own starts with
    // its usage line.
    EXPECT_NE(top.out.find("\n  " + name + " "), std::string::npos) << name;
    EXPECT_NE(top.out.find(std::string(command->summary) + "\n"), std::string::npos) << name;
    if (help.out != top.out) {
      EXPECT_EQ(help.out.rfind(UsageLine(*command), 0), 0u) << name;
    }
  }
}

TEST(Commands, RequiredOptionsPassTheCheckAndEachIsNeeded) {
  for (const CommandRow* command : Commands()) {
    const std::vector<std::string_view> line = RequiredLine(*command, nullptr);
    const ParsedArguments parsed = ParseArguments(line, CommandShapes());
    ASSERT_FALSE(parsed.problem) << command->name << ": " << parsed.problem->message;
    ASSERT_NE(parsed.command, nullptr) << command->name;
    EXPECT_EQ(parsed.command->name, command->name);
    for (const OptionRow& row : command->options) {
      if (!row.required) continue;
      const std::vector<std::string_view> short_line = RequiredLine(*command, &row);
      const std::optional<ArgumentProblem> problem = CheckArguments(short_line, CommandShapes());
      ASSERT_TRUE(problem) << command->name << " without " << row.name;
      const std::string_view named = IsPositional(row) ? row.value : row.name;
      EXPECT_EQ(problem->message.rfind(std::string(named) + " is required", 0), 0u)
          << problem->message;
      EXPECT_EQ(problem->help, HintOf(command->name));
    }
  }
}

TEST(Commands, HelpOfNoCommandIsRefusedWithTheCommandsNamed) {
  const ProgramRun r = Corefit({"help", "frobnicate"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  for (const CommandRow* command : Commands()) {
    if (command->help() == MainHelp()) continue;
    EXPECT_NE(r.err.find(std::string(command->name)), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace corefit
