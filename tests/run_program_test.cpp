// Running another program: its output and error captured in order, its exit status or signal,
// arguments passed as they are, and a program that is not there.
#include "io/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace corefit::io {
namespace {

TEST(RunProgram, CapturesOutputAndErrorAndTheExitStatus) {
  const ProgramRun run = RunProgram({"sh", "-c", "echo one; echo two >&2; echo three; exit 3"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.output, "one\ntwo\nthree\n");
  EXPECT_EQ(run.exit_status, 3);
  EXPECT_EQ(run.signal, 0);
}

// Each argument arrives as one, blanks, quotes and shell characters included: no shell reads them.
TEST(RunProgram, PassesArgumentsAsTheyAre) {
  const ProgramRun run = RunProgram({"printf", "[%s]", "a b", "'q'", "$HOME", "*", ";", ""});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.output, "[a b]['q'][$HOME][*][;][]");
  EXPECT_EQ(run.exit_status, 0);
}

TEST(RunProgram, InputIsEmpty) {
  const ProgramRun run = RunProgram({"wc", "-c"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(std::stoi(run.output), 0) << run.output;
}

TEST(RunProgram, ProgramThatIsNotThereIsNotStarted) {
  const ProgramRun run = RunProgram({"corefit-no-such-program"});
  EXPECT_FALSE(run.started);
  EXPECT_EQ(run.error, ENOENT);
}

TEST(RunProgram, SignalThatEndsItIsGiven) {
  const ProgramRun run = RunProgram({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(run.started) << run.error;
  EXPECT_EQ(run.signal, SIGTERM);
  EXPECT_EQ(run.exit_status, -1);
}

}  // namespace
}  // namespace corefit::io
