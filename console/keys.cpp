#include "console/keys.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace corefit::console {
namespace {

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kLineFeed = 0x0A;
constexpr unsigned char kCarriageReturn = 0x0D;
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kDelete = 0x7F;

bool IsParameter(unsigned char byte) {
  return byte >= 0x30 && byte <= 0x3F;
}
bool IsIntermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x2F;
}
bool IsFinal(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

}  // namespace

void KeyDecoder::Ground(unsigned char byte) {
  state_ = State::Ground;
  if (byte >= 32 && byte <= 126) {
    Emit(Key::Character, static_cast<char>(byte));
  } else if (byte == kDelete || byte == kBackspace) {
    Emit(Key::Backspace);
  } else if (byte == kCarriageReturn) {
    Emit(Key::Enter);
    state_ = State::AfterCr;
  } else if (byte == kLineFeed) {
    Emit(Key::Enter);
  } else if (byte == kEscape) {
    state_ = State::Escape;
  }
  // Every other control byte and every byte from 0x80 on is no key.
}

void KeyDecoder::Feed(unsigned char byte) {
  switch (state_) {
    case State::Ground:
      Ground(byte);
      return;
    case State::AfterCr:
      state_ = State::Ground;
      if (byte != kLineFeed) Ground(byte);
      return;
    case State::Escape:
      if (byte == '[' || byte == 'O') {
        state_ = byte == '[' ? State::Csi : State::Ss3;
        sequence_empty_ = true;
        return;
      }
      Emit(Key::Escape);
      Ground(byte);
      return;
    case State::Csi:
    case State::Ss3:
      if (IsParameter(byte) || IsIntermediate(byte)) {
        sequence_empty_ = false;
        return;
      }
      if (byte == '[' && state_ == State::Csi && sequence_empty_) {
        state_ = State::LinuxFunctionKey;
        return;
      }
      if (IsFinal(byte)) {
        if (byte == 'D' && sequence_empty_) Emit(Key::Left);
        state_ = State::Ground;
        return;
      }
      // A control byte (or one from 0x80 on) cuts the sequence short.
      Ground(byte);
      return;
    case State::LinuxFunctionKey:
      if (IsFinal(byte)) {
        state_ = State::Ground;
      } else {
        Ground(byte);
      }
      return;
  }
}

void KeyDecoder::Flush() {
  if (state_ == State::Escape) Emit(Key::Escape);
  state_ = State::Ground;
}

std::optional<Key> KeyDecoder::Pop() {
  if (keys_.empty()) return std::nullopt;
  const Key key = keys_.front();
  keys_.pop_front();
  return key;
}

ByteKeySource::ByteKeySource(std::string bytes) {
  for (const char byte : bytes) decoder_.Feed(static_cast<unsigned char>(byte));
  decoder_.Flush();
}

std::optional<Key> ByteKeySource::NextKey() {
  return decoder_.Pop();
}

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
