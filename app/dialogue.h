// The program's dialogue from the banner to the result line.
#pragma once

#include "console/console.h"

namespace corefit {

// Runs the whole program on `console`: banner, entry of the curve points and the loss figure,
// the two search phases with `workers` threads, the result line and EndProgram.
void RunDialogue(console::Console& console, unsigned workers);

}  // namespace corefit
