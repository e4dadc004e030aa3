// The terminal and transcript displays. The terminal display's output is fed to a small VT100
// interpreter that knows only the sequences the display may use; the interpreted terminal must
// show the screen model after every update, at any terminal size.
#include "console/terminal_display.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "console/code_page.h"
#include "console/transcript_display.h"
#include "text/utf8.h"

namespace corefit::console {
namespace {

using text::AppendUtf8;

// A terminal that understands cursor positioning, erase display (2), erase line (0), cursor
// visibility and printable characters; anything else is a test failure, as is relying on the
// automatic wrap after the last column.
class VirtualTerminal {
 public:
  // rows_ and columns_ are still 0 here, so Resize finds nothing to keep and fills every cell with
  // '#'. A display that does not clear the terminal first is therefore caught.
  VirtualTerminal(int rows, int columns) { Resize(rows, columns); }

  // A terminal that changes size keeps what it can and shows rubbish elsewhere.
  void Resize(int rows, int columns) {
    std::vector<std::u32string> cells(rows, std::u32string(columns, U'#'));
    for (int r = 0; r < rows && r < rows_; ++r) {
      for (int c = 0; c < columns && c < columns_; ++c) cells[r][c] = cells_[r][c];
    }
    cells_ = std::move(cells);
    rows_ = rows;
    columns_ = columns;
    // Keeps the 1-based cursor inside the new size, since Put and the erase sequences index cells_
    // with it unchecked.
    row_ = std::min(row_, rows);
    column_ = std::min(column_, columns);
    pending_wrap_ = false;
  }

  // Each branch moves i past what it consumed, by at least one byte even after a failure, so the
  // loop ends. Nothing is carried over between calls: a sequence or character split over two calls
  // is a failure.
  void Feed(std::string_view bytes, TerminalEncoding encoding) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      // Must come before the control byte test, because ESC (0x1B) is itself below 0x20.
      if (byte == 0x1B) {
        i = Sequence(bytes, i);
      } else if (byte < 0x20 || byte == 0x7F) {
        ADD_FAILURE() << "control byte " << int{byte};
        ++i;
      } else if (encoding == TerminalEncoding::kCp866) {
        Put(Cp866ToUnicode(byte));
        ++i;
      } else {
        i = Utf8(bytes, i);
      }
    }
  }

  char32_t Cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return visible_; }
  int rows() const { return rows_; }
  int columns() const { return columns_; }

 private:
  // Takes i at the ESC and returns the index after the final byte. For "\x1b[1;16H" at i = 0, the
  // parameters are the four bytes from index 2, the final byte is at 6 and the result is 7.
  std::size_t Sequence(std::string_view bytes, std::size_t i) {
    std::size_t end = i + 1;
    if (end >= bytes.size() || bytes[end] != '[') {
      ADD_FAILURE() << "ESC not followed by [";
      return end;
    }
    ++end;
    const std::size_t params = end;
    while (end < bytes.size() &&
           (bytes[end] == '?' || bytes[end] == ';' || (bytes[end] >= '0' && bytes[end] <= '9'))) {
      ++end;
    }
    if (end >= bytes.size()) {
      ADD_FAILURE() << "sequence cut off";
      return end;
    }
    const std::string parameters(bytes.substr(params, end - params));
    const char final = bytes[end];
    if (final == 'H') {
      // Without parameters the cursor goes home to 1;1. With parameters both numbers are required,
      // so "5H" is a failure.
      int row = 1;
      int column = 1;
      if (!parameters.empty() && std::sscanf(parameters.c_str(), "%d;%d", &row, &column) != 2) {
        ADD_FAILURE() << "cursor position " << parameters;
      }
      if (row < 1 || row > rows_ || column < 1 || column > columns_) {
        ADD_FAILURE() << "cursor position outside the terminal: " << row << ";" << column;
      }
      // An outside position has been reported above; clamping only keeps the writes that follow
      // within cells_.
      row_ = std::clamp(row, 1, rows_);
      column_ = std::clamp(column, 1, columns_);
      pending_wrap_ = false;
    } else if (final == 'J' && parameters == "2") {
      // Erases every cell but leaves the cursor where it is.
      for (auto& line : cells_) line.assign(columns_, U' ');
    } else if (final == 'K' && parameters.empty()) {
      // Erases from the cursor's own cell to the end of the row. After a write to the last column,
      // column_ still points at that column, so an erase then would blank the character just
      // drawn.
      for (int c = column_; c <= columns_; ++c) cells_[row_ - 1][c - 1] = U' ';
    } else if ((final == 'h' || final == 'l') && parameters == "?25") {
      visible_ = final == 'h';
    } else {
      ADD_FAILURE() << "unexpected sequence ESC [ " << parameters << " " << final;
    }
    return end + 1;
  }

  // Checks a character by converting it to code page 866 and back and comparing the bytes. Four
  // bytes are the longest UTF-8 character; they may include the start of the next one, so only
  // cp866[0] is used. "А" (D0 90) becomes 0x80 and back, and its lead byte D0 gives the length 2.
  std::size_t Utf8(std::string_view bytes, std::size_t i) {
    const std::string cp866 = Utf8ToCp866(bytes.substr(i, 4));
    // Utf8ToCp866 gives one byte per character; find how long this one was.
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    std::string character;
    AppendUtf8(character, Cp866ToUnicode(static_cast<unsigned char>(cp866[0])));
    if (character != bytes.substr(i, length)) ADD_FAILURE() << "not a code page 866 character";
    Put(Cp866ToUnicode(static_cast<unsigned char>(cp866[0])));
    return i + length;
  }

  // After the last column the cursor stays there with a wrap pending, and the next character fails
  // unless the cursor was positioned first.
  void Put(char32_t character) {
    if (pending_wrap_) ADD_FAILURE() << "relies on the automatic wrap";
    cells_[row_ - 1][column_ - 1] = character;
    if (column_ < columns_) {
      ++column_;
    } else {
      pending_wrap_ = true;
    }
  }

  // Indexed from 0, while row_ and column_ count from 1 as the escape sequences do.
  std::vector<std::u32string> cells_;
  int rows_ = 0;
  int columns_ = 0;
  int row_ = 1;
  int column_ = 1;
  // Set by a write to the last column and cleared only by cursor positioning or a resize; the
  // erase sequences leave it set.
  bool pending_wrap_ = false;
  bool visible_ = true;
};

// Tests edit `screen`, the display writes the difference to `sink`, Deliver feeds the new bytes to
// `terminal`, and ExpectTerminalShowsScreen compares the terminal with the screen.
struct TerminalFixture : ::testing::Test {
  TerminalFixture() { Make(TerminalEncoding::kUtf8); }

  // Replaces the display but not the sink or the terminal. The callbacks read the fixture when
  // they are called, so a later ResizeTo reaches an existing display; take_resize also clears the
  // flag, so each resize is reported once.
  void Make(TerminalEncoding e) {
    encoding = e;
    display = std::make_unique<TerminalDisplay>(
        sink, encoding,
        TerminalDisplay::Terminal{.size = [this] { return size; },
                                  .take_resize = [this] { return std::exchange(resized, false); }});
  }

  // Sends what the display wrote since the last call to the terminal, and returns it.
  std::string Deliver() {
    // The sink keeps all output; `delivered` marks how much of it the terminal has seen.
    std::string fresh = sink.text.substr(delivered);
    delivered = sink.text.size();
    terminal.Feed(fresh, encoding);
    return fresh;
  }

  // Tests that look at the bytes call display->Update and Deliver themselves, since this drops
  // them.
  void Update() {
    display->Update(screen);
    Deliver();
  }

  // The terminal changes at once, but the display learns of it only at its next update, through
  // the flag and the new size.
  void ResizeTo(int rows, int columns) {
    size = {.rows = rows, .columns = columns};
    terminal.Resize(rows, columns);
    resized = true;
  }

  // The terminal shows the model, clipped to its size, with nothing beside it.
  void ExpectTerminalShowsScreen(const char* when) {
    // Walks the terminal's cells rather than the model's, so leftovers outside the model on a
    // larger terminal are found too.
    for (int row = 1; row <= terminal.rows(); ++row) {
      for (int column = 1; column <= terminal.columns(); ++column) {
        const char32_t expected = row <= kScreenRows && column <= kScreenColumns
                                      ? Cp866ToUnicode(screen.Cell(row, column))
                                      : U' ';
        if (terminal.Cell(row, column) != expected) {
          ADD_FAILURE() << when << ": cell " << row << "," << column << " shows U+" << std::hex
                        << static_cast<unsigned>(terminal.Cell(row, column)) << ", expected U+"
                        << static_cast<unsigned>(expected);
          // Stops at the first wrong cell; one shifted row could otherwise report up to 2000
          // failures at 80 by 25.
          return;
        }
      }
    }
    EXPECT_EQ(terminal.row(), std::min(screen.cursor_row(), terminal.rows())) << when;
    EXPECT_EQ(terminal.column(), std::min(screen.cursor_column(), terminal.columns())) << when;
    EXPECT_EQ(terminal.cursor_visible(), screen.cursor_visible()) << when;
  }

  StringSink sink;
  std::size_t delivered = 0;
  // Must match the initial size of `terminal` below.
  TerminalSize size{.rows = 25, .columns = 80};
  bool resized = false;
  TerminalEncoding encoding = TerminalEncoding::kUtf8;
  std::unique_ptr<TerminalDisplay> display;
  VirtualTerminal terminal{25, 80};
  Screen screen;
};

TEST_F(TerminalFixture, FirstUpdateClearsAndDrawsEverything) {
  screen.MoveCursor(3, 5);
  screen.Write(std::string_view("abc"));
  display->Update(screen);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(sink.text.rfind("\x1b[H\x1b[2J", 0), 0u);
  Deliver();
  ExpectTerminalShowsScreen("first update");
}

TEST_F(TerminalFixture, LaterUpdatesSendOnlyWhatChanged) {
  // These are 15 characters, so the cursor is left at column 16, the column in the sequence
  // expected below.
  screen.Write(Utf8ToCp866("Индукция (Тл)? "));
  Update();
  const std::size_t writes = sink.writes;
  display->Update(screen);
  EXPECT_EQ(sink.writes, writes) << "nothing changed, nothing sent";

  screen.Write('7');  // the cursor already stands there, and ends where the model's does
  display->Update(screen);
  EXPECT_EQ(Deliver(), "7");
  ExpectTerminalShowsScreen("after one character");

  // The terminal's cursor is at column 17 after the 7, so it has to be moved back to 16. The rest
  // of the row is blank, so an erase to the end of the line replaces the character and leaves the
  // cursor in place.
  screen.MoveBack();
  screen.Overwrite(kBlank);
  display->Update(screen);
  EXPECT_EQ(Deliver(), "\x1b[1;16H\x1b[K");
  ExpectTerminalShowsScreen("after a backspace");

  screen.SetCursorVisible(false);
  display->Update(screen);
  EXPECT_EQ(Deliver(), "\x1b[?25l");
}

TEST_F(TerminalFixture, EachUpdateIsOneWrite) {
  // Gets the full first drawing out of the way, so the loop measures later updates only.
  Update();
  for (int row = 1; row <= 30; ++row) {
    screen.Write("line " + std::to_string(row));
    screen.EndLine();  // scrolls from row 24 on: every row changes
    const std::size_t writes = sink.writes;
    display->Update(screen);
    EXPECT_EQ(sink.writes, writes + 1);
    Deliver();
  }
  ExpectTerminalShowsScreen("after scrolling");
}

TEST_F(TerminalFixture, Cp866TerminalsGetTheCellBytes) {
  // Done before the first update, while the sink is still empty and the terminal untouched.
  Make(TerminalEncoding::kCp866);
  screen.Write(std::string_view("\x80\xAF\xF0"));  // А п Ё
  display->Update(screen);
  EXPECT_NE(sink.text.find("\x80\xAF\xF0"), std::string::npos);
  Deliver();
  ExpectTerminalShowsScreen("code page 866");
}

TEST_F(TerminalFixture, Utf8TerminalsGetUtf8) {
  screen.Write(std::string_view("\x80\xAF\xF0"));
  display->Update(screen);
  // The same three cells now take two bytes each, and they must follow one another without a
  // cursor sequence between them.
  EXPECT_NE(sink.text.find("\u0410\u043F\u0401"), std::string::npos);
}

TEST_F(TerminalFixture, FinishShowsTheCursorWhereTheModelHasIt) {
  screen.Write(std::string_view("result"));
  screen.EndLine();
  screen.SetCursorVisible(false);
  Update();
  EXPECT_FALSE(terminal.cursor_visible());
  // The model still has the cursor hidden; Finish must show it all the same.
  display->Finish(screen);
  Deliver();
  EXPECT_TRUE(terminal.cursor_visible());
  EXPECT_EQ(terminal.row(), 2);
  EXPECT_EQ(terminal.column(), 1);
  EXPECT_EQ(terminal.Cell(1, 1), U'r');
}

TEST_F(TerminalFixture, RestoreShowsTheCursorOnlyIfItWasHidden) {
  Update();
  // Restore gets no screen, so it has to go by what the display itself last sent.
  display->Restore();
  EXPECT_EQ(Deliver(), "");
  screen.SetCursorVisible(false);
  Update();
  display->Restore();
  EXPECT_EQ(Deliver(), "\x1b[?25h");
  EXPECT_TRUE(terminal.cursor_visible());
}

TEST_F(TerminalFixture, ResizeRedrawsEverythingAndClipsToTheTerminal) {
  for (int row = 1; row <= 24; ++row) {
    // Each row has its own letter, 'B' to 'Y', so a row drawn in the wrong place is noticed, and
    // 78 columns are more than the 60 of the smaller terminal.
    screen.Write(std::string(78, static_cast<char>('A' + row)));
    screen.EndLine();
  }
  Update();
  ResizeTo(20, 60);
  // Lands in row 24, which a terminal of 20 rows does not show.
  screen.Write('x');
  display->Update(screen);
  EXPECT_EQ(sink.text.substr(delivered).rfind("\x1b[H\x1b[2J", 0), 0u);
  Deliver();
  ExpectTerminalShowsScreen("shrunk to 60 x 20");  // the cursor (row 24) is clipped to row 20

  ResizeTo(30, 100);
  display->Update(screen);  // nothing changed in the model, but the terminal needs it all
  Deliver();
  ExpectTerminalShowsScreen("grown to 100 x 30");
}

TEST_F(TerminalFixture, UnknownSizeCountsAs80By25) {
  // Only the reported size is 0; the terminal itself stays at 25 by 80. Drawing in the last cell
  // also checks that the display does not run into the wrap there.
  size = {.rows = 0, .columns = 0};
  screen.MoveCursor(25, 80);
  screen.Overwrite('z');
  Update();
  ExpectTerminalShowsScreen("unknown size");
}

TEST_F(TerminalFixture, RandomEditsAtEverySizeKeepTheTerminalInStep) {
  // The fixed seed makes a failing step repeatable. The numbers are reduced with % because the
  // results of the standard distributions differ between libraries.
  std::mt19937 random(866);
  // The model's own size, one row or one column less, one more of both, and clearly larger and
  // smaller terminals.
  const TerminalSize sizes[] = {{.rows = 25, .columns = 80},  {.rows = 24, .columns = 80},
                                {.rows = 30, .columns = 120}, {.rows = 20, .columns = 60},
                                {.rows = 25, .columns = 79},  {.rows = 26, .columns = 81}};
  // Counts on across the sizes: step 850 is edit 50 at the third size.
  int step = 0;
  for (const TerminalSize s : sizes) {
    ResizeTo(s.rows, s.columns);
    for (int i = 0; i < 400; ++i, ++step) {
      const int operations = 1 + static_cast<int>(random() % 6);
      for (int k = 0; k < operations; ++k) {
        switch (random() % 8) {
          case 0:
          case 1:
          case 2: {
            std::string text(random() % 40, ' ');
            for (char& c : text) {
              unsigned byte = 0x20 + random() % 0xE0;
              // 0x7F is the one value of 0x20 to 0xFF that Feed rejects as a control byte.
              if (byte == 0x7F) byte = 'x';
              c = static_cast<char>(byte);
            }
            screen.Write(text);
            break;
          }
          case 3:
            screen.EndLine();
            break;
          case 4:
            // A backspace: the cell is blanked only if the cursor could move back.
            if (screen.MoveBack()) screen.Overwrite(kBlank);
            break;
          case 5:
            screen.MoveCursor(1 + static_cast<int>(random() % kScreenRows),
                              1 + static_cast<int>(random() % kScreenColumns));
            break;
          case 6:
            screen.SetCursorVisible(random() % 2 == 0);
            break;
          case 7:
            // Clears in about one of 160 operations, so the screen has time to fill up and scroll.
            if (random() % 20 == 0) screen.Clear();
            break;
        }
      }
      Update();
      ExpectTerminalShowsScreen(("step " + std::to_string(step)).c_str());
      // Later steps build on the same terminal and would mostly repeat the first failure.
      if (HasFailure()) return;
    }
  }
}

TEST(TerminalEncoding, OnlyCodePage866LocalesGetTheCellBytes) {
  for (const char* codeset : {"IBM866", "CP866", "ibm866", "Cp866"}) {
    EXPECT_EQ(EncodingOfCodeset(codeset), TerminalEncoding::kCp866) << codeset;
  }
  // The whole name must match, so neither "IBM8660" nor "866" counts. Other code pages get UTF-8
  // as well.
  for (const char* codeset :
       {"UTF-8", "ANSI_X3.4-1968", "KOI8-R", "CP1251", "IBM8660", "", "866"}) {
    EXPECT_EQ(EncodingOfCodeset(codeset), TerminalEncoding::kUtf8) << codeset;
  }
}

// ---------------------------------------------------------------------------------------------
// The transcript display

TEST(TranscriptDisplay, RowsScrolledOffAreWrittenAtOnceAndTheRestAtFinish) {
  StringSink sink;
  TranscriptDisplay display(sink);
  Screen screen;
  // Rows that scroll off are no longer on the screen at the next Update, so the display must get
  // them through this observer.
  screen.SetScrollObserver([&](const Screen& s) { display.RowScrolledOff(s); });
  for (int row = 1; row <= 26; ++row) {
    // The trailing spaces are missing from the expected text: the transcript trims them.
    screen.Write("line " + std::to_string(row) + "   ");
    screen.EndLine();
    display.Update(screen);
  }
  EXPECT_EQ(sink.text, "line 1\nline 2\nline 3\n");
  screen.MoveCursor(10, 1);
  screen.Write(std::string(80, ' '));  // a blank row inside the text stays
  screen.MoveCursor(25, 1);
  screen.Write('!');  // row 25 is no part of the transcript
  display.Finish(screen);
  std::string expected = "line 1\nline 2\nline 3\n";
  for (int row = 4; row <= 26; ++row) {
    expected += row == 13 ? "" : "line " + std::to_string(row);
    expected += '\n';
  }
  EXPECT_EQ(sink.text, expected);
  EXPECT_EQ(sink.text.find('\x1b'), std::string::npos);
}

TEST(TranscriptDisplay, ABlankScreenWritesNothing) {
  StringSink sink;
  TranscriptDisplay display(sink);
  display.Finish(Screen{});
  // Counts writes rather than text, so even an empty write would fail.
  EXPECT_EQ(sink.writes, 0u);
}

}  // namespace
}  // namespace corefit::console
