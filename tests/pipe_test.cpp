// The program itself with pipes on all three standard descriptors.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/support/support.h"

namespace {

using corefit::testing::Output;
using corefit::testing::ProgramRun;
using corefit::testing::RunProgram;
using corefit::testing::ValidUtf8;

// How the run ended, for failure messages.
std::string Ending(const ProgramRun& r) {
  if (r.signal != 0) return "signal " + std::to_string(r.signal);
  return "exit status " + std::to_string(r.exit_code);
}

// The ferrite session: what is typed, and the transcript a pipe on stdout receives.
const corefit::testing::Session kFerrite = corefit::testing::FerriteSession();

// The typed lines with CR LF line ends.
std::string WithCrLf(const std::string& typed) {
  std::string text;
  for (const char c : typed) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return text;
}

TEST(Pipes, FerriteRunPrintsTheTranscriptAndSucceeds) {
  const ProgramRun r = RunProgram(kFerrite.typed);
  EXPECT_EQ(r.exit_code, 0) << Ending(r);
  EXPECT_EQ(r.out, kFerrite.transcript);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ValidUtf8(r.out));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Pipes, CrLfLineEndsWorkTheSame) {
  const ProgramRun r = RunProgram(WithCrLf(kFerrite.typed));
  EXPECT_EQ(r.exit_code, 0) << Ending(r);
  EXPECT_EQ(r.out, kFerrite.transcript);
}

TEST(Pipes, InputEndingEarlyFailsWithOneMessage) {
  const std::string& typed = kFerrite.typed;
  const std::string six_lines = typed.substr(0, typed.rfind('\n', typed.size() - 2) + 1);
  const std::string second_unended = typed.substr(0, typed.find('\n', typed.find('\n') + 1));
  for (const std::string& input : {std::string(), six_lines, second_unended}) {
    const ProgramRun r = RunProgram(input);
    EXPECT_EQ(r.exit_code, 1) << Ending(r);
    EXPECT_EQ(r.err, "corefit: input ended before all seven values were entered\n") << input;
    EXPECT_TRUE(ValidUtf8(r.out));
    EXPECT_EQ(r.out.rfind("Torvanel Kastrel, Brimna, 2010\n", 0), 0u);
    EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n") << "no trailing empty rows";
  }
}

TEST(Pipes, AReaderThatHasGoneEndsTheProgramAsSigpipeWould) {
  const ProgramRun r = RunProgram(kFerrite.typed, {.output = Output::kClosedReader});
  if (corefit::testing::TestingWindowsBuild()) {
    // Windows has no SIGPIPE: the failed write is reported as any other.
    EXPECT_EQ(r.exit_code, 3) << Ending(r);  // ExitStatus::kCannotWrite
    EXPECT_EQ(r.err, "corefit: cannot write the screen: Broken pipe\n");
    return;
  }
  EXPECT_EQ(r.signal, SIGPIPE) << Ending(r);
  EXPECT_EQ(r.err, "");
}

TEST(Pipes, AFailingOutputIsReportedOnce) {
  const ProgramRun r = RunProgram(kFerrite.typed, {.output = Output::kFullDevice});
  EXPECT_EQ(r.exit_code, 3) << Ending(r);  // ExitStatus::kCannotWrite
  EXPECT_EQ(r.err, "corefit: cannot write the screen: No space left on device\n");
}

}  // namespace
