// Runs the program itself (COREFIT_BINARY) as a child process: its stdin fed from a string, its
// stdout and stderr collected, and how it ended.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corefit::testing {

// How the input reaches the program's stdin.
enum class Input {
  kPipe,  // a pipe, fed while the program runs, then closed
  kFile,  // an unlinked temporary file holding the whole input
};

// Where the program's stdout goes.
enum class Output {
  kPipe,          // a pipe, collected into ProgramRun::out
  kClosedReader,  // a pipe whose reading end is already closed
  kFullDevice,    // /dev/full, where every write fails with ENOSPC
};

struct RunOptions {
  Input input = Input::kPipe;
  Output output = Output::kPipe;
  // Without a limit the run waits for the program however long it takes; with one, a program
  // still running at the limit is killed and the run marked as timed out.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // The command-line arguments after the program's name; none runs the dialogue.
  std::vector<std::string> arguments = {};
};

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_code = -1;      // the exit status when the program exited, else -1
  int signal = 0;          // the signal that ended the program, else 0
  bool timed_out = false;  // still running at the time limit, and killed
};

// Runs the program with `input` on stdin, then its end. SIGPIPE starts at its default
// disposition in the program; in the calling process it is left ignored, so that feeding a
// program that has ended fails instead of killing the caller. A setup failure is reported as a
// test failure, with exit_code -1 and signal 0.
ProgramRun RunProgram(std::string_view input, const RunOptions& options = {});

}  // namespace corefit::testing
