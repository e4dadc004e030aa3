/*
 * Adds and erases the actions run at a signal under one shared lock, each entry owned by the
 * Registration that OnSignal returns.
 */
#include "io/signals.h"

#include <utility>

namespace corefit::io {

SignalGuard::Lock SignalGuard::Hold() {
  return Lock(state_->mutex);
}

SignalGuard::Registration SignalGuard::OnSignal(std::function<void()> action) {
  const Lock lock = Hold();
  state_->actions.push_back(std::move(action));
  // List iterators survive other insertions and erasures, so this one stays good until Reset
  // erases its entry.
  return Registration(this, std::prev(state_->actions.end()));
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
  // The guard must still exist here, as guard_ is a plain pointer to it.
  const Lock lock = guard_->Hold();
  guard_->state_->actions.erase(at_);
  guard_ = nullptr;
}

}  // namespace corefit::io
