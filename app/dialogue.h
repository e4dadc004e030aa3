// The program's dialogue from the banner to the result line.
#pragma once

#include "console/console.h"

namespace corefit {

class WorkerPool;

// Runs the whole program on `console`: banner, entry of the curve points and the loss figure,
// the two search phases on `pool` (its threads start while the values are entered), the result
// line and EndProgram.
void RunDialogue(console::Console& console, WorkerPool& pool);
// The same on a pool of `workers` threads made for it.
void RunDialogue(console::Console& console, unsigned workers);

}  // namespace corefit
