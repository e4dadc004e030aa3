#include "io/signals.h"

#include <utility>

namespace corefit::io {

SignalGuard::Lock SignalGuard::Hold() {
  return Lock(mutex_);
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
