#include "io/signals.h"

#include <unistd.h>

#include <system_error>
#include <utility>

namespace corefit::io {
namespace {

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

SignalGuard::SignalGuard() {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    // No thread for the watch (a process limit): the signals keep their usual effect.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
}

SignalGuard::~SignalGuard() {
  if (!watcher_.joinable()) return;
  stopping_ = true;
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

SignalGuard::Lock SignalGuard::Hold() {
  return Lock(mutex_);
}

void SignalGuard::Watch() {
  const sigset_t set = EndingSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  if (stopping_) return;
  // The end waits for what holds the lock, but not for ever; a holder stuck in a write does not
  // touch the actions meanwhile.
  std::unique_lock lock(mutex_, std::defer_lock);
  (void)lock.try_lock_for(kHoldWait);
  for (const std::function<void()>& action : actions_) action();
  _exit(128 + signal);
}

SignalGuard::Registration SignalGuard::OnSignal(std::function<void()> action) {
  const Lock lock = Hold();
  actions_.push_back(std::move(action));
  return Registration(this, std::prev(actions_.end()));
}

SignalGuard::Registration::Registration(Registration&& other) noexcept
    : guard_(std::exchange(other.guard_, nullptr)), at_(other.at_) {}

SignalGuard::Registration& SignalGuard::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    guard_ = std::exchange(other.guard_, nullptr);
    at_ = other.at_;
  }
  return *this;
}

SignalGuard::Registration::~Registration() {
  Reset();
}

void SignalGuard::Registration::Reset() {
  if (guard_ == nullptr) return;
  const Lock lock = guard_->Hold();
  guard_->actions_.erase(at_);
  guard_ = nullptr;
}

}  // namespace corefit::io
