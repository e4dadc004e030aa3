// The worker pool the scans share out their work on, placed on the process's CPUs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace corefit {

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

// The number of workers to use by default: every hardware thread, at least 1.
unsigned DefaultWorkers();

}  // namespace corefit
