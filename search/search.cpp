#include "search/search.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "numeric/fpu.h"

namespace corefit {
namespace {

// The counter values that a counted loop visits, in order.
std::vector<Stored> LoopValues(Extended start, Extended limit, Extended step) {
  std::vector<Stored> values;
  Stored counter = 0;
  CountedLoop(counter, start, limit, step, [&] { values.push_back(counter); });
  return values;
}

// Runs a scan of `passes` outer passes made of `per_pass` units each: unit(p, u) for every pass
// p and unit u, on the pool's threads, and before_pass(p) on the calling thread for
// p = 0, 1, ... in order. With fewer than two workers everything runs on the calling thread in
// visiting order, before_pass(p) right before pass p; with more, units are handed out in visiting
// order and before_pass(p) runs as soon as p outer passes are complete, never earlier.
template <class Unit, class Before>
void RunScan(std::size_t passes, std::size_t per_pass, WorkerPool& pool, Unit&& unit,
             Before&& before_pass) {
  const std::size_t units = passes * per_pass;
  if (pool.workers() <= 1 || units <= 1) {
    for (std::size_t p = 0; p < passes; ++p) {
      before_pass(p);
      for (std::size_t u = 0; u < per_pass; ++u) unit(p, u);
    }
    return;
  }
  std::vector<std::atomic<std::size_t>> unfinished(passes);
  for (auto& count : unfinished) count.store(per_pass, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::condition_variable pass_done;
  std::size_t passes_done = 0;
  pool.Start([&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < units;) {
      const std::size_t p = i / per_pass;
      unit(p, i % per_pass);
      if (unfinished[p].fetch_sub(1, std::memory_order_acq_rel) == 1) {
        const std::lock_guard lock(mutex);
        ++passes_done;
        pass_done.notify_one();
      }
    }
  });
  const auto wait_for = [&](std::size_t done) {
    std::unique_lock lock(mutex);
    pass_done.wait(lock, [&] { return passes_done >= done; });
  };
  for (std::size_t p = 0; p < passes; ++p) {
    wait_for(p);
    before_pass(p);
  }
  wait_for(passes);  // every unit has returned, and its writes are visible after this
  // Threads that were too late to take a unit skip the job; the others are leaving it.
  pool.Finish();
}

// Lowers `known` to `error` when `error` is smaller (the strict test of the selection rule).
void Lower(std::atomic<Stored>& known, Stored error) {
  Stored seen = known.load(std::memory_order_relaxed);
  while (Gt(seen, error) && !known.compare_exchange_weak(seen, error, std::memory_order_relaxed)) {
  }
}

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

// A unit of the fine search: one Hc with this many values of Bs, each with every Br, in
// visiting order. Units this size (about a thousand candidates) keep the hand-out between workers
// rare next to the work while a pass still has about ten units to share out.
constexpr std::size_t kRowsPerUnit = 10;

// What one unit of the coarse scan (one Hc pass) found.
struct CoarseUnit {
  Bounds bounds;
  std::int64_t accepted = 0;
};

}  // namespace

struct WorkerPool::Threads {
  std::mutex mutex;
  std::condition_variable wake;  // a new job, or the end
  std::condition_variable idle;  // the last thread inside the job has left it
  std::function<void()> job;
  std::uint64_t generation = 0;  // counts the jobs started
  bool open = false;             // the current job may still be entered
  unsigned inside = 0;           // threads running the current job
  bool stopping = false;
  std::vector<std::jthread> threads;  // last member: joined first, while the rest still exists

  void Serve() {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stopping || generation != seen; });
        if (stopping) return;
        seen = generation;
        if (!open) continue;  // finished without this thread
        ++inside;
      }
      // A new thread need not start with the x87 precision of the one that made it (Windows
      // starts threads at 53 bits), so every job checks before it computes.
      EnsureExactArithmetic();
      job();
      const std::lock_guard lock(mutex);
      if (--inside == 0 && !open) idle.notify_one();
    }
  }
};

WorkerPool::WorkerPool(unsigned workers) : workers_(std::max(workers, 1u)) {
  if (workers_ < 2) return;
  threads_ = std::make_unique<Threads>();
  threads_->threads.reserve(workers_);
  for (unsigned w = 0; w < workers_; ++w) {
    threads_->threads.emplace_back([t = threads_.get()] { t->Serve(); });
  }
}

WorkerPool::~WorkerPool() {
  if (!threads_) return;
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->stopping = true;
  }
  threads_->wake.notify_all();
  threads_->threads.clear();  // joins
}

void WorkerPool::Start(std::function<void()> job) {
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->job = std::move(job);
    threads_->open = true;
    ++threads_->generation;
  }
  threads_->wake.notify_all();
}

void WorkerPool::Finish() {
  std::unique_lock lock(threads_->mutex);
  threads_->open = false;
  threads_->idle.wait(lock, [&] { return threads_->inside == 0; });
}

std::vector<Candidate> CoarseGrid(const EnteredData& data) {
  std::vector<Candidate> grid;
  Candidate c;
  Stored BsIndex = 0;
  Stored BrIndex = 0;
  CountedLoop(c.Hc, 1, 100, 1, [&] {
    CountedLoop(BsIndex, 0, 20, 1, [&] {
      c.Bs = CoarseBs(data.PointB(1), BsIndex);
      CountedLoop(BrIndex, 0, 20, 1, [&] {
        c.Br = CoarseBr(c.Bs, BrIndex);
        grid.push_back(c);
      });
    });
  });
  return grid;
}

unsigned DefaultWorkers() {
  return std::max(1u, std::thread::hardware_concurrency());
}

BoundsScanResult BoundsScan(const EnteredData& data, unsigned workers) {
  WorkerPool pool(workers);
  return BoundsScan(data, pool);
}

BoundsScanResult BoundsScan(const EnteredData& data, WorkerPool& pool) {
  // The grid loops have constant limits and steps, so every entry visits the same counters.
  const std::vector<Stored> hc_values = LoopValues(1, 100, 1);
  const std::vector<Stored> bs_index = LoopValues(0, 20, 1);
  const std::vector<Stored> br_index = LoopValues(0, 20, 1);
  // Bs and Br depend on the grid indices only; every Hc pass pairs the same 21 x 21 values.
  std::vector<Candidate> grid;
  std::vector<PairTerms> terms;
  for (const Stored BsIndex : bs_index) {
    const Stored Bs = CoarseBs(data.PointB(1), BsIndex);
    for (const Stored BrIndex : br_index) {
      const Stored Br = CoarseBr(Bs, BrIndex);
      grid.push_back({.Hc = 0, .Br = Br, .Bs = Bs});
      terms.push_back(PreparePair(data, Br, Bs));
    }
  }

  // One unit per Hc pass, worked on local copies and stored once at its end.
  std::vector<CoarseUnit> units(hc_values.size());
  RunScan(
      hc_values.size(), 1, pool,
      [&](std::size_t p, std::size_t) {
        const EnteredData entered = data;
        CoarseUnit unit;
        unit.bounds = StartingBounds(entered);
        for (std::size_t j = 0; j < grid.size(); ++j) {
          Candidate c = grid[j];
          c.Hc = hc_values[p];
          if (Gt(1, FitErrorIfItMatters(entered, terms[j], c, {.Below = 1}))) {
            ++unit.accepted;
            Include(unit.bounds, {.HcLow = c.Hc,
                                  .HcHigh = c.Hc,
                                  .BsLow = c.Bs,
                                  .BsHigh = c.Bs,
                                  .BrLow = c.Br,
                                  .BrHigh = c.Br});
          }
        }
        units[p] = unit;
      },
      [](std::size_t) {});

  BoundsScanResult result;
  result.bounds = StartingBounds(data);
  for (const CoarseUnit& unit : units) {
    if (unit.accepted > 0) Include(result.bounds, unit.bounds);
    result.accepted += unit.accepted;
  }
  result.evaluated =
      static_cast<std::int64_t>(hc_values.size() * bs_index.size() * br_index.size());
  return result;
}

FineSearchResult FineSearch(const EnteredData& data, const Bounds& bounds,
                            const ProgressCounter& progress, unsigned workers) {
  WorkerPool pool(workers);
  return FineSearch(data, bounds, progress, pool);
}

FineSearchResult FineSearch(const EnteredData& data, const Bounds& b,
                            const ProgressCounter& progress, WorkerPool& pool) {
  // The middle and inner loops are entered with the same bounds every time, so they visit the
  // same counter values on every entry: those are computed once.
  const auto steps = [](Stored low, Stored high) {
    return LoopValues(low, high, (static_cast<Extended>(high) - low) / 100);
  };
  const std::vector<Stored> hc_values = steps(b.HcLow, b.HcHigh);
  const std::vector<Stored> bs_values = steps(b.BsLow, b.BsHigh);
  const std::vector<Stored> br_values = steps(b.BrLow, b.BrHigh);

  // The terms of every (Br, Bs) pair, shared by all Hc passes.
  const std::size_t row = br_values.size();
  std::vector<PairTerms> terms(bs_values.size() * row);
  RunScan(
      1, bs_values.size(), pool,
      [&](std::size_t, std::size_t u) {
        for (std::size_t j = 0; j < row; ++j) {
          terms[u * row + j] = PreparePair(data, br_values[j], bs_values[u]);
        }
      },
      [](std::size_t) {});

  // What each unit (one Hc, kRowsPerUnit values of Bs, every Br) kept. A unit skips against its own
  // best and against `known`, the smallest FitError that any unit has kept so far, whichever worker
  // ran it. A candidate skipped against `known` has a FitError strictly above it, so it cannot be
  // the first candidate in visiting order with the smallest FitError of the whole grid; that one is
  // never skipped, its unit keeps it, the units before it keep only larger errors, and the merge
  // below, in visiting order with the same strict test, returns it. A unit's own result may thus
  // depend on timing; the merged result, BestError included, does not.
  const std::size_t per_pass = (bs_values.size() + kRowsPerUnit - 1) / kRowsPerUnit;
  std::vector<BestResult> units(hc_values.size() * per_pass);
  std::atomic<Stored> known{BestResult{}.BestError};
  Stored Percent = 0;
  RunScan(
      hc_values.size(), per_pass, pool,
      [&](std::size_t p, std::size_t u) {
        // Local copies keep the inner loop free of stores that other workers' units share a
        // cache line with, and of loads the compiler cannot prove unchanged.
        const EnteredData entered = data;
        BestResult best;
        Candidate c;
        c.Hc = hc_values[p];
        const std::size_t last = std::min((u + 1) * kRowsPerUnit, bs_values.size());
        for (std::size_t i = u * kRowsPerUnit; i < last; ++i) {
          const PairTerms* const pair = &terms[i * row];
          c.Bs = bs_values[i];
          for (std::size_t j = 0; j < row; ++j) {
            c.Br = br_values[j];
            const Stored FitError = FitErrorIfItMatters(
                entered, pair[j], c,
                {.Below = best.BestError, .AtMost = known.load(std::memory_order_relaxed)});
            if (KeepIfBetter(best, FitError, c)) Lower(known, FitError);
          }
        }
        units[p * per_pass + u] = best;
      },
      [&](std::size_t) {
        progress(Percent);
        Percent = Store(1 + static_cast<Extended>(Percent));
      });

  FineSearchResult result;
  for (const BestResult& unit : units) {
    KeepIfBetter(result.best, unit.BestError,
                 {.Hc = unit.BestHc, .Br = unit.BestBr, .Bs = unit.BestBs});
  }
  result.outer_passes = static_cast<std::int64_t>(hc_values.size());
  result.middle_passes = static_cast<std::int64_t>(bs_values.size());
  result.inner_passes = static_cast<std::int64_t>(br_values.size());
  result.evaluated = result.outer_passes * result.middle_passes * result.inner_passes;
  return result;
}

}  // namespace corefit
