// A batch of 50 materials, the example catalogue repeated, fitted one after another through the
// fit API as the batch command fits them.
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

std::vector<MaterialInput> Catalogue50() {
  std::ifstream file(COREFIT_SOURCE_DIR "/examples/ferrites.csv");
  std::stringstream text;
  text << file.rdbuf();
  const BatchReading reading = ReadBatch(text.str());
  std::vector<MaterialInput> materials;
  if (!reading.rows) throw std::runtime_error("examples/ferrites.csv: " + reading.error);
  while (materials.size() < 50) {
    for (const BatchRow& row : *reading.rows) {
      if (row.input && materials.size() < 50) materials.push_back(*row.input);
    }
  }
  return materials;
}

// Argument 1: one worker; argument 0: every hardware thread.
void BM_Batch50(benchmark::State& state) {
  const std::vector<MaterialInput> materials = Catalogue50();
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
BENCHMARK(BM_Batch50)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace corefit
