// The scans on the ferrite data, with one worker and with every hardware thread.
#include <benchmark/benchmark.h>

#include "search/search.h"
#include "tests/datasheet.h"

namespace corefit {
namespace {

const EnteredData& Ferrite() {
  static const EnteredData data = testing::Enter(testing::kFerrite);
  return data;
}

unsigned Workers(const benchmark::State& state) {
  return state.range(0) == 0 ? DefaultWorkers() : static_cast<unsigned>(state.range(0));
}

void Count(benchmark::State& state, std::int64_t candidates) {
  state.counters["candidates/s"] = benchmark::Counter(
      static_cast<double>(candidates), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["workers"] = Workers(state);
}

void BM_BoundsScan(benchmark::State& state) {
  std::int64_t evaluated = 0;
  for (auto _ : state) {
    const BoundsScanResult r = BoundsScan(Ferrite(), Workers(state));
    benchmark::DoNotOptimize(r.bounds);
    evaluated = r.evaluated;
  }
  Count(state, evaluated);
}

void BM_FineSearch(benchmark::State& state) {
  const Bounds bounds = BoundsScan(Ferrite(), DefaultWorkers()).bounds;
  std::int64_t evaluated = 0;
  for (auto _ : state) {
    const FineSearchResult r = FineSearch(
        Ferrite(), bounds, [](Stored) {}, Workers(state));
    benchmark::DoNotOptimize(r.best);
    evaluated = r.evaluated;
  }
  Count(state, evaluated);
}

// Both scans, as one run of the program does them.
void BM_WholeSearch(benchmark::State& state) {
  std::int64_t evaluated = 0;
  for (auto _ : state) {
    const BoundsScanResult coarse = BoundsScan(Ferrite(), Workers(state));
    const FineSearchResult fine = FineSearch(
        Ferrite(), coarse.bounds, [](Stored) {}, Workers(state));
    benchmark::DoNotOptimize(fine.best);
    evaluated = coarse.evaluated + fine.evaluated;
  }
  Count(state, evaluated);
}

// Argument 1: one worker; argument 0: every hardware thread.
BENCHMARK(BM_BoundsScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FineSearch)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(12)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WholeSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corefit
