// The refine step alone, from the grid's best to the refined fit, per material: the README
// ferrite (one exact fit), the ferrite curve with a loss the model cannot meet (the fit rests on
// the edge Hm = Hc), a datasheet with two exact fits, the ferrite with a second loss figure and
// with five, and the transformer steel.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "fit/refine.h"
#include "search/pool.h"
#include "search/search.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

struct Material {
  EnteredData data;
  std::vector<LossFigure> extra;
  BestResult grid;
};

Material Prepare(const EnteredData& data, std::vector<LossFigure> extra = {}) {
  const BestResult grid =
      FineSearch(
          data, BoundsScan(data, DefaultWorkers()).bounds, [](Stored) {}, DefaultWorkers())
          .best;
  return {.data = data, .extra = std::move(extra), .grid = grid};
}

void Run(benchmark::State& state, const Material& m) {
  std::int64_t evaluations = 0;
  for (auto _ : state) {
    const RefineResult r = Refine(m.data, m.extra, m.grid);
    benchmark::DoNotOptimize(r.best.fit.FitError);
    evaluations = r.evaluations;
  }
  state.counters["evaluations"] = static_cast<double>(evaluations);
}

void BM_RefineFerrite(benchmark::State& state) {
  static const Material m = Prepare(testing::Enter(testing::kFerrite));
  Run(state, m);
}
BENCHMARK(BM_RefineFerrite)->Unit(benchmark::kMicrosecond);

void BM_RefineOnTheEdge(benchmark::State& state) {
  static const Material m = [] {
    testing::Datasheet d = testing::kFerrite;
    d.loss_p = 300000;
    d.loss_b = 0.1f;
    return Prepare(testing::Enter(d));
  }();
  Run(state, m);
}
BENCHMARK(BM_RefineOnTheEdge)->Unit(benchmark::kMicrosecond);

void BM_RefineTwoSolutions(benchmark::State& state) {
  static const Material m = [] {
    const Candidate c{.Hc = 9.6f, .Br = 0.33f, .Bs = 0.72f};
    EnteredData d;
    d.PointB(1) = Store(static_cast<Extended>(0.925f) * c.Bs);
    d.PointB(2) = Store(static_cast<Extended>(0.215f) * c.Bs);
    d.PointB(3) = Store(static_cast<Extended>(0.919f) * c.Bs);
    d.PointH(1) = ModelField(c, d.PointB(1));
    d.PointH(2) = ModelField(c, d.PointB(2));
    d.Frequency = 100000;
    d.LossMeasured = ModelLoss(c, ModelField(c, d.PointB(3)), d.Frequency).LossModel;
    return Prepare(d);
  }();
  Run(state, m);
}
BENCHMARK(BM_RefineTwoSolutions)->Unit(benchmark::kMicrosecond);

void BM_RefineTwoLossFigures(benchmark::State& state) {
  static const Material m = Prepare(testing::Enter(testing::kFerrite),
                                    {{.LossMeasured = 60000, .PeakB = 0.1f, .Frequency = 200000}});
  Run(state, m);
}
BENCHMARK(BM_RefineTwoLossFigures)->Unit(benchmark::kMicrosecond);

// Five loss figures: the ferrite's and four more that a candidate near its exact fit gives at other
// peak inductions and frequencies, as a datasheet's loss table would.
void BM_RefineFiveLossFigures(benchmark::State& state) {
  static const Material m = [] {
    const Candidate c{.Hc = 2.955f, .Br = 0.0969f, .Bs = 0.4757f};
    std::vector<LossFigure> extra;
    for (const auto& [b, f] : {std::pair{0.1f, 50000.0f}, std::pair{0.15f, 100000.0f},
                               std::pair{0.25f, 100000.0f}, std::pair{0.2f, 200000.0f}}) {
      extra.push_back({.LossMeasured = ModelLoss(c, ModelField(c, b), f).LossModel,
                       .PeakB = b,
                       .Frequency = f});
    }
    return Prepare(testing::Enter(testing::kFerrite), extra);
  }();
  Run(state, m);
}
BENCHMARK(BM_RefineFiveLossFigures)->Unit(benchmark::kMicrosecond);

void BM_RefineSteel(benchmark::State& state) {
  static const Material m = Prepare(testing::Enter(testing::kSteel));
  Run(state, m);
}
BENCHMARK(BM_RefineSteel)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corefit
