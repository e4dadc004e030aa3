// Keys from bytes: the decoder that turns what a terminal or a pipe sends into the keys the line
// editor knows, and the key sources built on it.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "console/console.h"

namespace corefit::console {

// Decodes a byte stream into keys, one byte at a time:
//   32 to 126                    a Character
//   0x7F, 0x08                   Backspace
//   CR, LF, CR LF                Enter (CR LF is one Enter)
//   ESC [ D, ESC O D             Left
//   ESC alone                    Escape: ESC followed by Flush, or by a byte that starts no
//                                sequence (that byte is then decoded on its own)
//   ESC [ ... final (CSI)        ignored as a whole: parameter bytes 0x30-0x3F, intermediate
//                                bytes 0x20-0x2F, a final byte 0x40-0x7E (F5 is ESC [ 1 5 ~;
//                                ESC [ 1 ; 5 D, Ctrl+Left, is not Left)
//   ESC O ... final (SS3)        ignored as a whole, except ESC O D
//   ESC [ [ x                    ignored (the Linux console's F1 to F5)
//   other control characters     ignored (Tab, Ctrl+C, NUL, ...)
//   0x80 to 0xFF                 ignored (so UTF-8 letters such as Cyrillic ones never arrive)
// A sequence cut short by a control byte is dropped and that byte is decoded on its own; one
// cut short by Flush is dropped.
class KeyDecoder {
 public:
  void Feed(unsigned char byte);
  // No more bytes for now (a timeout, or the end of the input): a pending ESC becomes Escape,
  // an unfinished sequence is dropped, and a CR no longer pairs with a following LF.
  void Flush();
  // True while a byte is expected to complete a sequence (after ESC, inside CSI or SS3) or a
  // CR may still be followed by its LF.
  bool Pending() const { return state_ != State::Ground; }

  std::optional<Key> Pop();

 private:
  enum class State { Ground, AfterCr, Escape, Csi, Ss3, LinuxFunctionKey };
  void Emit(Key::Kind kind, char character = 0) { keys_.push_back(Key{kind, character}); }
  void Ground(unsigned char byte);

  State state_ = State::Ground;
  bool sequence_empty_ = true;  // no parameter or intermediate byte seen in this sequence
  std::deque<Key> keys_;
};

// Keys from the bytes of a string, as if they had been typed; then the end of the input.
class ByteKeySource final : public KeySource {
 public:
  explicit ByteKeySource(std::string bytes);
  std::optional<Key> NextKey() override;

 private:
  KeyDecoder decoder_;
};

// Keys from a file descriptor: a pipe or a file, or a terminal in raw mode.
//
// read(2) takes whatever is available in chunks; EINTR is retried. At the end of the input
// (read gives 0, or fails) the decoder is flushed, the remaining keys are delivered and then
// std::nullopt, from then on without reading again.
//
// With an escape timeout (for a terminal), an ESC not followed by another byte within that
// time is Escape: a terminal sends a key's whole sequence at once, so a pause tells the Esc key
// from the start of a sequence. Without one (a pipe), only the end of the input flushes.
//
// While waiting, `wake_fd` (if not -1; non-blocking) is watched too: when it becomes readable
// it is drained and `on_wake` is called (the terminal's size changed, so the screen is redrawn
// meanwhile).
class FdKeySource final : public KeySource {
 public:
  struct Options {
    int escape_timeout_ms = -1;  // -1: none
    int wake_fd = -1;
    std::function<void()> on_wake = {};
  };

  FdKeySource(int fd, Options options);
  std::optional<Key> NextKey() override;

 private:
  // Reads what is there (or waits for it); false when nothing more will come.
  bool Fill();

  int fd_;
  Options options_;
  KeyDecoder decoder_;
  bool ended_ = false;
};

// The escape timeout for terminals.
inline constexpr int kTerminalEscapeTimeoutMs = 50;

}  // namespace corefit::console
