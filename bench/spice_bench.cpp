// One circuit-simulator check of the README ferrite's fit: ngspice on the loss bench at the
// default step, and on the curve bench, each a whole ngspice process.
#include <benchmark/benchmark.h>

#include "spice/check.h"

namespace {

using corefit::Candidate;
namespace spice = corefit::spice;

const Candidate kFerrite{.Hc = 2.8f, .Br = 0.09148971f, .Bs = 0.4767335f};

void BM_CheckOneLossFigure(benchmark::State& state) {
  spice::CheckOptions options;
  options.bench.steps_per_period = static_cast<int>(state.range(0));
  const spice::Datasheet sheet{.losses = {{100000, 0.2, 100000}}, .curve = {}};
  for (auto _ : state) benchmark::DoNotOptimize(spice::Check(kFerrite, sheet, options));
}
BENCHMARK(BM_CheckOneLossFigure)
    ->Arg(spice::kDefaultStepsPerPeriod)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CheckCurve(benchmark::State& state) {
  const spice::Datasheet sheet{.losses = {}, .curve = {{0.3, 20}, {0.45, 200}}};
  for (auto _ : state) benchmark::DoNotOptimize(spice::Check(kFerrite, sheet, {}));
}
BENCHMARK(BM_CheckCurve)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
