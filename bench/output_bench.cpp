// The outputs of one material against its number of loss figures: JSON and text of a fit with
// 1,000 to 20,000 --loss figures, each from the same fitted record (the fit itself is made once,
// outside the timing). The time per figure should not grow with the figures.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/batch.h"
#include "fit/fit.h"
#include "report/writer.h"

namespace corefit {
namespace {

// A ferrite with `figures` loss figures: its own and `figures - 1` further ones, fitted.
MaterialRecord Ferrite(std::size_t figures) {
  const BatchReading reading = ReadBatch(
      "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,loss_p2,loss_b2,loss_f2\n"
      "ferrite,0.3,20,0.45,200,100000,0.2,100000,300000,0.3,100000\n");
  if (!reading.rows || !reading.rows->front().input) {
    throw std::runtime_error("the ferrite does not read: " + reading.error);
  }
  MaterialInput input = *reading.rows->front().input;
  input.more_losses.resize(figures - 1, input.more_losses.front());
  MaterialRecord record;
  record.name = "ferrite";
  record.fit = FitMaterial(input, 1);
  return record;
}

void Output(benchmark::State& state, report::Format format) {
  const std::size_t figures = static_cast<std::size_t>(state.range(0));
  const std::vector<MaterialRecord> records = {Ferrite(figures)};
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = report::Render(records, format, false);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["figures"] = static_cast<double>(figures);
  state.counters["figures/s"] = benchmark::Counter(static_cast<double>(figures),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_JsonOutput(benchmark::State& state) {
  Output(state, report::Format::kJson);
}
void BM_TextOutput(benchmark::State& state) {
  Output(state, report::Format::kText);
}
BENCHMARK(BM_JsonOutput)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextOutput)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corefit
