// Keys from Windows console input: the key events that ReadConsoleInputW gives, turned into the
// keys the line editor knows. Pure translation in portable types, so it builds and is tested on
// every platform; the Windows console back-end (system_console_win32.cpp) fills the events.
#pragma once

#include <cstdint>
#include <deque>

#include "console/console.h"

namespace corefit::console {

// The fields of a KEY_EVENT_RECORD that matter here.
struct ConsoleKeyEvent {
  bool key_down = true;
  std::uint16_t repeat_count = 1;   // wRepeatCount: a held key, several presses in one event
  std::uint16_t virtual_key = 0;    // wVirtualKeyCode
  char16_t character = 0;           // uChar.UnicodeChar, 0 for keys without a character
  std::uint32_t control_state = 0;  // dwControlKeyState
  friend bool operator==(const ConsoleKeyEvent&, const ConsoleKeyEvent&) = default;
};

// The Windows values used (winuser.h, wincon.h).
inline constexpr std::uint16_t kVirtualKeyLeft = 0x25;  // VK_LEFT
inline constexpr std::uint16_t kVirtualKeyAlt = 0x12;   // VK_MENU
inline constexpr std::uint32_t kRightAltPressed = 0x0001;
inline constexpr std::uint32_t kLeftAltPressed = 0x0002;
inline constexpr std::uint32_t kRightCtrlPressed = 0x0004;
inline constexpr std::uint32_t kLeftCtrlPressed = 0x0008;
inline constexpr std::uint32_t kShiftPressed = 0x0010;

// The translation, the same as a terminal's bytes give on Linux (keys.h):
//   a character 32 to 126                a Character (also typed with AltGr, which Windows
//                                        reports as Ctrl+Alt)
//   Backspace (character 8), Ctrl+Backspace (127)    Backspace
//   Enter (13), Ctrl+Enter (10)          Enter
//   Esc (27)                             Escape
//   Left, without Shift, Ctrl or Alt     Left (the terminal's Ctrl+Left is no Left either)
//   Alt released with a character        that character, if 32 to 126 (Alt + digits on the
//                                        numeric keypad compose a character this way)
//   everything else                      no key: the other arrows, the function keys, Home, End,
//                                        Insert, Delete, Tab, Ctrl+C (character 3: the console
//                                        does not handle it, so it is an ordinary key), Shift,
//                                        Ctrl and Alt alone, Alt with a key, characters outside
//                                        ASCII (such as Cyrillic letters), key releases
// A key held down arrives as repeat_count presses (0 counts as 1).
void TranslateConsoleKey(const ConsoleKeyEvent& event, std::deque<Key>& keys);

}  // namespace corefit::console
