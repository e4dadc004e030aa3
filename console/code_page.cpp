#include "console/code_page.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace corefit::console {
namespace {

// Code page 866, bytes 0x80 to 0xFF, sixteen to a row: the Russian alphabet around the
// box-drawing block, then the Ukrainian and Belarusian letters, a few signs and the no-break
// space. 0x00 to 0x7F are ASCII.
constexpr std::u16string_view kUpperHalf =
    u"АБВГДЕЖЗИЙКЛМНОП"        // 0x80
    u"РСТУФХЦЧШЩЪЫЬЭЮЯ"        // 0x90
    u"абвгдежзийклмноп"        // 0xA0
    u"░▒▓│┤╡╢╖╕╣║╗╝╜╛┐"        // 0xB0
    u"└┴┬├─┼╞╟╚╔╩╦╠═╬╧"        // 0xC0
    u"╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀"        // 0xD0
    u"рстуфхцчшщъыьэюя"        // 0xE0
    u"ЁёЄєЇїЎў°∙·√№¤■\u00A0";  // 0xF0
static_assert(kUpperHalf.size() == 128);

constexpr unsigned char kReplacement = '?';

std::optional<unsigned char> UnicodeToCp866(char32_t code_point) {
  if (code_point < 0x80) return static_cast<unsigned char>(code_point);
  const auto found = std::find(kUpperHalf.begin(), kUpperHalf.end(), code_point);
  if (found == kUpperHalf.end()) return std::nullopt;
  return static_cast<unsigned char>(0x80 + (found - kUpperHalf.begin()));
}

}  // namespace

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

}  // namespace corefit::console
