#include <cstdio>
#include <exception>

#include "app/dialogue.h"
#include "search/search.h"

int main() {
  try {
    corefit::console::SystemConsole system;
    try {
      corefit::RunDialogue(system.console(), corefit::DefaultWorkers());
    } catch (const corefit::console::InputEnded&) {
      std::fputs("corefit: input ended before all seven values were entered\n", stderr);
      return 1;
    } catch (const corefit::console::ErrorStop&) {
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corefit: %s\n", e.what());
    return 1;
  }
  return 0;
}
