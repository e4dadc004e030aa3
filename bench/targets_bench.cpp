// The refined fit of a whole datasheet, the refine step and the fit of further targets together:
// 100 curve points and five figures (two loss figures, the loop's Br and Hc at 1200 A/m and µi)
// beside the knee and saturation points, made by the model from a ferrite's parameters, exact and
// with 1 % noise on the curve's fields, and with a µi the curve contradicts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fit/refine.h"
#include "fit/targets.h"
#include "model/peak_loop.h"
#include "search/pool.h"
#include "search/search.h"

namespace corefit {
namespace {

struct Sheet {
  EnteredData data;
  std::vector<LossFigure> extra;
  Targets targets;
  BestResult grid;
};

Sheet Make(bool noisy) {
  const Candidate c{.Hc = 12, .Br = 0.12f, .Bs = 0.48f};
  const Stored Mu0 = MakeConstants().Mu0;
  Sheet s;
  EnteredData& d = s.data;
  d.PointB(1) = Store(0.92L * c.Bs);
  d.PointB(2) = Store(0.6L * c.Bs);
  d.PointB(3) = Store(0.7L * c.Bs);
  d.PointH(1) = ModelField(c, d.PointB(1));
  d.PointH(2) = ModelField(c, d.PointB(2));
  d.Frequency = 100000;
  d.LossMeasured = ModelLossAtPeak(c, d.PointB(3), d.Frequency);
  const Stored peak2 = Store(0.4L * c.Bs);
  s.extra = {
      {.LossMeasured = ModelLossAtPeak(c, peak2, 200000), .PeakB = peak2, .Frequency = 200000}};
  std::uint32_t state = 12345;
  for (int k = 0; k < 100; ++k) {
    const Stored J = Store(c.Bs * (0.05L + 0.9L * k / 99));
    Stored H = ModelField(c, J);
    state = state * 1664525u + 1013904223u;
    if (noisy) H = Store(H * (state >> 31 ? 1.01L : 0.99L));
    s.targets.curve.push_back({.B = Store(J + static_cast<Extended>(Mu0) * H), .H = H});
  }
  const PeakLoop loop = LoopThroughPeak(MakeLoop(c), Mu0, 1200);
  s.targets.remanence = LoopTarget{.value = Store(loop.remanence), .Hmax = 1200};
  s.targets.coercivity = LoopTarget{.value = Store(loop.coercivity), .Hmax = 1200};
  s.targets.initial_permeability = Store(ModelInitialPermeability(c, Mu0));
  s.grid = FineSearch(
               d, BoundsScan(d, DefaultWorkers()).bounds, [](Stored) {}, DefaultWorkers())
               .best;
  return s;
}

void Run(benchmark::State& state, const Sheet& s) {
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    const RefineResult r = Refine(s.data, s.extra, s.grid);
    const TargetFit f = RefineTargets(s.data, s.extra, s.targets, r, s.grid);
    benchmark::DoNotOptimize(f.best.FitError);
    evaluations = f.evaluations;
  }
  state.counters["target evaluations"] = static_cast<double>(evaluations);
}

void BM_RefineTargets(benchmark::State& state) {
  static const Sheet s = Make(false);
  Run(state, s);
}
BENCHMARK(BM_RefineTargets)->Unit(benchmark::kMicrosecond);

void BM_RefineTargetsNoisy(benchmark::State& state) {
  static const Sheet s = Make(true);
  Run(state, s);
}
BENCHMARK(BM_RefineTargetsNoisy)->Unit(benchmark::kMicrosecond);

// µi at half the model's: the fit moves far from the refine step's, and fits again without µi
// to say what pulls against it.
void BM_RefineTargetsPulled(benchmark::State& state) {
  static const Sheet s = [] {
    Sheet pulled = Make(true);
    pulled.targets.initial_permeability = *pulled.targets.initial_permeability / 2;
    return pulled;
  }();
  Run(state, s);
}
BENCHMARK(BM_RefineTargetsPulled)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corefit
