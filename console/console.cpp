/*
 * Applies each console operation to the screen model and then shows the result: Publish passes
 * screen_ to the display only when its revision differs from the last one shown. Scrolls take a
 * shorter path, reported by the model's observer while the operation is still running. Normal end,
 * error stop and end of input all meet in Finish; the last two then throw.
 */
#include "console/console.h"

#include <cmath>

#include "console/code_page.h"

namespace corefit::console {

Console::Console(KeySource& keys, Display& display)
    : keys_(keys), display_(display), published_revision_(screen_.revision()) {
  // The captured this stays valid because a Console can be neither copied nor moved.
  screen_.SetScrollObserver([this](const Screen& screen) { display_.RowScrolledOff(screen); });
}

void Console::Publish() {
  if (screen_.revision() == published_revision_) return;
  published_revision_ = screen_.revision();
  display_.Update(screen_);
}

void Console::Finish() {
  Publish();
  if (finished_) return;
  finished_ = true;
  display_.Finish(screen_);
}

void Console::Write(std::string_view cp866, bool fit) {
  // Column minus 1 is the number of cells already used. From column 78, three characters give 77 +
  // 3 = 80 and stay; four give 81 and start on the next row.
  if (fit && screen_.cursor_column() - 1 + static_cast<int>(cp866.size()) > kScreenColumns) {
    screen_.EndLine();
  }
  screen_.Write(cp866);
}

void Console::ClearScreen() {
  screen_.Clear();
  Publish();
}

void Console::PrintText(std::string_view utf8_text) {
  // Converted first, so that the fit rule counts cells and not UTF-8 bytes.
  Write(Utf8ToCp866(utf8_text), true);
  Publish();
}

void Console::EndLine() {
  screen_.EndLine();
  Publish();
}

void Console::PrintNumber(Stored value) {
  const std::optional<std::string> text = text::FormatNumber(value);
  if (!text) ErrorStopAt(6, kPlacePrintNumber);
  Write(*text, true);  // the number format is plain ASCII
  Publish();
}

Extended Console::InputNumber(std::string_view utf8_prompt) {
  Write(Utf8ToCp866(utf8_prompt), false);
  Write("? ", false);
  Publish();
  // If this throws InputEnded, the EndLine below is skipped; EndOfInput has already ended the
  // line.
  const std::string line = ReadLine();
  EndLine();
  return text::ParseNumber(line);
}

std::string Console::ReadLine() {
  const bool was_visible = screen_.cursor_visible();
  screen_.SetCursorVisible(true);
  std::string line;
  const auto erase_last = [&] {
    line.pop_back();
    // MoveBack also crosses rows: after a character in column 80 the cursor is in column 1 of the
    // next row and returns to that cell. Overwrite then blanks it without advancing.
    screen_.MoveBack();
    screen_.Overwrite(kBlank);
  };
  for (;;) {
    Publish();
    // Once the input has ended, the key source is not asked again, so a call after a partial line
    // goes straight to EndOfInput.
    const std::optional<Key> key = input_ended_ ? std::nullopt : keys_.NextKey();
    if (!key) {
      input_ended_ = true;
      if (line.empty()) EndOfInput();
      break;  // what was typed counts as if Enter had ended it
    }
    // Tested outside the switch, where break leaves the loop; inside, it would leave only the
    // switch.
    if (key->kind == Key::Enter) break;
    switch (key->kind) {
      case Key::Character:
        if (key->character >= 32 && key->character <= 126 && line.size() < kLineLimit) {
          line += key->character;
          screen_.Write(static_cast<unsigned char>(key->character));
        }
        break;
      case Key::Backspace:
      case Key::Left:
        if (!line.empty()) erase_last();
        break;
      case Key::Escape:
        while (!line.empty()) erase_last();
        break;
      case Key::Enter:
        break;
    }
  }
  screen_.SetCursorVisible(was_visible);
  Publish();
  return line;
}

int Console::CursorRow() const {
  return screen_.cursor_row();
}

void Console::LocateCursor(int row, int column, bool hide) {
  if (row < 1 || row > kScreenRows || column < 1 || column > kScreenColumns) {
    ErrorStopAt(5, kPlaceLocateCursor);
  }
  screen_.MoveCursor(row, column);
  if (hide) screen_.SetCursorVisible(false);
  Publish();
}

void Console::EndProgram() {
  screen_.SetCursorVisible(true);
  Finish();
}

void Console::ErrorStopAt(int code, Place place) {
  // Changes the model directly, so the whole message reaches the display in the one update that
  // Finish makes.
  screen_.EndLine();
  Write("Error", true);
  Write(*text::FormatNumber(static_cast<Stored>(code)), true);
  Write("at", true);
  Write(*text::FormatNumber(static_cast<Stored>(place)), true);
  screen_.SetCursorVisible(true);
  Finish();
  throw ErrorStop{.code = code, .place = place};
}

void Console::EndOfInput() {
  // The line end that Enter would have led to, so that whatever comes after the program (a
  // message, the shell's prompt) starts on a row of its own.
  screen_.EndLine();
  screen_.SetCursorVisible(true);
  Finish();
  throw InputEnded{};
}

}  // namespace corefit::console
