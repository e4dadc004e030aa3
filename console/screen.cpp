#include "console/screen.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <optional>

namespace corefit::console {
namespace {

// Code page 866, bytes 0x80 to 0xFF: the Russian alphabet around the box-drawing block, then
// the Ukrainian and Belarusian letters and a few signs. 0x00 to 0x7F are ASCII.
constexpr std::array<char16_t, 128> kUpperHalf = {
    // 0x80: А to Я
    u'\u0410',
    u'\u0411',
    u'\u0412',
    u'\u0413',
    u'\u0414',
    u'\u0415',
    u'\u0416',
    u'\u0417',
    u'\u0418',
    u'\u0419',
    u'\u041A',
    u'\u041B',
    u'\u041C',
    u'\u041D',
    u'\u041E',
    u'\u041F',
    u'\u0420',
    u'\u0421',
    u'\u0422',
    u'\u0423',
    u'\u0424',
    u'\u0425',
    u'\u0426',
    u'\u0427',
    u'\u0428',
    u'\u0429',
    u'\u042A',
    u'\u042B',
    u'\u042C',
    u'\u042D',
    u'\u042E',
    u'\u042F',
    // 0xA0: а to п
    u'\u0430',
    u'\u0431',
    u'\u0432',
    u'\u0433',
    u'\u0434',
    u'\u0435',
    u'\u0436',
    u'\u0437',
    u'\u0438',
    u'\u0439',
    u'\u043A',
    u'\u043B',
    u'\u043C',
    u'\u043D',
    u'\u043E',
    u'\u043F',
    // 0xB0: shades and box drawing
    u'\u2591',
    u'\u2592',
    u'\u2593',
    u'\u2502',
    u'\u2524',
    u'\u2561',
    u'\u2562',
    u'\u2556',
    u'\u2555',
    u'\u2563',
    u'\u2551',
    u'\u2557',
    u'\u255D',
    u'\u255C',
    u'\u255B',
    u'\u2510',
    u'\u2514',
    u'\u2534',
    u'\u252C',
    u'\u251C',
    u'\u2500',
    u'\u253C',
    u'\u255E',
    u'\u255F',
    u'\u255A',
    u'\u2554',
    u'\u2569',
    u'\u2566',
    u'\u2560',
    u'\u2550',
    u'\u256C',
    u'\u2567',
    u'\u2568',
    u'\u2564',
    u'\u2565',
    u'\u2559',
    u'\u2558',
    u'\u2552',
    u'\u2553',
    u'\u256B',
    u'\u256A',
    u'\u2518',
    u'\u250C',
    u'\u2588',
    u'\u2584',
    u'\u258C',
    u'\u2590',
    u'\u2580',
    // 0xE0: р to я
    u'\u0440',
    u'\u0441',
    u'\u0442',
    u'\u0443',
    u'\u0444',
    u'\u0445',
    u'\u0446',
    u'\u0447',
    u'\u0448',
    u'\u0449',
    u'\u044A',
    u'\u044B',
    u'\u044C',
    u'\u044D',
    u'\u044E',
    u'\u044F',
    // 0xF0: Ё ё Є є Ї ї Ў ў ° ∙ · √ № ¤ ■ and the no-break space
    u'\u0401',
    u'\u0451',
    u'\u0404',
    u'\u0454',
    u'\u0407',
    u'\u0457',
    u'\u040E',
    u'\u045E',
    u'\u00B0',
    u'\u2219',
    u'\u00B7',
    u'\u221A',
    u'\u2116',
    u'\u00A4',
    u'\u25A0',
    u'\u00A0',
};

constexpr unsigned char kReplacement = '?';

std::optional<unsigned char> UnicodeToCp866(char32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  const auto* found = std::find(kUpperHalf.begin(), kUpperHalf.end(), code_point);
  if (found == kUpperHalf.end()) return std::nullopt;
  return static_cast<unsigned char>(0x80 + (found - kUpperHalf.begin()));
}

// Decodes one UTF-8 character from the front of `text` and removes it. An invalid sequence
// (stray continuation byte, truncated or overlong form, surrogate, beyond U+10FFFF) yields
// std::nullopt and removes only its first byte.
std::optional<char32_t> TakeUtf8(std::string_view& text) {
  const auto lead = static_cast<unsigned char>(text.front());
  int length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    text.remove_prefix(1);
    return std::nullopt;
  }
  if (text.size() < static_cast<std::size_t>(length)) {
    text.remove_prefix(1);
    return std::nullopt;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      text.remove_prefix(1);
      return std::nullopt;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    text.remove_prefix(1);
    return std::nullopt;
  }
  text.remove_prefix(length);
  return code_point;
}

}  // namespace

char32_t Cp866ToUnicode(unsigned char byte) {
  return byte < 0x80 ? byte : kUpperHalf[byte - 0x80];
}

void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string Cp866ToUtf8(std::string_view cp866) {
  std::string out;
  out.reserve(cp866.size() * 2);
  for (const char byte : cp866) AppendUtf8(out, Cp866ToUnicode(static_cast<unsigned char>(byte)));
  return out;
}

std::string Utf8ToCp866(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::optional<char32_t> code_point = TakeUtf8(utf8);
    std::optional<unsigned char> byte;
    if (code_point && *code_point >= 0x20 && *code_point != 0x7F)
      byte = UnicodeToCp866(*code_point);
    out += static_cast<char>(byte.value_or(kReplacement));
  }
  return out;
}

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
  return {reinterpret_cast<const char*>(cells_.data()) + Index(row, 1), kScreenColumns};
}

std::string Screen::RowText(int row) const {
  std::string_view bytes = RowBytes(row);
  const std::size_t last = bytes.find_last_not_of(static_cast<char>(kBlank));
  return Cp866ToUtf8(last == std::string_view::npos ? std::string_view{}
                                                    : bytes.substr(0, last + 1));
}

bool Screen::RowBlank(int row) const {
  return RowBytes(row).find_first_not_of(static_cast<char>(kBlank)) == std::string_view::npos;
}

}  // namespace corefit::console
