/*
 * Writes until the view is empty, cutting from its front what each call took.
 */
#include "io/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace corefit::io {

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable = {fd, POLLOUT, 0};
      // The -1 waits without a time limit; when poll itself fails, other than by EINTR, its errno
      // replaces write's and is returned below.
      if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return written < 0 ? errno : EIO;
  }
  return 0;
}

}  // namespace corefit::io
