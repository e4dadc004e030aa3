/*
 * Encodes, checks and cuts UTF-8 text, with TakeUtf8 as the one decoder behind the checks and
 * cuts. It shortens the caller's view by at least one byte per call, valid or not, which is what
 * ends the loops that run until the view is empty. PrintableLine and PrintableColumns share one
 * cutting loop and differ only in the width they give a character.
 */
#include "text/utf8.h"

namespace corefit::text {

// The value alone picks the length, so the caller must pass a valid scalar value. U+20AC falls in
// the three-byte branch and becomes E2 82 AC.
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

std::optional<char32_t> TakeUtf8(std::string_view& text) {
  // Plain char may be signed; without the cast a byte such as 0xE2 could be negative and pass the
  // ASCII test below.
  const auto lead = static_cast<unsigned char>(text.front());
  int length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    // `minimum` is the smallest code point that needs this length; the check after the loop uses
    // it to refuse overlong forms.
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    text.remove_prefix(1);
    return std::nullopt;
  }
  // Checked before the loop so that it never reads past the end of the view.
  if (text.size() < static_cast<std::size_t>(length)) {
    text.remove_prefix(1);
    return std::nullopt;
  }
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      // Dropping only the lead byte lets decoding resume at the next one: in E2 41 the 'A' is
      // still read.
      text.remove_prefix(1);
      return std::nullopt;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // These need the whole code point: C0 AF decodes to 0x2F, below 0x80, and F4 90 80 80 to
  // 0x110000, both refused.
  if (code_point < minimum || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    text.remove_prefix(1);
    return std::nullopt;
  }
  text.remove_prefix(length);
  return code_point;
}

bool IsUtf8(std::string_view text) {
  while (!text.empty()) {
    // Tests whether there is a character, not its value, so U+0000 passes.
    if (!TakeUtf8(text)) return false;
  }
  return true;
}

std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes) {
  std::string_view rest = text;
  std::size_t kept = 0;
  while (!rest.empty()) {
    // The result is not needed: an invalid byte moves the view on by one and counts as a unit.
    TakeUtf8(rest);
    // The offset just past the character taken. For 'a' and a three-byte character with a limit of
    // 3, the ends are 1 and 4, so 1 byte is kept.
    const std::size_t end = text.size() - rest.size();
    if (end > max_bytes) break;
    kept = end;
  }
  return text.substr(0, kept);
}

namespace {

// The ranges of characters that a terminal shows two columns wide.
bool IsWide(char32_t c) {
  static constexpr struct {
    char32_t first, last;
  } kWide[] = {{0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},  {0x3400, 0x4DBF},
               {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},  {0xF900, 0xFAFF},
               {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},  {0x1F300, 0x1F64F},
               {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD}};
  // Both bounds are inclusive. What lies outside the table counts as one column, combining marks
  // included.
  for (const auto& range : kWide) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool IsLineControl(char32_t c) {
  return IsControl(c) || ReordersOrEndsLines(c);
}

// The front of `text` of at most `max_width`, each character as wide as `width` makes it.
template <class Shown, class Width>
std::string Printable(std::string_view text, std::size_t max_width, Shown shown, Width width) {
  std::string line;
  std::size_t used = 0;
  while (!text.empty()) {
    const std::optional<char32_t> c = TakeUtf8(text);
    const bool visible = c && shown(*c);
    // The '?' that replaces a character is one column wide, whatever it stands for.
    const std::size_t w = visible ? width(*c) : 1;
    // Stops at the first character that does not fit, even if a narrower one follows: two wide
    // characters in 3 columns give one, and a column stays free.
    if (used + w > max_width) break;
    used += w;
    if (visible) {
      AppendUtf8(line, *c);
    } else {
      line += '?';
    }
  }
  return line;
}

}  // namespace

bool ReordersOrEndsLines(char32_t c) {
  // The characters that reorder text or end a line. To add one, add its range here: every
  // output that shows user text takes it from this table.
  static constexpr struct {
    char32_t first, last;
  } kReordering[] = {
      {0x061C, 0x061C},  // ARABIC LETTER MARK
      {0x200E, 0x200F},  // LEFT-TO-RIGHT and RIGHT-TO-LEFT MARK
      {0x2028, 0x2029},  // LINE and PARAGRAPH SEPARATOR
      {0x202A, 0x202E},  // embeddings, POP DIRECTIONAL FORMATTING, overrides
      {0x2066, 0x2069},  // isolates and POP DIRECTIONAL ISOLATE
  };
  for (const auto& range : kReordering) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

std::string PrintableLine(std::string_view text, std::size_t max_characters) {
  return Printable(
      text, max_characters, [](char32_t c) { return !IsLineControl(c); },
      [](char32_t) { return std::size_t{1}; });
}

std::string PrintableColumns(std::string_view text, std::size_t max_columns) {
  return Printable(
      text, max_columns, [](char32_t c) { return !IsLineControl(c); },
      [](char32_t c) { return IsWide(c) ? std::size_t{2} : std::size_t{1}; });
}

}  // namespace corefit::text
