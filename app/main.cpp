#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/dialogue.h"
#include "console/system_console.h"
#include "error/error.h"
#include "io/system.h"
#include "numeric/fpu.h"
#include "search/pool.h"
#include "search/search.h"

int main(int argc, char** argv) {
  // Before any arithmetic: the x87 precision and rounding that every result depends on.
  corefit::EnsureExactArithmetic();
  // Before any file is opened: a closed standard descriptor must fail as closed, not become the
  // report or another file.
  corefit::io::ReserveStandardDescriptors();
  // Before any thread is started: threads whose reservations fit under a limit of the address
  // space.
  corefit::io::FitThreadsToAddressSpace();
  corefit::io::PrepareStandardStreams();
  // With arguments corefit is a command-line tool; without, the dialogue.
  if (argc > 1) {
    const std::vector<std::string> arguments = corefit::io::Utf8Arguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    return corefit::RunCommandLine(static_cast<int>(pointers.size()), pointers.data());
  }
  using corefit::ExitStatus;
  ExitStatus status = ExitStatus::kSuccess;
  std::string message;
  try {
    // Both scans share one set of worker threads, made first so that they start while the
    // console is set up and the values are entered.
    corefit::WorkerPool pool(corefit::DefaultWorkers());
    // The console is destroyed, and the terminal restored, before any message is written.
    corefit::console::SystemConsole system;
    try {
      corefit::RunDialogue(system.console(), pool);
    } catch (const corefit::console::InputEnded&) {
      message = "input ended before all seven values were entered";
      status = ExitStatus::kNotFitted;
    } catch (const corefit::console::ErrorStop&) {
      status = ExitStatus::kNotFitted;  // the screen shows the error
    }
    if (const int error = system.OutputError(); error != 0 && message.empty()) {
      message = std::string("cannot write the screen: ") + std::strerror(error);
      status = ExitStatus::kCannotWrite;
    }
  } catch (const std::exception& e) {
    message = e.what();
    status = ExitStatus::kNotFitted;
  }
  if (!message.empty()) std::fprintf(stderr, "corefit: %s\n", message.c_str());
  return static_cast<int>(status);
}
