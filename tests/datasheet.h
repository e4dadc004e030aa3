// The reference datasheets for the benchmarks, which include them from here; the tests take them
// with the rest of their shared support from tests/support/support.h.
#pragma once

#include "tests/support/support.h"
