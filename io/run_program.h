// Files and descriptors: running another program and capturing what it writes.
#pragma once

#include <string>
#include <vector>

namespace corefit::io {

// How a program run by RunProgram ended. `started` is false when it could not be started at
// all, with the reason in `error` (an errno value: ENOENT when no program of that name is on
// the PATH, ENOSYS where running programs is not available). Otherwise `exit_status` is its
// exit status, or -1 when a signal ended it (`signal`), and `output` is everything it wrote to
// standard output and standard error, interleaved as it wrote them.
struct ProgramRun {
  bool started = false;
  int error = 0;
  int exit_status = -1;
  int signal = 0;
  std::string output;
};

// Runs `arguments` (arguments[0] the program, looked up on the PATH when it holds no '/'),
// passed to it as they are, never through a shell, with standard input empty, and waits for
// it to end. Not available on Windows (started false, error ENOSYS).
ProgramRun RunProgram(const std::vector<std::string>& arguments);

}  // namespace corefit::io
