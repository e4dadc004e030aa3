/*
 * Each close, from the destructor or a move assignment, goes through Close, which empties the
 * object before the system call.
 */
#include "io/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace corefit::io {

UniqueFd::~UniqueFd() {
  Close();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor it should keep.
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int UniqueFd::Close() noexcept {
  if (fd_ < 0) return 0;
  const int result = close(Release());
  return result == 0 ? 0 : errno;
}

}  // namespace corefit::io
