#include "console/code_page.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "text/utf8.h"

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

char32_t Cp866ToUnicode(unsigned char byte) {
  return byte < 0x80 ? byte : kUpperHalf[byte - 0x80];
}

std::string Cp866ToUtf8(std::string_view cp866) {
  std::string out;
  out.reserve(cp866.size() * 2);
  for (const char byte : cp866)
    text::AppendUtf8(out, Cp866ToUnicode(static_cast<unsigned char>(byte)));
  return out;
}

std::string Utf8ToCp866(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::optional<char32_t> code_point = text::TakeUtf8(utf8);
    std::optional<unsigned char> byte;
    if (code_point && *code_point >= 0x20 && *code_point != 0x7F)
      byte = UnicodeToCp866(*code_point);
    out += static_cast<char>(byte.value_or(kReplacement));
  }
  return out;
}

}  // namespace corefit::console
