/*
 * Holds the cells row by row in one array, with the cursor marking where the next byte lands.
 * Write wraps through EndLine, which scrolls when needed, so a full row and an explicit line end
 * behave alike. Scroll leaves the cursor and the revision to EndLine.
 */
#include "console/screen.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "console/code_page.h"

namespace corefit::console {

Screen::Screen() {
  cells_.fill(kBlank);
}

void Screen::Clear() {
  cells_.fill(kBlank);
  cursor_row_ = 1;
  cursor_column_ = 1;
  ++revision_;
}

void Screen::Write(unsigned char byte) {
  cells_[Index(cursor_row_, cursor_column_)] = byte;
  ++revision_;
  if (cursor_column_ < kScreenColumns) {
    ++cursor_column_;
  } else {
    // The wrap happens at once, so text ending in column 80 followed by EndLine leaves an empty
    // row.
    EndLine();
  }
}

void Screen::Write(std::string_view cp866) {
  for (const char byte : cp866) Write(static_cast<unsigned char>(byte));
}

void Screen::EndLine() {
  if (cursor_row_ >= kScrollingRows) {
    Scroll();
    cursor_row_ = kScrollingRows;
  } else {
    ++cursor_row_;
  }
  cursor_column_ = 1;
  ++revision_;
}

void Screen::Scroll() {
  if (scroll_observer_) scroll_observer_(*this);
  auto* text_area = cells_.data();
  // The ranges overlap, hence memmove. 23 * 80 = 1840 bytes move up, the fill blanks 1840 to 1919,
  // and row 25, from 1920 on, is untouched.
  std::memmove(text_area, text_area + kScreenColumns, (kScrollingRows - 1) * kScreenColumns);
  std::fill_n(text_area + (kScrollingRows - 1) * kScreenColumns, kScreenColumns, kBlank);
}

bool Screen::MoveBack() {
  if (cursor_column_ > 1) {
    --cursor_column_;
  } else if (cursor_row_ > 1) {
    --cursor_row_;
    cursor_column_ = kScreenColumns;
  } else {
    return false;
  }
  ++revision_;
  return true;
}

void Screen::Overwrite(unsigned char byte) {
  cells_[Index(cursor_row_, cursor_column_)] = byte;
  ++revision_;
}

void Screen::MoveCursor(int row, int column) {
  assert(row >= 1 && row <= kScreenRows && column >= 1 && column <= kScreenColumns);
  // An unchanged position keeps the revision, so no update follows.
  if (row == cursor_row_ && column == cursor_column_) return;
  cursor_row_ = row;
  cursor_column_ = column;
  ++revision_;
}

void Screen::SetCursorVisible(bool visible) {
  if (visible == cursor_visible_) return;
  cursor_visible_ = visible;
  ++revision_;
}

std::string_view Screen::RowBytes(int row) const {
  // A view into cells_, not a copy: later changes show through it.
  return {reinterpret_cast<const char*>(cells_.data()) + Index(row, 1), kScreenColumns};
}

std::string Screen::RowText(int row) const {
  std::string_view bytes = RowBytes(row);
  // For "AB" and 78 blanks, last is 1 and two bytes are kept.
  const std::size_t last = bytes.find_last_not_of(static_cast<char>(kBlank));
  return Cp866ToUtf8(last == std::string_view::npos ? std::string_view{}
                                                    : bytes.substr(0, last + 1));
}

bool Screen::RowBlank(int row) const {
  return RowBytes(row).find_first_not_of(static_cast<char>(kBlank)) == std::string_view::npos;
}

}  // namespace corefit::console
