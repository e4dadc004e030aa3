/*
 * Sends buffers to a file descriptor and keeps the first failure in error_, which turns every
 * later write into a no-op.
 */
#include "console/output.h"

#include <cerrno>
#include <utility>

#include "io/write_all.h"

namespace corefit::console {

FdSink::FdSink(int fd, std::function<void()> on_broken_pipe)
    : fd_(fd), on_broken_pipe_(std::move(on_broken_pipe)) {}

void FdSink::Write(std::string_view bytes) {
  if (error_ != 0 || bytes.empty()) return;
  error_ = io::WriteAll(fd_, bytes);
  if (error_ == EPIPE && on_broken_pipe_) on_broken_pipe_();
}

}  // namespace corefit::console
