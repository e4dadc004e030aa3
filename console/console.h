// The console: the 80 x 25 screen and the line editor, behind a key source and a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/screen.h"
#include "numeric/numeric.h"
#include "text/number_text.h"

namespace corefit::console {

// The line editor keeps at most this many characters of an entry; further ones are ignored.
inline constexpr std::size_t kLineLimit = 255;

// The keys that the line editor acts on; every other key never leaves the decoder.
struct Key {
  enum Kind { Character, Backspace, Left, Escape, Enter } kind = Character;
  char character = 0;  // for Character: 32 to 126
  friend bool operator==(const Key&, const Key&) = default;
};

// Where keys come from. NextKey blocks until a key arrives; std::nullopt means the input ended.
class KeySource {
 public:
  virtual ~KeySource() = default;
  virtual std::optional<Key> NextKey() = 0;
};

// Where the screen model is shown. Update is called after every console operation that changed
// the screen or the cursor, and before the console waits for a key; RowScrolledOff with the
// screen as it is just before a scroll loses row 1; Finish once at the end of the run (normal
// end, error stop or end of input).
class Display {
 public:
  virtual ~Display() = default;
  virtual void Update(const Screen& screen) = 0;
  virtual void RowScrolledOff(const Screen& screen) = 0;
  virtual void Finish(const Screen& screen) = 0;
};

// Thrown by InputNumber (and ReadLine) when the input ends before anything was typed for the
// entry, after a line end and after the display has been finished. A line that was typed but
// not ended counts as entered.
struct InputEnded {};

// Thrown by the error stop after "Error", the code and the place have been shown and the
// display has been finished.
struct ErrorStop {
  int code = 0;
  int place = 0;
};

// The console operations through which the dialogue does all its screen and keyboard work.
//
// Each operation that changes the screen or the cursor ends with one Display::Update (ReadLine
// with one per key that changed something), so a display draws whole texts, not characters.
class Console {
 public:
  Console(KeySource& keys, Display& display);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Every cell blank, the cursor to row 1, column 1.
  void ClearScreen();
  // Writes the text at the cursor. Fit rule: if it would reach beyond column 80 of the current
  // row, the text starts on the next row.
  void PrintText(std::string_view utf8_text);
  // The cursor to column 1 of the next row, scrolling rows 1 to 24 when on row 24.
  void EndLine();
  // FormatNumber of the value with the fit rule; a value that is not finite is error stop 6.
  void PrintNumber(Stored value);
  // The prompt, "?" and a blank (no fit rule), ReadLine, EndLine, and ParseNumber of the line.
  // Throws InputEnded when the input ends before anything was typed for this entry.
  Extended InputNumber(std::string_view utf8_prompt);
  // The line editor: up to kLineLimit characters 32 to 126, echoed; Backspace and Left remove the
  // last one, Esc all of them, Enter (or the end of the input) ends the line.
  std::string ReadLine();
  int CursorRow() const;
  // Moves the cursor (row 1 to 25, column 1 to 80, otherwise error stop 5); with `hide` the
  // cursor is not shown from then on, except while a line is typed.
  void LocateCursor(int row, int column, bool hide);
  // The cursor visible again at its position, and the display finished.
  void EndProgram();

  const Screen& screen() const { return screen_; }

 private:
  // Where an error stop arose, shown after "at".
  enum Place { kPlacePrintNumber = 1, kPlaceLocateCursor = 2 };

  // Writes code page 866 text, with or without the fit rule.
  void Write(std::string_view cp866, bool fit);
  // Display::Update if anything changed since the last one.
  void Publish();
  // Publish, then Display::Finish (once).
  void Finish();
  [[noreturn]] void ErrorStopAt(int code, Place place);
  [[noreturn]] void EndOfInput();

  KeySource& keys_;
  Display& display_;
  Screen screen_;
  std::uint64_t published_revision_;
  bool input_ended_ = false;
  bool finished_ = false;
};

}  // namespace corefit::console
