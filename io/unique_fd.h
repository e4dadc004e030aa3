// Files and descriptors: a file descriptor owned by one object, closed when that object goes.
#pragma once

namespace corefit::io {

// Owns one open file descriptor (or none: -1). Move-only; the destructor closes it.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }

  // Gives the descriptor up without closing it.
  int Release() noexcept;

  // Closes the descriptor now and gives close(2)'s errno value, 0 when it succeeded (or there
  // was none). The descriptor is gone either way: close is never retried.
  int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace corefit::io
