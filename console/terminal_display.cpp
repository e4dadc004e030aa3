// Every escape sequence that the program writes (ESC is 0x1B, the numbers in decimal digits):
//
//   ESC [ H            cursor to the top-left corner    } together: the first Update and the
//   ESC [ 2 J          erase the whole display          } full redraw after a change of size
//   ESC [ r ; c H      cursor to row r, column c (from 1)
//   ESC [ K            erase from the cursor to the end of its line (a row that became shorter)
//   ESC [ ? 25 l       hide the cursor
//   ESC [ ? 25 h       show the cursor (also written when the program ends on a signal or an
//                      exception while the cursor is hidden)
//
// Nothing else: no colours or attributes (the terminal's default colours stand for the light grey
// on black of the model), no alternate screen, no scroll regions, no mode changes.
#include "console/terminal_display.h"

#include <algorithm>
#include <cctype>

#include "console/code_page.h"
#include "text/utf8.h"

namespace corefit::console {
namespace {

constexpr std::string_view kClear = "\x1b[H\x1b[2J";
constexpr std::string_view kEraseLineEnd = "\x1b[K";
constexpr std::string_view kHideCursor = "\x1b[?25l";

// Unchanged cells between two changed ones that are rewritten rather than jumped over: a
// cursor move costs about as many bytes.
constexpr int kMaxRewrittenGap = 4;

}  // namespace

TerminalEncoding EncodingOfCodeset(std::string_view codeset) {
  const auto same = [codeset](std::string_view name) {
    return std::equal(codeset.begin(), codeset.end(), name.begin(), name.end(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == b;
    });
  };
  return same("IBM866") || same("CP866") ? TerminalEncoding::kCp866 : TerminalEncoding::kUtf8;
}

TerminalDisplay::TerminalDisplay(ByteSink& out, TerminalEncoding encoding, Terminal terminal)
    : out_(out), encoding_(encoding), terminal_(std::move(terminal)) {
  drawn_.fill(kBlank);
}

void TerminalDisplay::Update(const Screen& screen) {
  Draw(screen, false);
}

void TerminalDisplay::Finish(const Screen& screen) {
  Draw(screen, true);
}

void TerminalDisplay::Restore() {
  if (visibility_ == Visibility::kHidden) {
    out_.Write(kShowCursorSequence);
    visibility_ = Visibility::kShown;
  }
}

void TerminalDisplay::Draw(const Screen& screen, bool finish) {
  buffer_.clear();
  if (terminal_.take_resize && terminal_.take_resize()) drawn_valid_ = false;
  if (!drawn_valid_) {
    size_ = terminal_.size ? terminal_.size() : TerminalSize{};
    if (size_.rows <= 0 || size_.columns <= 0)
      size_ = {.rows = kScreenRows, .columns = kScreenColumns};
    buffer_ += kClear;
    drawn_.fill(kBlank);
    drawn_valid_ = true;
    visibility_ = Visibility::kUnknown;
    terminal_row_ = 1;
    terminal_column_ = 1;
  }
  const int rows = std::min(kScreenRows, size_.rows);
  const int columns = std::min(kScreenColumns, size_.columns);
  for (int row = 1; row <= rows; ++row) DrawRow(screen, row, columns);

  MoveTo(std::min(screen.cursor_row(), rows), std::min(screen.cursor_column(), columns));
  const Visibility wanted =
      screen.cursor_visible() || finish ? Visibility::kShown : Visibility::kHidden;
  if (wanted != visibility_) {
    buffer_ += wanted == Visibility::kShown ? kShowCursorSequence : kHideCursor;
    visibility_ = wanted;
  }
  if (!buffer_.empty()) out_.Write(buffer_);
}

void TerminalDisplay::DrawRow(const Screen& screen, int row, int columns) {
  const std::string_view wanted = screen.RowBytes(row);
  unsigned char* const drawn = drawn_.data() + (row - 1) * kScreenColumns;
  // Columns from 1; index = column - 1.
  const auto last_non_blank = [columns](auto&& cell) {
    int last = columns;
    while (last >= 1 && cell(last) == kBlank) --last;
    return last;
  };
  const auto want = [&](int column) { return static_cast<unsigned char>(wanted[column - 1]); };
  const auto have = [&](int column) { return drawn[column - 1]; };
  const int wanted_end = last_non_blank(want);
  const int drawn_end = last_non_blank(have);

  for (int column = 1; column <= wanted_end;) {
    if (want(column) == have(column)) {
      ++column;
      continue;
    }
    // A run from `column` to `last_changed`, taking in short gaps of unchanged cells.
    int last_changed = column;
    for (int next = column + 1; next <= wanted_end && next - last_changed <= kMaxRewrittenGap + 1;
         ++next) {
      if (want(next) != have(next)) last_changed = next;
    }
    MoveTo(row, column);
    for (int c = column; c <= last_changed; ++c) {
      AppendCell(want(c));
      drawn[c - 1] = want(c);
    }
    // After the terminal's last column the cursor waits to wrap: its position is not known.
    terminal_column_ = last_changed < size_.columns ? last_changed + 1 : 0;
    if (terminal_column_ == 0) terminal_row_ = 0;
    column = last_changed + 1;
  }
  if (drawn_end > wanted_end) {
    // The row became shorter: erase from its first cell that still shows something.
    int erase_from = wanted_end + 1;
    while (have(erase_from) == kBlank) ++erase_from;
    MoveTo(row, erase_from);
    buffer_ += kEraseLineEnd;
    std::fill(drawn + erase_from - 1, drawn + columns, kBlank);
  }
}

void TerminalDisplay::MoveTo(int row, int column) {
  if (row == terminal_row_ && column == terminal_column_) return;
  buffer_ += "\x1b[";
  buffer_ += std::to_string(row);
  buffer_ += ';';
  buffer_ += std::to_string(column);
  buffer_ += 'H';
  terminal_row_ = row;
  terminal_column_ = column;
}

void TerminalDisplay::AppendCell(unsigned char byte) {
  // Cells never hold control characters; should one appear, it must not reach the terminal.
  if (byte < 0x20 || byte == 0x7F) byte = '?';
  if (encoding_ == TerminalEncoding::kCp866) {
    buffer_ += static_cast<char>(byte);
  } else {
    text::AppendUtf8(buffer_, Cp866ToUnicode(byte));
  }
}

}  // namespace corefit::console
