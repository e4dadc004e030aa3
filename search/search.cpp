#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace corefit {
namespace {

// The counter values that a counted loop visits, in order.
std::vector<Stored> LoopValues(Extended start, Extended limit, Extended step) {
  std::vector<Stored> values;
  Stored counter = 0;
  CountedLoop(counter, start, limit, step, [&] { values.push_back(counter); });
  return values;
}

// Runs pass(p) for every p in [0, passes) on up to `workers` threads, and before_pass(p) on the
// calling thread for p = 0, 1, ... in order, each once all passes before it could be complete:
// with one worker exactly before pass p, with more as soon as p passes have completed.
template <class Pass, class Before>
void RunPasses(std::size_t passes, unsigned workers, Pass&& pass, Before&& before_pass) {
  workers = static_cast<unsigned>(std::min<std::size_t>(std::max(workers, 1u), passes));
  if (workers <= 1) {
    for (std::size_t p = 0; p < passes; ++p) {
      before_pass(p);
      pass(p);
    }
    return;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t completed = 0;
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> threads;
    threads.reserve(workers);
    for (unsigned w = 0; w < workers; ++w) {
      threads.emplace_back([&] {
        for (std::size_t p; (p = next.fetch_add(1, std::memory_order_relaxed)) < passes;) {
          pass(p);
          const std::lock_guard lock(mutex);
          ++completed;
          changed.notify_one();
        }
      });
    }
    // Pass p is announced once p passes are complete, as a serial scan would before it.
    for (std::size_t p = 0; p < passes; ++p) {
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return completed >= p; });
      }
      before_pass(p);
    }
  }  // the threads join here
}

struct CoarsePass {
  Bounds bounds;
  std::int64_t evaluated = 0;
  std::int64_t accepted = 0;
};

// Lowers each Low bound and raises each High bound to include `b`'s, with the same strict tests
// as one accepted candidate. Applying partial results in visiting order gives the serial bounds.
void Include(Bounds& into, const Bounds& b) {
  if (Gt(into.HcLow, b.HcLow)) into.HcLow = b.HcLow;
  if (Gt(into.BrLow, b.BrLow)) into.BrLow = b.BrLow;
  if (Gt(into.BsLow, b.BsLow)) into.BsLow = b.BsLow;
  if (Lt(into.HcHigh, b.HcHigh)) into.HcHigh = b.HcHigh;
  if (Lt(into.BrHigh, b.BrHigh)) into.BrHigh = b.BrHigh;
  if (Lt(into.BsHigh, b.BsHigh)) into.BsHigh = b.BsHigh;
}

Bounds StartingBounds(const EnteredData& data) {
  Bounds b;
  b.HcLow = 100;
  b.BrLow = 5;
  b.BsLow = 5;
  b.HcHigh = 0;
  b.BrHigh = Store(kPointZeroFive);
  b.BsHigh = data.PointB(1);
  return b;
}

CoarsePass ScanCoarseHc(const EnteredData& data, Stored hc) {
  CoarsePass result;
  result.bounds = StartingBounds(data);
  const Extended b1 = data.PointB(1);
  Candidate c;
  c.Hc = hc;
  Stored BsIndex = 0;
  Stored BrIndex = 0;
  CountedLoop(BsIndex, 0, 20, 1, [&] {
    c.Bs = Store(((b1 * BsIndex) / 40) + b1);
    CountedLoop(BrIndex, 0, 20, 1, [&] {
      c.Br =
          Store((((static_cast<Extended>(c.Bs) - kPointZeroFive) * BrIndex) / 20) + kPointZeroFive);
      const Stored fit = EvaluateCandidate(data, c).FitError;
      ++result.evaluated;
      if (Gt(1, fit)) {
        ++result.accepted;
        Include(result.bounds, {c.Hc, c.Hc, c.Bs, c.Bs, c.Br, c.Br});
      }
    });
  });
  return result;
}

struct FinePass {
  BestResult best;
  std::int64_t evaluated = 0;
  std::int64_t middle_passes = 0;
  std::int64_t inner_passes = 0;
};

FinePass ScanFineHc(const EnteredData& data, const Bounds& b, Stored hc) {
  FinePass result;
  Candidate c;
  c.Hc = hc;
  CountedLoop(c.Bs, b.BsLow, b.BsHigh, (static_cast<Extended>(b.BsHigh) - b.BsLow) / 100, [&] {
    ++result.middle_passes;
    result.inner_passes = 0;
    CountedLoop(c.Br, b.BrLow, b.BrHigh, (static_cast<Extended>(b.BrHigh) - b.BrLow) / 100, [&] {
      ++result.inner_passes;
      KeepIfBetter(result.best, EvaluateCandidate(data, c).FitError, c);
      ++result.evaluated;
    });
  });
  return result;
}

}  // namespace

unsigned DefaultWorkers() {
  return std::max(1u, std::thread::hardware_concurrency());
}

BoundsScanResult BoundsScan(const EnteredData& data, unsigned workers) {
  const std::vector<Stored> hc_values = LoopValues(1, 100, 1);
  std::vector<CoarsePass> passes(hc_values.size());
  RunPasses(
      hc_values.size(), workers,
      [&](std::size_t p) { passes[p] = ScanCoarseHc(data, hc_values[p]); }, [](std::size_t) {});

  BoundsScanResult result;
  result.bounds = StartingBounds(data);
  for (const CoarsePass& pass : passes) {
    if (pass.accepted > 0) Include(result.bounds, pass.bounds);
    result.evaluated += pass.evaluated;
    result.accepted += pass.accepted;
  }
  return result;
}

FineSearchResult FineSearch(const EnteredData& data, const Bounds& bounds,
                            const ProgressCounter& progress, unsigned workers) {
  const std::vector<Stored> hc_values = LoopValues(
      bounds.HcLow, bounds.HcHigh, (static_cast<Extended>(bounds.HcHigh) - bounds.HcLow) / 100);
  std::vector<FinePass> passes(hc_values.size());

  Stored Percent = 0;
  RunPasses(
      hc_values.size(), workers,
      [&](std::size_t p) { passes[p] = ScanFineHc(data, bounds, hc_values[p]); },
      [&](std::size_t) {
        progress(Percent);
        Percent = Store(1 + static_cast<Extended>(Percent));
      });

  FineSearchResult result;
  result.outer_passes = static_cast<std::int64_t>(hc_values.size());
  for (const FinePass& pass : passes) {
    const BestResult& b = pass.best;
    KeepIfBetter(result.best, b.BestError, {b.BestHc, b.BestBr, b.BestBs});
    result.evaluated += pass.evaluated;
    result.middle_passes = pass.middle_passes;
    result.inner_passes = pass.inner_passes;
  }
  return result;
}

}  // namespace corefit
