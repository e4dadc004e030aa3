// Files and descriptors: ending the process in order on SIGINT, SIGTERM, SIGHUP or SIGQUIT (on
// Windows, where those do not reach a process this way, the guard only holds its lock).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace corefit::io {

// While one of these lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked in every thread and a
// thread of its own waits for them; a signal runs the registered actions (removing a temporary
// file, ending the output in order) and ends the process with exit status 128 + the signal number.
// No signal handler runs, so the actions may do anything. Make it before any other thread is
// started, so that every thread inherits the blocked signals.
//
// Code that the end must not cut short (writing one record, putting a file in place) holds
// Hold(); the end waits for it, but no more than kHoldWait, so that a write stuck on a full pipe
// cannot keep the process alive.
class SignalGuard {
 public:
  SignalGuard();
  ~SignalGuard();
  SignalGuard(const SignalGuard&) = delete;
  SignalGuard& operator=(const SignalGuard&) = delete;

  static constexpr std::chrono::seconds kHoldWait{2};

  using Lock = std::unique_lock<std::recursive_timed_mutex>;
  Lock Hold();

  // Runs `action` (holding the lock) when a signal ends the process, until the registration is
  // destroyed. Actions run in the order they were added.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration();

   private:
    friend class SignalGuard;
    Registration(SignalGuard* guard, std::list<std::function<void()>>::iterator at)
        : guard_(guard), at_(at) {}
    void Reset();
    SignalGuard* guard_ = nullptr;
    std::list<std::function<void()>>::iterator at_;
  };
  [[nodiscard]] Registration OnSignal(std::function<void()> action);

  // For the guard of a whole run, whose end is the process's: its end then leaves the signals
  // blocked and the watcher waiting until the process ends, so that a signal until then still
  // runs what is registered and ends the process with 128 + its number. Stopping the watcher
  // would wait for a sleeping thread to wake, up to a millisecond on a machine whose idle CPUs
  // sleep, longer than a short fit's search.
  void KeepUntilExit() { keep_until_exit_ = true; }

 private:
  // What the watcher uses, shared with it, so that it may outlive the guard.
  struct State {
    std::recursive_timed_mutex mutex;
    std::list<std::function<void()>> actions;
    std::atomic<bool> stopping{false};
  };
  static void Watch(State& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
  struct Mask;  // the signal mask before (signals_posix.cpp)
  std::unique_ptr<Mask> previous_;
  std::thread watcher_;  // not joinable when no thread could be started: signals act as usual
  bool keep_until_exit_ = false;
};

}  // namespace corefit::io
