// The display for a terminal: the screen model drawn at the terminal's top-left corner with
// ANSI/VT100 sequences, changed cells only.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/output.h"

namespace corefit::console {

// Shows the cursor; also written by the signal handlers that end the program early (the full
// list of sequences is in terminal_display.cpp).
inline constexpr std::string_view kShowCursorSequence = "\x1b[?25h";

struct TerminalSize {
  int rows = 0;  // 0 when the terminal does not tell
  int columns = 0;
};

// How the terminal takes characters: UTF-8, or the code page 866 bytes of the cells as they are.
enum class TerminalEncoding { kUtf8, kCp866 };

// The encoding for a locale's character set (nl_langinfo(CODESET)): code page 866 for IBM866
// or CP866 in any case, UTF-8 for everything else, which includes plain ASCII locales.
TerminalEncoding EncodingOfCodeset(std::string_view codeset);

// Each Update is built in one buffer and handed to the sink in one Write. The first Update
// clears the terminal and draws everything; later ones send only the cells that differ from what
// was last drawn, then the cursor's position and, when it changed, its visibility. Drawing is
// clipped to the terminal's current size (an unknown size counts as 80 x 25); after a change of
// size the next Update clears and draws everything again. The screen content stays when the
// program ends (no alternate screen).
class TerminalDisplay final : public Display {
 public:
  struct Terminal {
    std::function<TerminalSize()> size;  // the current size
    std::function<bool()> take_resize;   // true (once) after the size may have changed
  };

  TerminalDisplay(ByteSink& out, TerminalEncoding encoding, Terminal terminal);

  void Update(const Screen& screen) override;
  // A scroll reaches the terminal as the rows that changed.
  void RowScrolledOff(const Screen&) override {}
  // Draws what is left, and leaves the cursor visible at the model's cursor position.
  void Finish(const Screen& screen) override;

  // For leaving before Finish: shows the cursor again if this display hid it.
  void Restore();

 private:
  void Draw(const Screen& screen, bool finish);
  void DrawRow(const Screen& screen, int row, int columns);
  void MoveTo(int row, int column);
  void AppendCell(unsigned char byte);

  ByteSink& out_;
  TerminalEncoding encoding_;
  Terminal terminal_;
  TerminalSize size_;
  // What the terminal shows in the model's area, valid once the first Update has cleared it.
  std::array<unsigned char, kScreenRows * kScreenColumns> drawn_;
  bool drawn_valid_ = false;
  enum class Visibility { kUnknown, kHidden, kShown } visibility_ = Visibility::kUnknown;
  int terminal_row_ = 0;  // the terminal's cursor; 0 when not known
  int terminal_column_ = 0;
  std::string buffer_;
};

}  // namespace corefit::console
