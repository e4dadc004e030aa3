// Running a program on Windows: not available; the caller says so.
#include <cerrno>

#include "io/run_program.h"

namespace corefit::io {

ProgramRun RunProgram(const std::vector<std::string>&) {
  ProgramRun run;
  run.error = ENOSYS;
  return run;
}

}  // namespace corefit::io
