// The scans on the ferrite data and on a datasheet that does not fit, with one worker and with
// every hardware thread.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "bench/workers.h"
#include "search/pool.h"
#include "search/search.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

const EnteredData& Ferrite() {
  static const EnteredData data = testing::Enter(testing::kFerrite);
  return data;
}

// The datasheet of a catalogue row whose loss was typed in kW/m3 without the unit (650 for
// 650 kW/m3): the curve points fit, the loss deviation rules out every candidate, and the fine
// search scans the whole starting box.
const EnteredData& NoFit() {
  static const EnteredData data = testing::Enter({.knee_b = 0.354f,
                                                  .knee_h = 100,
                                                  .sat_b = 0.494f,
                                                  .sat_h = 1208,
                                                  .loss_p = 650,
                                                  .loss_b = 0.2f,
                                                  .loss_f = 100000});
  return data;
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

// Both scans, as one run of the program does them, on a pool that lives across the iterations (a
// batch's pool, or a run's after its threads have started), so that the scans alone are timed.
// Argument: the number of workers, 0 for every hardware thread.
void BM_WholeSearch(benchmark::State& state) {
  WorkerPool pool(Workers(state));
  std::int64_t evaluated = 0, examined = 0, probes = 0;
  for (auto _ : state) {
    const BoundsScanResult coarse = BoundsScan(Ferrite(), pool);
    const FineSearchResult fine = FineSearch(
        Ferrite(), coarse.bounds, [](Stored) {}, pool);
    benchmark::DoNotOptimize(fine.best);
    evaluated = coarse.evaluated + fine.evaluated;
    examined = fine.examined;
    probes = fine.probes;
  }
  Count(state, evaluated);
  state.counters["fine examined"] = static_cast<double>(examined);
  state.counters["fine probes"] = static_cast<double>(probes);
}

// Both scans on the datasheet that does not fit, as BM_WholeSearch; the counters give what the
// skips leave to examine of each scan's grid.
void BM_NoFitSearch(benchmark::State& state) {
  WorkerPool pool(Workers(state));
  std::int64_t evaluated = 0, coarse_examined = 0, fine_examined = 0;
  for (auto _ : state) {
    const BoundsScanResult coarse = BoundsScan(NoFit(), pool);
    const FineSearchResult fine = FineSearch(
        NoFit(), coarse.bounds, [](Stored) {}, pool);
    benchmark::DoNotOptimize(fine.best);
    evaluated = coarse.evaluated + fine.evaluated;
    coarse_examined = coarse.examined;
    fine_examined = fine.examined;
  }
  Count(state, evaluated);
  state.counters["coarse examined"] = static_cast<double>(coarse_examined);
  state.counters["fine examined"] = static_cast<double>(fine_examined);
}

// The bounds scan alone on both datasheets, on a pool that lives across the iterations: the
// stage that the dialogue waits for before its counter starts.
void BM_BoundsScanOn(benchmark::State& state, const EnteredData& (*sheet)()) {
  WorkerPool pool(Workers(state));
  std::int64_t evaluated = 0, examined = 0;
  for (auto _ : state) {
    const BoundsScanResult r = BoundsScan(sheet(), pool);
    benchmark::DoNotOptimize(r.bounds);
    evaluated = r.evaluated;
    examined = r.examined;
  }
  Count(state, evaluated);
  state.counters["examined"] = static_cast<double>(examined);
}

// What a run pays on its own thread to start a pool and to end it, with nothing in between: the
// threads start in the background and are not joined, so this is about one thread start.
void BM_PoolStartStop(benchmark::State& state) {
  for (auto _ : state) {
    WorkerPool pool(Workers(state));
    benchmark::DoNotOptimize(pool.workers());
  }
  state.counters["workers"] = Workers(state);
}

// The same with the pool started for each iteration, as one run of `corefit fit` starts it.
void BM_WholeSearchNewPool(benchmark::State& state) {
  std::int64_t evaluated = 0;
  for (auto _ : state) {
    WorkerPool pool(Workers(state));
    const BoundsScanResult coarse = BoundsScan(Ferrite(), pool);
    const FineSearchResult fine = FineSearch(
        Ferrite(), coarse.bounds, [](Stored) {}, pool);
    benchmark::DoNotOptimize(fine.best);
    evaluated = coarse.evaluated + fine.evaluated;
  }
  Count(state, evaluated);
}

// The values of Hc, Bs and Br on the ferrite's fine grid: each range in 100 steps, counted as the
// fine search counts it.
struct Grid {
  std::vector<Stored> hc, bs, br;
};
Grid FineGrid(const EnteredData& data) {
  const Bounds b = BoundsScan(data, DefaultWorkers()).bounds;
  const auto values = [](Stored low, Stored high) {
    std::vector<Stored> v;
    Stored counter = 0;
    CountedLoop(counter, low, high, (static_cast<Extended>(high) - low) / 100,
                [&] { v.push_back(counter); });
    return v;
  };
  return {values(b.HcLow, b.HcHigh), values(b.BsLow, b.BsHigh), values(b.BrLow, b.BrHigh)};
}

// The floor of the fine search on one core: for every candidate of the ferrite fine grid, the
// two curve fields and their deviations, nothing else (no loss, no bound, no selection); the
// Hc-free terms of every (Br, Bs) pair are formed before the timing starts. Argument: 1 (one
// worker, the calling thread).
void BM_PointPartFloor(benchmark::State& state) {
  const EnteredData data = Ferrite();
  const auto [hc, bs, br] = FineGrid(data);
  std::vector<PairTerms> terms;
  for (const Stored Bs : bs) {
    for (const Stored Br : br) terms.push_back(PreparePair(data, Br, Bs));
  }
  for (auto _ : state) {
    Stored sum = 0;
    for (const Stored Hc : hc) {
      for (std::size_t i = 0; i < bs.size(); ++i) {
        for (std::size_t j = 0; j < br.size(); ++j) {
          const PairTerms& t = terms[i * br.size() + j];
          const Stored d1 =
              RelativeDeviation(data.PointH(1), FieldFromTerms(t.Field(1), Hc, bs[i]));
          const Stored d2 =
              RelativeDeviation(data.PointH(2), FieldFromTerms(t.Field(2), Hc, bs[i]));
          sum = Store((static_cast<Extended>(sum) + d1) + d2);
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  Count(state, static_cast<std::int64_t>(hc.size() * bs.size() * br.size()));
}

// The floor of a plain fine search on one core: for every candidate of the ferrite fine grid the
// field at the first curve point and its deviation, nothing else, from a compact array of that
// field's terms alone (formed before the timing starts). A plain loop needs at least this per
// candidate; the column skip of the scans forms it for about a tenth of them.
void BM_FieldFloor(benchmark::State& state) {
  const EnteredData data = Ferrite();
  const auto [hc, bs, br] = FineGrid(data);
  std::vector<FieldTerms> terms;
  for (const Stored Bs : bs) {
    for (const Stored Br : br) terms.push_back(PrepareField(Br, Bs, data.PointB(1)));
  }
  for (auto _ : state) {
    Stored sum = 0;
    for (const Stored Hc : hc) {
      for (std::size_t i = 0; i < bs.size(); ++i) {
        for (std::size_t j = 0; j < br.size(); ++j) {
          sum = Store(static_cast<Extended>(sum) +
                      RelativeDeviation(data.PointH(1),
                                        FieldFromTerms(terms[i * br.size() + j], Hc, bs[i])));
        }
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  Count(state, static_cast<std::int64_t>(hc.size() * bs.size() * br.size()));
}

// Argument 1: one worker; argument 0: every hardware thread.
BENCHMARK(BM_BoundsScan)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FineSearch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WholeSearch)->Apply(WorkerCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NoFitSearch)->Apply(WorkerCounts)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_BoundsScanOn, ferrite, Ferrite)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_BoundsScanOn, no_fit, NoFit)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PoolStartStop)->Arg(0)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WholeSearchNewPool)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PointPartFloor)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FieldFloor)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corefit
