#include "search/pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "numeric/fpu.h"

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace corefit {

// Whether the pool's end joins its threads. On Linux they are left to leave on their own (they
// hold the pool's state with them), so idle threads cost nothing at the end of a run. Windows
// cuts off a thread that is still starting or leaving when the process ends (wine then reports
// failed requests on standard error, or crashes), so there the end waits for them; it costs
// about a millisecond.
#ifdef _WIN32
constexpr bool kJoinAtEnd = true;
#else
constexpr bool kJoinAtEnd = false;
#endif

// Where the launcher runs. Linux starts a new thread on the CPU of the thread that made it, and
// the caller goes straight on to work there: the launcher then waits until the scheduler moves it
// (1.5 to 2 ms on a quiet 15-core machine, longer than a short fit's whole search), or it runs at
// once and the caller waits, and every other thread waits for the launcher. So the caller places
// it on another CPU that the process may use before it runs, and the launcher, once running,
// moves off the caller's CPU if it began there anyway, and takes back the process's whole set
// (before it starts the others, which inherit it). The two meet without a lock: the caller must
// not sleep here, since a sleeping thread takes 0.1 to 0.3 ms to wake on such a machine.
// Elsewhere nothing is moved.
class LauncherPlacement {
 public:
#ifdef __linux__
  // On the caller, before the launcher is made.
  LauncherPlacement() : caller_cpu_(sched_getcpu()) {
    CPU_ZERO(&allowed_);
    if (sched_getaffinity(0, sizeof allowed_, &allowed_) != 0 || caller_cpu_ < 0 ||
        caller_cpu_ >= CPU_SETSIZE || !CPU_ISSET(caller_cpu_, &allowed_) ||
        CPU_COUNT(&allowed_) < 2) {
      caller_cpu_ = -1;  // nowhere else to go, or nothing known
    }
  }
  // On the caller, once the launcher is made: pins it to the next allowed CPU unless it has begun.
  void PlaceElsewhere(std::thread& launcher) {
    int expected = kNothing;
    if (caller_cpu_ < 0 || !state_.compare_exchange_strong(expected, kPlacing)) return;
    for (int step = 1; step < CPU_SETSIZE; ++step) {
      const int cpu = (caller_cpu_ + step) % CPU_SETSIZE;
      if (!CPU_ISSET(cpu, &allowed_)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      placed_ = pthread_setaffinity_np(launcher.native_handle(), sizeof one, &one) == 0;
      break;
    }
    state_.store(kPlaced);
  }
  // On the launcher, first thing.
  void MoveOffTheCaller() {
    if (caller_cpu_ < 0) return;
    int expected = kNothing;
    if (state_.compare_exchange_strong(expected, kBegun)) {
      // Begun before the caller could place it: off the caller's CPU, then free again.
      if (sched_getcpu() != caller_cpu_) return;
      cpu_set_t others = allowed_;
      CPU_CLR(caller_cpu_, &others);
      if (sched_setaffinity(0, sizeof others, &others) != 0) return;
    } else {
      // The caller is placing it, for a few microseconds; yielding lets a caller that shares
      // this CPU finish.
      while (state_.load() != kPlaced) std::this_thread::yield();
      if (!placed_) return;
    }
    sched_setaffinity(0, sizeof allowed_, &allowed_);
  }

 private:
  enum { kNothing, kPlacing, kPlaced, kBegun };
  std::atomic<int> state_{kNothing};
  cpu_set_t allowed_;
  int caller_cpu_;
  bool placed_ = false;  // written before state_ becomes kPlaced, read after
#else
  void PlaceElsewhere(std::thread&) {}
  void MoveOffTheCaller() {}
#endif
};

// Waits up to kSpin for ready() to hold, without sleeping; returns whether it did. Waking a thread
// that sleeps takes 0.05 to 0.3 ms on a virtual machine (the system has to wake its CPU too),
// about as long as a short scan's share per thread, and a fit runs its two scans back to back: so
// a pool thread that has left a job, and a caller waiting for the last ones to leave, look a
// while before they sleep.
template <class Ready>
bool SpinFor(Ready&& ready) {
  constexpr auto kSpin = std::chrono::microseconds(200);
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 == 0 && std::chrono::steady_clock::now() > until) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();  // lets the other hardware thread of the core run meanwhile
#endif
  }
}

// The pool's shared state, owned jointly by the pool and its threads, so that a thread that is
// not joined can leave after the pool has gone.
struct WorkerPool::Threads {
  std::mutex mutex;
  std::condition_variable wake;  // a new job, or the end
  std::condition_variable idle;  // the last thread inside the job has left it
  std::function<void()> job;
  // Changed under `mutex`; atomic so that SpinFor may look without it.
  std::atomic<std::uint64_t> generation{0};  // counts the jobs started
  std::atomic<unsigned> inside{0};           // threads running the current job
  std::atomic<bool> stopping{false};
  bool open = false;  // the current job may still be entered
  // With kJoinAtEnd: the thread that starts the others, and the others (under `mutex`).
  std::thread launcher;
  std::vector<std::thread> others;
  LauncherPlacement placement;

  void Serve() {
    std::uint64_t seen = 0;
    for (;;) {
      const auto ready = [&] { return stopping || generation != seen; };
      // Only between jobs: a thread that has not served yet may share a CPU with the caller,
      // which has work of its own until the first job.
      if (seen != 0) SpinFor(ready);
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, ready);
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

  // Starts `count` threads: one that starts the others and then serves. A new thread waits for
  // the scheduler before it runs at all (milliseconds on a busy machine), so they start side by
  // side rather than in a chain, and the caller pays for one start. A thread that cannot be
  // started leaves its share to the others.
  static void Launch(const std::shared_ptr<Threads>& t, unsigned count) {
    try {
      std::thread launcher([t, count] {
        t->placement.MoveOffTheCaller();
        for (unsigned k = 1; k < count; ++k) {
          {
            const std::lock_guard lock(t->mutex);
            if (t->stopping) break;
          }
          try {
            std::thread thread([t] { t->Serve(); });
            if constexpr (kJoinAtEnd) {
              const std::lock_guard lock(t->mutex);
              t->others.push_back(std::move(thread));
            } else {
              thread.detach();
            }
          } catch (const std::system_error&) {
            break;
          }
        }
        t->Serve();
      });
      t->placement.PlaceElsewhere(launcher);
      if constexpr (kJoinAtEnd) {
        t->launcher = std::move(launcher);
      } else {
        launcher.detach();
      }
    } catch (const std::system_error&) {
    }
  }
};

WorkerPool::WorkerPool(unsigned workers) : workers_(std::max(workers, 1u)) {
  if (workers_ < 2) return;
  // The caller is one of the workers; the scans are complete with the caller alone, so they
  // never wait for the others to start.
  threads_ = std::make_shared<Threads>();
  Threads::Launch(threads_, workers_ - 1);
}

WorkerPool::~WorkerPool() {
  if (!threads_) return;
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->stopping = true;
  }
  threads_->wake.notify_all();
  if constexpr (kJoinAtEnd) {
    // The launcher first: once it has gone, it makes no more.
    if (threads_->launcher.joinable()) threads_->launcher.join();
    for (std::thread& thread : threads_->others) thread.join();
  }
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
  {
    const std::lock_guard lock(threads_->mutex);
    threads_->open = false;
  }
  const auto left = [&] { return threads_->inside == 0; };
  SpinFor(left);
  std::unique_lock lock(threads_->mutex);  // also makes the job's writes visible here
  threads_->idle.wait(lock, left);
  threads_->job = nullptr;
}

unsigned DefaultWorkers() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace corefit
