// A batch of 1,000 materials, the example catalogue repeated, fitted as the batch command fits
// them (FitRows: whole rows side by side when there are more rows than workers), on a pool that
// the batch starts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/batch.h"
#include "bench/workers.h"
#include "fit/fit.h"
#include "search/pool.h"

namespace corefit {
namespace {

constexpr std::size_t kMaterials = 1000;

std::vector<BatchRow> Catalogue() {
  std::ifstream file(COREFIT_SOURCE_DIR "/examples/ferrites.csv");
  std::stringstream text;
  text << file.rdbuf();
  const BatchReading reading = ReadBatch(text.str());
  if (!reading.rows) throw std::runtime_error("examples/ferrites.csv: " + reading.error);
  std::vector<BatchRow> rows;
  while (rows.size() < kMaterials) {
    for (const BatchRow& row : *reading.rows) {
      if (row.input && rows.size() < kMaterials) rows.push_back(row);
    }
  }
  return rows;
}

// Argument: the number of workers, 0 for every hardware thread.
void BM_Batch(benchmark::State& state) {
  const std::vector<BatchRow> rows = Catalogue();
  const unsigned workers = Workers(state);
  for (auto _ : state) {
    WorkerPool pool(workers);  // once per batch, as corefit batch starts it
    std::size_t fitted = 0;
    FitRows(rows, pool, {}, [&](std::size_t, const MaterialRecord& record) {
      fitted += Fitted(record);
      benchmark::DoNotOptimize(record.fit->grid.fine_search.best);
    });
    benchmark::DoNotOptimize(fitted);
  }
  state.counters["materials/s"] = benchmark::Counter(static_cast<double>(rows.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
  state.counters["workers"] = workers;
}
BENCHMARK(BM_Batch)->Apply(WorkerCounts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1);

}  // namespace
}  // namespace corefit
