// Where the bytes that show the screen go: a file descriptor, or a string in tests.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corefit::console {

class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Sends all of `bytes` at once (a display builds one buffer per update).
  virtual void Write(std::string_view bytes) = 0;
};

// Collects everything written, and counts the writes.
class StringSink final : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    text.append(bytes);
    ++writes;
  }

  std::string text;
  std::size_t writes = 0;
};

// Writes to a file descriptor with one write(2) per buffer, continuing after short writes and
// EINTR (and waiting when the descriptor is non-blocking and full). When the reader has gone
// (EPIPE) `on_broken_pipe` is called; it is meant to end the process the way SIGPIPE would.
// After any failure (or if on_broken_pipe returns) nothing more is written: the program goes
// on without output rather than retry a write that keeps failing.
class FdSink final : public ByteSink {
 public:
  FdSink(int fd, std::function<void()> on_broken_pipe);
  void Write(std::string_view bytes) override;

  // The errno value of the failure that stopped the output, 0 while there was none.
  int error() const { return error_; }

 private:
  int fd_;
  std::function<void()> on_broken_pipe_;
  int error_ = 0;
};

}  // namespace corefit::console
