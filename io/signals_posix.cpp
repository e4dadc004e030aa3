#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "io/signals.h"

namespace corefit::io {
namespace {

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);  // Ctrl-\: it would leave a core and, without this, a temporary file
  return set;
}

}  // namespace

struct SignalGuard::Mask {
  sigset_t set;
};

SignalGuard::SignalGuard() : previous_(std::make_unique<Mask>()) {
  const sigset_t set = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_->set);
  try {
    watcher_ = std::thread([state = state_] { Watch(*state); });
  } catch (const std::system_error&) {
    // No thread for the watch (a process limit): the signals keep their usual effect.
    pthread_sigmask(SIG_SETMASK, &previous_->set, nullptr);
  }
}

SignalGuard::~SignalGuard() {
  if (!watcher_.joinable()) return;
  if (keep_until_exit_) {
    watcher_.detach();  // it holds the state it uses
    return;
  }
  state_->stopping = true;
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
  pthread_sigmask(SIG_SETMASK, &previous_->set, nullptr);
}

void SignalGuard::Watch(State& state) {
  const sigset_t set = EndingSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  if (state.stopping) return;
  // The end waits for what holds the lock, but not for ever; a holder stuck in a write does not
  // touch the actions meanwhile.
  std::unique_lock lock(state.mutex, std::defer_lock);
  (void)lock.try_lock_for(kHoldWait);
  for (const std::function<void()>& action : state.actions) action();
  _exit(128 + signal);
}

}  // namespace corefit::io
