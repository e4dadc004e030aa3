// The console: an 80 x 25 code page 866 screen with a cursor, the line editor, the number
// formats, and how all of it reaches a real terminal or a pipe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "console/number_text.h"
#include "console/screen.h"
#include "numeric/numeric.h"

namespace corefit::console {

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
// the screen or the cursor; RowScrolledOff with the text of row 1 just before a scroll loses
// it; Finish once at the end of the run (normal end, error stop or end of input).
class Display {
 public:
  virtual ~Display() = default;
  virtual void Update(const Screen& screen) = 0;
  virtual void RowScrolledOff(const Screen& screen) = 0;
  virtual void Finish(const Screen& screen) = 0;
};

// Thrown by InputNumber when the input ends before the entry is complete (see ReadLine), after
// the display has been finished.
struct InputEnded {};

// Thrown by the error stop after "Error", the code and the place have been shown and the
// display has been finished.
struct ErrorStop {
  int code = 0;
  int place = 0;
};

// The console operations through which the dialogue does all its screen and keyboard work.
class Console {
 public:
  Console(KeySource& keys, Display& display);

  void ClearScreen();
  void PrintText(std::string_view utf8_text);
  void EndLine();
  void PrintNumber(Stored value);
  Extended InputNumber(std::string_view utf8_prompt);
  std::string ReadLine();
  int CursorRow() const;
  void LocateCursor(int row, int column, bool hide);
  void EndProgram();

  const Screen& screen() const { return screen_; }

 private:
  [[noreturn]] void ErrorStopAt(int code, int place);

  KeySource& keys_;
  Display& display_;
  Screen screen_;
  bool input_ended_ = false;
};

// The console of this process: a terminal when stdin/stdout are terminals, a pipe otherwise.
// Construction puts a terminal into raw mode; destruction (and a fatal signal) restores it.
class SystemConsole {
 public:
  SystemConsole();
  ~SystemConsole();
  SystemConsole(const SystemConsole&) = delete;
  SystemConsole& operator=(const SystemConsole&) = delete;

  Console& console();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corefit::console
