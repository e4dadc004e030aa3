// Keys from a file descriptor (POSIX): a pipe, a file, or a terminal in raw mode.
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/keys.h"

namespace corefit::console {

FdKeySource::FdKeySource(int fd, Options options) : fd_(fd), options_(std::move(options)) {}

std::optional<Key> FdKeySource::NextKey() {
  for (;;) {
    if (std::optional<Key> key = decoder_.Pop()) return key;
    if (ended_) return std::nullopt;
    if (!Fill()) {
      decoder_.Flush();
      ended_ = true;
    }
  }
}

bool FdKeySource::Fill() {
  const int timeout =
      options_.escape_timeout_ms >= 0 && decoder_.Pending() ? options_.escape_timeout_ms : -1;
  std::array<pollfd, 2> watched = {pollfd{fd_, POLLIN, 0}, pollfd{options_.wake_fd, POLLIN, 0}};
  const int ready = poll(watched.data(), options_.wake_fd >= 0 ? 2 : 1, timeout);
  if (ready < 0) return errno == EINTR || errno == EAGAIN;
  if (ready == 0) {
    decoder_.Flush();
    return true;
  }
  if (options_.wake_fd >= 0 && (watched[1].revents & POLLIN) != 0) {
    std::array<char, 64> drained;
    while (read(options_.wake_fd, drained.data(), drained.size()) > 0) {
    }
    if (options_.on_wake) options_.on_wake();
  } else if (options_.wake_fd >= 0 && watched[1].revents != 0) {
    options_.wake_fd = -1;  // closed or broken: it would wake the wait at once, forever
  }
  if (watched[0].revents == 0) return true;
  // Readable, hung up, in error or not open: read tells which.
  std::array<unsigned char, 4096> chunk;
  ssize_t count;
  do {
    count = read(fd_, chunk.data(), chunk.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0 && errno == EAGAIN) return true;
  if (count <= 0) return false;
  for (ssize_t i = 0; i < count; ++i) decoder_.Feed(chunk[i]);
  return true;
}

}  // namespace corefit::console
