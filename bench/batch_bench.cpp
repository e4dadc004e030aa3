// A batch of 1,000 materials, the example catalogue repeated, fitted through the fit API as the
// batch command fits them.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/batch.h"
#include "fit/fit.h"

namespace corefit {
namespace {

constexpr std::size_t kMaterials = 1000;

std::vector<MaterialInput> Catalogue() {
  std::ifstream file(COREFIT_SOURCE_DIR "/examples/ferrites.csv");
  std::stringstream text;
  text << file.rdbuf();
  const BatchReading reading = ReadBatch(text.str());
  std::vector<MaterialInput> materials;
  if (!reading.rows) throw std::runtime_error("examples/ferrites.csv: " + reading.error);
  while (materials.size() < kMaterials) {
    for (const BatchRow& row : *reading.rows) {
      if (row.input && materials.size() < kMaterials) materials.push_back(*row.input);
    }
  }
  return materials;
}

// Argument 1: one worker; argument 0: every hardware thread.
void BM_Batch(benchmark::State& state) {
  const std::vector<MaterialInput> materials = Catalogue();
  const unsigned workers =
      state.range(0) == 0 ? DefaultWorkers() : static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    WorkerPool pool(workers);  // once per batch, as corefit batch starts it
    for (const MaterialInput& m : materials) {
      const FitResult r = FitMaterial(m, pool);
      benchmark::DoNotOptimize(r.fine_search.best);
    }
  }
  state.counters["materials/s"] = benchmark::Counter(static_cast<double>(materials.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["workers"] = workers;
}
BENCHMARK(BM_Batch)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corefit
