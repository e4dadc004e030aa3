// The command line: corefit fit, corefit batch, help and version.
#pragma once

namespace corefit {

// Runs corefit with arguments (argc > 1; without any the dialogue runs instead). Results go to
// standard output, messages and the batch progress line to standard error. Returns the exit
// status (ExitStatus): 0 every material fitted, 1 a material was not fitted (its record is still
// printed), 2 a bad command line, an unreadable file, an unusable batch header, bad values on the
// fit command line or a report file that cannot be made (one line "corefit: ..." with a hint to
// the help on standard error, nothing on standard output), 3 the output or the report could not
// be written. It is the program's main: the process is to end when it returns (a fit or batch
// leaves its signal watcher and worker threads to that end).
int RunCommandLine(int argc, const char* const* argv);

}  // namespace corefit
