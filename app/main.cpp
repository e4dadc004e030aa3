#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app/cli.h"
#include "app/dialogue.h"
#include "console/system_console.h"
#include "numeric/fpu.h"
#include "search/search.h"

int main(int argc, char** argv) {
  // Before any arithmetic: the x87 precision and rounding that every result depends on.
  corefit::EnsureExactArithmetic();
  // With arguments corefit is a command-line tool; without, the dialogue.
  if (argc > 1) return corefit::RunCommandLine(argc, argv);
  int status = 0;
  std::string message;
  try {
    // The console is destroyed, and the terminal restored, before any message is written.
    corefit::console::SystemConsole system;
    try {
      corefit::RunDialogue(system.console(), corefit::DefaultWorkers());
    } catch (const corefit::console::InputEnded&) {
      message = "input ended before all seven values were entered";
      status = 1;
    } catch (const corefit::console::ErrorStop&) {
      status = 1;  // the screen shows the error
    }
    if (const int error = system.OutputError(); error != 0 && message.empty()) {
      message = std::string("cannot write the screen: ") + std::strerror(error);
      status = 1;
    }
  } catch (const std::exception& e) {
    message = e.what();
    status = 1;
  }
  if (!message.empty()) std::fprintf(stderr, "corefit: %s\n", message.c_str());
  return status;
}
