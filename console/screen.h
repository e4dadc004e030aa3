// The text screen: 80 x 25 cells of code page 866 bytes and a cursor. Every cell holds one
// character, so columns count characters, not bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corefit::console {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenColumns = 80;
// Rows 1 to 24 scroll; row 25 never takes part.
inline constexpr int kScrollingRows = 24;

inline constexpr unsigned char kBlank = 0x20;

// The screen model. Rows and columns count from 1. Every change of a cell, of the cursor's
// position or of its visibility increments revision(), so the console can tell whether an
// operation changed anything worth showing.
class Screen {
 public:
  // Told, with the screen as it still is, that row 1 is about to scroll off.
  using ScrollObserver = std::function<void(const Screen&)>;

  Screen();

  void SetScrollObserver(ScrollObserver observer) { scroll_observer_ = std::move(observer); }

  // Every cell blank, cursor to row 1, column 1; the visibility does not change.
  void Clear();

  // Writes one byte at the cursor and advances; after column 80 the cursor goes to column 1
  // of the next row as with EndLine.
  void Write(unsigned char byte);
  void Write(std::string_view cp866);

  // Cursor to column 1 of the next row. On row 24 the text area scrolls instead: rows 2 to 24
  // move up, row 24 becomes blank, and the cursor stays on row 24. Row 25 never scrolls; from
  // row 25 (reachable only by MoveCursor) the text area scrolls the same way and the cursor
  // lands on row 24, back inside it.
  void EndLine();

  // Moves the cursor one position back: one column left, or from column 1 to column 80 of the
  // row above. Returns false, not moving, in row 1, column 1.
  bool MoveBack();

  // Writes `byte` at the cursor without moving it.
  void Overwrite(unsigned char byte);

  // Places the cursor; row 1 to 25, column 1 to 80 (the caller checks).
  void MoveCursor(int row, int column);
  void SetCursorVisible(bool visible);

  unsigned char Cell(int row, int column) const { return cells_[Index(row, column)]; }
  // The 80 code page 866 bytes of a row.
  std::string_view RowBytes(int row) const;
  // A row as UTF-8 without its trailing blanks.
  std::string RowText(int row) const;
  bool RowBlank(int row) const;

  int cursor_row() const { return cursor_row_; }
  int cursor_column() const { return cursor_column_; }
  bool cursor_visible() const { return cursor_visible_; }
  std::uint64_t revision() const { return revision_; }

 private:
  static int Index(int row, int column) { return (row - 1) * kScreenColumns + (column - 1); }
  void Scroll();

  std::array<unsigned char, kScreenRows * kScreenColumns> cells_;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
  bool cursor_visible_ = true;
  std::uint64_t revision_ = 0;
  ScrollObserver scroll_observer_;
};

}  // namespace corefit::console
