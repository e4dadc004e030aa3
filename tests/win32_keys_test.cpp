// Keys from Windows console input records: key events as a Windows console delivers them (the
// virtual key, the character and the control-key state of real presses, recorded from
// ReadConsoleInputW), translated as the line editor needs them.
#include "console/win32_keys.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/keys.h"

namespace corefit::console {
namespace {

constexpr std::uint32_t kEnhanced = 0x0100;  // ENHANCED_KEY: the grey keys beside the letters
constexpr std::uint32_t kNumLock = 0x0020;   // NUMLOCK_ON

ConsoleKeyEvent Down(std::uint16_t vk, char16_t c, std::uint32_t state = 0,
                     std::uint16_t repeat = 1) {
  return {.key_down = true,
          .repeat_count = repeat,
          .virtual_key = vk,
          .character = c,
          .control_state = state};
}
ConsoleKeyEvent Up(std::uint16_t vk, char16_t c, std::uint32_t state = 0) {
  ConsoleKeyEvent e = Down(vk, c, state);
  e.key_down = false;
  return e;
}

std::vector<Key> Translate(const std::vector<ConsoleKeyEvent>& events) {
  std::deque<Key> keys;
  for (const ConsoleKeyEvent& e : events) TranslateConsoleKey(e, keys);
  return {keys.begin(), keys.end()};
}

const Key kBackspace{Key::Backspace};
const Key kLeft{Key::Left};
const Key kEscape{Key::Escape};
const Key kEnter{Key::Enter};
Key Char(char c) {
  return {Key::Character, c};
}

TEST(Win32Keys, SingleEvents) {
  const struct {
    const char* what;
    ConsoleKeyEvent event;
    std::vector<Key> keys;
  } cases[] = {
      {"a", Down(0x41, u'a'), {Char('a')}},
      {"Shift+1 on a US layout", Down(0x31, u'!', kShiftPressed), {Char('!')}},
      {"the point", Down(0xBE, u'.'), {Char('.')}},
      {"keypad 7 with Num Lock", Down(0x67, u'7', kNumLock), {Char('7')}},
      {"blank", Down(0x20, u' '), {Char(' ')}},
      {"AltGr+Q on a German layout",
       Down(0x51, u'@', kRightAltPressed | kLeftCtrlPressed),
       {Char('@')}},
      {"Backspace", Down(0x08, 0x08), {kBackspace}},
      {"Ctrl+Backspace", Down(0x08, 0x7F, kLeftCtrlPressed), {kBackspace}},
      {"Ctrl+H", Down(0x48, 0x08, kLeftCtrlPressed), {kBackspace}},
      {"Enter", Down(0x0D, 0x0D), {kEnter}},
      {"keypad Enter", Down(0x0D, 0x0D, kEnhanced), {kEnter}},
      {"Ctrl+Enter", Down(0x0D, 0x0A, kLeftCtrlPressed), {kEnter}},
      {"Esc", Down(0x1B, 0x1B), {kEscape}},
      {"Left", Down(0x25, 0, kEnhanced), {kLeft}},
      {"keypad 4 without Num Lock", Down(0x25, 0), {kLeft}},
      {"Left with Num Lock on", Down(0x25, 0, kEnhanced | kNumLock), {kLeft}},
      {"Ctrl+Left", Down(0x25, 0, kEnhanced | kLeftCtrlPressed), {}},
      {"Shift+Left", Down(0x25, 0, kEnhanced | kShiftPressed), {}},
      {"Alt+Left", Down(0x25, 0, kEnhanced | kLeftAltPressed), {}},
      {"Right", Down(0x27, 0, kEnhanced), {}},
      {"Up", Down(0x26, 0, kEnhanced), {}},
      {"Down", Down(0x28, 0, kEnhanced), {}},
      {"Home", Down(0x24, 0, kEnhanced), {}},
      {"Delete", Down(0x2E, 0, kEnhanced), {}},
      {"F1", Down(0x70, 0), {}},
      {"F5", Down(0x74, 0), {}},
      {"F12", Down(0x7B, 0), {}},
      {"Tab", Down(0x09, 0x09), {}},
      {"Ctrl+C", Down(0x43, 0x03, kLeftCtrlPressed), {}},
      {"Ctrl+Z", Down(0x5A, 0x1A, kRightCtrlPressed), {}},
      {"Ctrl alone", Down(0x11, 0, kLeftCtrlPressed), {}},
      {"Shift alone", Down(0x10, 0, kShiftPressed), {}},
      {"Alt+X", Down(0x58, u'x', kLeftAltPressed), {}},
      {"Alt+Enter", Down(0x0D, 0x0D, kLeftAltPressed), {}},
      {"Cyrillic i on a Russian layout", Down(0x42, u'\u0438'), {}},
      {"a surrogate half", Down(0x41, 0xD83D), {}},
      {"the release of a", Up(0x41, u'a'), {}},
      {"the release of Enter", Up(0x0D, 0x0D), {}},
      {"the release of Alt after Alt+6, 5 on the keypad", Up(0x12, u'A'), {Char('A')}},
      {"the release of Alt after Alt+1, 2, 8", Up(0x12, 0x80), {}},
      {"the release of Alt without a character", Up(0x12, 0), {}},
      {"a held 5", Down(0x35, u'5', 0, 3), {Char('5'), Char('5'), Char('5')}},
      {"a held Backspace", Down(0x08, 0x08, 0, 2), {kBackspace, kBackspace}},
      {"a repeat count of 0", Down(0x35, u'5', 0, 0), {Char('5')}},
  };
  for (const auto& c : cases) EXPECT_EQ(Translate({c.event}), c.keys) << c.what;
}

// A recorded entry: "0.3", a mistake mended with Backspace and Left, a key that is no key, and
// Enter, with the releases and the Shift presses the console delivers between the presses.
TEST(Win32Keys, ARecordedEntry) {
  const std::vector<ConsoleKeyEvent> events = {
      Down(0x30, u'0'),
      Up(0x30, u'0'),
      Down(0xBE, u'.'),
      Up(0xBE, u'.'),
      Down(0x34, u'4'),
      Up(0x34, u'4'),
      Down(0x08, 0x08),
      Up(0x08, 0x08),
      Down(0x10, 0, kShiftPressed),
      Down(0x45, u'E', kShiftPressed),
      Up(0x45, u'E', kShiftPressed),
      Up(0x10, 0),
      Down(0x25, 0, kEnhanced),
      Up(0x25, 0, kEnhanced),
      Down(0x33, u'3'),
      Up(0x33, u'3'),
      Down(0x74, 0),
      Up(0x74, 0),
      Down(0x0D, 0x0D),
      Up(0x0D, 0x0D),
  };
  EXPECT_EQ(Translate(events), (std::vector<Key>{Char('0'), Char('.'), Char('4'), kBackspace,
                                                 Char('E'), kLeft, Char('3'), kEnter}));
}

// Every character a key event can carry gives the key that the same byte from a terminal gives
// on Linux, so the line editor behaves alike on both.
TEST(Win32Keys, CharactersAsATerminalsBytes) {
  for (int c = 1; c < 128; ++c) {
    KeyDecoder decoder;
    decoder.Feed(static_cast<unsigned char>(c));
    decoder.Flush();
    std::vector<Key> from_bytes;
    while (const std::optional<Key> key = decoder.Pop()) from_bytes.push_back(*key);
    EXPECT_EQ(Translate({Down(0, static_cast<char16_t>(c))}), from_bytes) << c;
  }
}

}  // namespace
}  // namespace corefit::console
