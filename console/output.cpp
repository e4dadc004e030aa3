#include "console/output.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace corefit::console {

FdSink::FdSink(int fd, std::function<void()> on_broken_pipe)
    : fd_(fd), on_broken_pipe_(std::move(on_broken_pipe)) {}

void FdSink::Write(std::string_view bytes) {
  while (error_ == 0 && !bytes.empty()) {
    const ssize_t written = write(fd_, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable = {fd_, POLLOUT, 0};
      if (poll(&writable, 1, -1) >= 0 || errno == EINTR) continue;
    }
    error_ = written < 0 ? errno : EIO;
    if (error_ == EPIPE && on_broken_pipe_) on_broken_pipe_();
  }
}

}  // namespace corefit::console
