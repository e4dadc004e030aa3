// The circuit figures per material, after its fit: the core's figures alone (inductance,
// saturation current, currents at the loss figures), and every figure of the README ferrite on
// its core with three loss figures, where the resistance is fitted together with the model (a
// refine step per trial of the resistance) and the Steinmetz band is scanned, with the fit
// itself.
#include <benchmark/benchmark.h>

#include "fit/circuit.h"
#include "tests/support/material.h"

namespace corefit {
namespace {

const CoreGeometry kCore{{5.2e-5f, ""}, {0.057f, ""}, {0.0005f, ""}, {20, ""}};

void BM_CoreFigures(benchmark::State& state) {
  const Candidate c{.Hc = 2.8f, .Br = 0.0915f, .Bs = 0.4767f};
  const LossFigure figure{.LossMeasured = 100000, .PeakB = 0.2f, .Frequency = 100000};
  for (auto _ : state) {
    const CoreFigures f = MakeCoreFigures(c, MakeWoundCore(kCore), std::span(&figure, 1));
    benchmark::DoNotOptimize(f.saturation);
  }
}
BENCHMARK(BM_CoreFigures)->Unit(benchmark::kMicrosecond);

void BM_CircuitThreeFigures(benchmark::State& state) {
  MaterialInput in = testing::Material(testing::kFerrite);
  in.core = kCore;
  in.more_losses = {{{260000, ""}, {0.2f, ""}, {200000, ""}},
                    {{45000, ""}, {0.1f, ""}, {200000, ""}}};
  const unsigned workers = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const FitResult fit = FitMaterial(in, workers, {.refine = true});
    benchmark::DoNotOptimize(fit.circuit.resistance);
  }
}
BENCHMARK(BM_CircuitThreeFigures)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corefit
