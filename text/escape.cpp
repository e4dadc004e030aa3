#include "text/escape.h"

#include <optional>

#include "text/utf8.h"

namespace corefit::text {

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::optional<char32_t> decoded = TakeUtf8(text);
    if (!decoded) {
      AppendUtf8(out, 0xFFFD);
      continue;
    }
    const char32_t cp = *decoded;
    switch (cp) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
          AppendUtf8(out, 0xFFFD);
        } else {
          AppendUtf8(out, cp);
        }
    }
  }
  return out;
}

std::string ShownValue(std::string_view text) {
  std::string shown = "\"";
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte 10xxxxxx continues the character before it.
    const bool starts_character = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (starts_character && ++characters > kShownValueLength) return shown + "...\"";
    shown += text[i];
  }
  return shown + "\"";
}

}  // namespace corefit::text
