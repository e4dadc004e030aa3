// One candidate evaluation on the ferrite data, over the candidates of the coarse grid.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "model/model.h"
#include "search/search.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

void BM_EvaluateCandidate(benchmark::State& state) {
  // Knee 0.3 T at 20 A/m, saturation 0.45 T at 200 A/m, 100000 W/m^3 at 0.2 T and 100 kHz,
  // with the curve inductions converted to polarisations as the dialogue converts them.
  const EnteredData data = testing::Enter(testing::kFerrite);
  const std::vector<Candidate> candidates = CoarseGrid(data);
  std::size_t next = 0;
  for (auto _ : state) {
    const Evaluation e = EvaluateCandidate(data, candidates[next]);
    benchmark::DoNotOptimize(e.FitError);
    if (++next == candidates.size()) next = 0;
  }
  state.counters["candidates/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateCandidate);

}  // namespace
}  // namespace corefit
