/*
 * Feed runs each byte through a state machine and queues the finished keys, which Pop hands out in
 * order. Ground decodes a byte that belongs to no sequence, including one that has just cut a
 * sequence short. All progress is kept in members, so a sequence may be spread over several reads.
 */
#include "console/keys.h"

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
  // Set first, so that an abandoned sequence is left behind; CR and ESC replace it below.
  state_ = State::Ground;
  if (byte >= 32 && byte <= 126) {
    Emit(Key::Character, static_cast<char>(byte));
  } else if (byte == kDelete || byte == kBackspace) {
    Emit(Key::Backspace);
  } else if (byte == kCarriageReturn) {
    Emit(Key::Enter);
    // Enter is emitted without waiting for a possible LF; AfterCr swallows that LF if it comes
    // next. CR CR therefore gives two Enters.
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
      // With ESC ESC, the first becomes Escape here and the second, through Ground, is pending in
      // turn.
      Emit(Key::Escape);
      Ground(byte);
      return;
    case State::Csi:
    case State::Ss3:
      if (IsParameter(byte) || IsIntermediate(byte)) {
        sequence_empty_ = false;
        return;
      }
      // Must come before the IsFinal test, since '[' (0x5B) is itself in the final range: ESC [ [
      // A would otherwise end at the second '[' and type an A.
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
  // Without this, an ESC at the very end of the string would stay pending and never become a key.
  decoder_.Flush();
}

std::optional<Key> ByteKeySource::NextKey() {
  return decoder_.Pop();
}

}  // namespace corefit::console
