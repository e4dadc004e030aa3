// The benchmarks' worker counts: the argument that names them and the counts they run over.
#pragma once

#include <benchmark/benchmark.h>

#include "search/pool.h"
#include "search/search.h"

namespace corefit {

// Argument: the number of workers, 0 for every hardware thread.
inline unsigned Workers(const benchmark::State& state) {
  return state.range(0) == 0 ? DefaultWorkers() : static_cast<unsigned>(state.range(0));
}

// One, two, four and eight workers, then every hardware thread: a benchmark's scaling runs, as
// BENCHMARK(...)->Apply(WorkerCounts).
inline void WorkerCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0);
}

}  // namespace corefit
