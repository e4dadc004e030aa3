#include "console/win32_keys.h"

#include <optional>

namespace corefit::console {
namespace {

// The key of one press, or none.
std::optional<Key> KeyOfCharacter(char16_t c) {
  if (c >= 32 && c <= 126) return Key{Key::Character, static_cast<char>(c)};
  switch (c) {
    case 0x08:
    case 0x7F:
      return Key{Key::Backspace};
    case 0x0D:
    case 0x0A:
      return Key{Key::Enter};
    case 0x1B:
      return Key{Key::Escape};
    default:
      return std::nullopt;
  }
}

}  // namespace

void TranslateConsoleKey(const ConsoleKeyEvent& event, std::deque<Key>& keys) {
  const bool alt = (event.control_state & (kLeftAltPressed | kRightAltPressed)) != 0;
  const bool ctrl = (event.control_state & (kLeftCtrlPressed | kRightCtrlPressed)) != 0;
  const bool shift = (event.control_state & kShiftPressed) != 0;

  std::optional<Key> key;
  if (!event.key_down) {
    // The release of Alt after Alt + keypad digits carries the composed character.
    if (event.virtual_key == kVirtualKeyAlt && event.character >= 32 && event.character <= 126) {
      key = Key{Key::Character, static_cast<char>(event.character)};
    }
  } else if (event.virtual_key == kVirtualKeyLeft) {
    if (!alt && !ctrl && !shift) key = Key{Key::Left};
  } else if (!alt || ctrl) {
    // Alt with Ctrl is AltGr, which types characters; Alt alone makes a shortcut.
    key = KeyOfCharacter(event.character);
  }
  if (!key) return;
  const int presses = event.key_down && event.repeat_count > 1 ? event.repeat_count : 1;
  for (int i = 0; i < presses; ++i) keys.push_back(*key);
}

}  // namespace corefit::console
