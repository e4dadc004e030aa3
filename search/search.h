// Parameter search: the search-bounds scan and the fine search, serial or on worker threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

#include "model/model.h"

namespace corefit {

// The box that the fine search scans.
struct Bounds {
  Stored HcLow = 0, HcHigh = 0;
  Stored BsLow = 0, BsHigh = 0;
  Stored BrLow = 0, BrHigh = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The coarse grid
// ---------------
// 100 x 21 x 21 candidates, Hc outermost and Br innermost, each loop a counted loop:
//
//   Hc = 1, 2, ..., 100
//   Bs = ((PointB(1) BsIndex) / 40) + PointB(1)                BsIndex = 0, 1, ..., 20
//   Br = (((Bs - 0.05) BrIndex) / 20) + 0.05                    BrIndex = 0, 1, ..., 20
//
// so Bs runs from PointB(1) to 1.5 PointB(1) in 20 steps and Br from 0.05 T to Bs in 20 steps.
// Both 0.05 are the double constant, unrounded; each grid value is one rounding from its index.
// Every candidate with 1 > FitError widens the bounds, which start at HcLow = 100, BrLow = 5,
// BsLow = 5, HcHigh = 0, BrHigh = 0.05 (stored), BsHigh = PointB(1); when nothing is accepted
// they stay there and the fine grid runs downwards through that whole box.
inline Stored CoarseBs(Stored PointB1, Stored BsIndex) {
  return Store(((static_cast<Extended>(PointB1) * BsIndex) / 40) + PointB1);
}
inline Stored CoarseBr(Stored Bs, Stored BrIndex) {
  return Store((((static_cast<Extended>(Bs) - kPointZeroFive) * BrIndex) / 20) + kPointZeroFive);
}

// Every candidate of the coarse grid, Hc = 1 .. 100 outermost and Br innermost, in the order the
// search-bounds scan visits them.
std::vector<Candidate> CoarseGrid(const EnteredData& data);

// Worker threads started once and used by every scan they are handed to, so that a process that
// runs several scans (or several fits) pays for starting its threads once. The calling thread of
// a scan is one of the workers: a pool of N workers has N - 1 threads of its own, and with fewer
// than 2 workers it starts none and the scans run on the calling thread alone. The threads start
// in the background (the constructor starts one, which starts the others), so a pool made early,
// before the input is read, is ready when the scans begin, and a scan never waits for a thread
// that is late. On Linux they are never joined: the destructor tells them to stop and returns, so
// idle threads cost nothing at the end of a run; on Windows it waits for them to leave (Windows
// cuts off a thread that is still starting or leaving when the process ends). A pool serves one
// scan at a time.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned workers() const { return workers_; }

  // Start runs job() on every pool thread that wakes before Finish is called, and returns at
  // once; Finish returns when every thread that entered the job has returned from it, and the
  // others skip it. So a job shares out work that any one thread (the caller among them) could
  // finish, and a thread that the system runs late never holds a scan up.
  void Start(std::function<void()> job);
  void Finish();

 private:
  struct Threads;
  unsigned workers_;
  std::shared_ptr<Threads> threads_;  // shared with the threads, which may outlive the pool
};

// Runs work(i) for i = 0 .. count - 1, each item whole on one thread (the pool's threads and the
// calling thread share them out, in increasing order of i), and hands each result to
// emit(i, result) on the calling thread in the order of i, each as soon as it and every one before
// it are done: the calling thread emits after each item it finishes itself and while it waits for
// the last ones. An exception from work(i) is thrown on the calling thread in place of emit(i),
// after every item before it was emitted; one from emit ends the run the same way. With fewer than
// 2 workers everything runs on the calling thread in order.
template <class Work, class Emit>
void RunInOrder(WorkerPool& pool, std::size_t count, Work&& work, Emit&& emit) {
  if (pool.workers() <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) emit(i, work(i));
    return;
  }
  using Result = std::invoke_result_t<Work&, std::size_t>;
  struct Done {
    std::optional<Result> result;
    std::exception_ptr error;
    bool ready = false;
  };
  std::vector<Done> done(count);
  std::mutex mutex;
  std::condition_variable finished;
  std::atomic<std::size_t> next{0};
  std::size_t emitted = 0;  // the calling thread's alone
  const auto run = [&](std::size_t i) {
    Done d;
    try {
      d.result.emplace(work(i));
    } catch (...) {
      d.error = std::current_exception();
    }
    d.ready = true;
    {
      const std::lock_guard lock(mutex);
      done[i] = std::move(d);
    }
    finished.notify_one();
  };
  // Emits the items done after the last one emitted; with `wait`, until all are emitted.
  const auto emit_done = [&](bool wait) {
    while (emitted < count) {
      Done d;
      {
        std::unique_lock lock(mutex);
        if (wait) finished.wait(lock, [&] { return done[emitted].ready; });
        if (!done[emitted].ready) return;
        d = std::move(done[emitted]);
        done[emitted].result.reset();
      }
      if (d.error) std::rethrow_exception(d.error);
      emit(emitted, std::move(*d.result));
      ++emitted;
    }
  };
  pool.Start([&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) run(i);
  });
  struct Finish {  // the pool's threads leave the job before its state goes, also after a throw
    WorkerPool& pool;
    std::atomic<std::size_t>& next;
    std::size_t count;
    ~Finish() {
      next.store(count, std::memory_order_relaxed);
      pool.Finish();
    }
  } finish{pool, next, count};
  for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
    run(i);
    emit_done(false);
  }
  emit_done(true);
}

struct BoundsScanResult {
  Bounds bounds;
  std::int64_t evaluated = 0;  // candidates evaluated
  std::int64_t accepted = 0;   // candidates with FitError below 1
  // What the skips leave of `evaluated`: the candidates whose evaluation was begun.
  std::int64_t examined = 0;
};

// Scans the fixed 100 x 21 x 21 grid and keeps, over the candidates with 1 > FitError, the
// smallest and largest value of each parameter. `workers` threads share the columns; the result
// does not depend on their number. Candidates that cannot have 1 > FitError are left out as in
// the fine search below; the result is that of full evaluations.
BoundsScanResult BoundsScan(const EnteredData& data, unsigned workers = 1);
BoundsScanResult BoundsScan(const EnteredData& data, WorkerPool& pool);

// The best candidate of the fine search; all 0 (and BestError 1) when none had FitError < 1.
struct BestResult {
  Stored BestBs = 0, BestBr = 0, BestHc = 0;
  Stored BestError = 1;
  friend bool operator==(const BestResult&, const BestResult&) = default;
};

// The selection rule: `c` with `FitError` replaces `best` only when BestError > FitError, so of
// equal errors the first one stays and NaN never wins. Returns whether `c` was kept.
inline bool KeepIfBetter(BestResult& best, Stored FitError, const Candidate& c) {
  if (!Gt(best.BestError, FitError)) return false;
  best.BestError = FitError;
  best.BestBs = c.Bs;
  best.BestBr = c.Br;
  best.BestHc = c.Hc;
  return true;
}

struct FineSearchResult {
  BestResult best;
  std::int64_t evaluated = 0;
  std::int64_t outer_passes = 0;   // Hc values visited
  std::int64_t middle_passes = 0;  // Bs values per Hc pass
  std::int64_t inner_passes = 0;   // Br values per Bs pass
  // What the skips leave of `evaluated`: the candidates whose evaluation was begun, and the point
  // deviations formed to find the passes of each column worth it. With several workers both
  // depend on their timing; the result does not.
  std::int64_t examined = 0;
  std::int64_t probes = 0;
};

// Receives the progress counter: called on the calling thread with Percent = 0, 1, ..., N - 1
// for N outer passes, in this order, each value once, never before that many passes are done
// (the fine search shows 0 when it starts and the others once its scan is complete).
using ProgressCounter = std::function<void(Stored Percent)>;

// The fine grid
// -------------
// The box in 100 steps per parameter, Hc outermost and Br innermost, each a counted loop
//
//   Hc from HcLow to HcHigh, step (HcHigh - HcLow) / 100
//   Bs from BsLow to BsHigh, step (BsHigh - BsLow) / 100
//   Br from BrLow to BrHigh, step (BrHigh - BrLow) / 100
//
// with the step formed in extended precision and stored once, and the counter a running sum
// rounded at every step (not Low + i step): 100 or 101 passes for any range wider than about
// 0.1 % of its larger end, one pass for a collapsed range, downwards when High is below Low. The
// search keeps the candidate with the strictly smallest FitError below 1, the earliest in visiting
// order on ties. Both scans work column by column (one (Bs, Br) pair with every Hc) and leave out
// what cannot change their result: the passes of a column where a point deviation alone rules
// the candidate out, found by a search along the column where that deviation is provably monotone
// in Hc (the proof is in search.cpp), those where the loss deviation alone rules it out, from a
// band that provably holds the model loss along the column (search/column.h), and candidates
// whose point part rules them out (FitErrorIfItMatters). The fine search takes the best FitError of
// a pilot over every tenth grid value as the first one known. The result is that of full
// evaluations for any number of workers.
FineSearchResult FineSearch(const EnteredData& data, const Bounds& bounds,
                            const ProgressCounter& progress, unsigned workers = 1);
FineSearchResult FineSearch(const EnteredData& data, const Bounds& bounds,
                            const ProgressCounter& progress, WorkerPool& pool);

// The number of workers to use by default: every hardware thread, at least 1.
unsigned DefaultWorkers();

}  // namespace corefit
