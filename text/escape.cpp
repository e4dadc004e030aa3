/*
 * Rewrites untrusted text for HTML, terminal lines, CSV cells and quoted messages. The first three
 * walk the input one character at a time: TakeUtf8 shortens the view it is given, which is what
 * ends each loop, and an empty result marks bytes that do not decode. They share one escape for
 * characters that reorder text or end a line, but treat undecodable bytes differently. The message
 * form counts bytes itself and escapes nothing.
 */
#include "text/escape.h"

#include <optional>

#include "text/utf8.h"

namespace corefit::text {
namespace {

// Writes exactly `digits` hex digits, highest first, padding with zeros and dropping higher bits:
// 0x1b with 2 digits uses shifts 4 and 0 and gives "1b".
void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 0xF];
}

// The escape a character that reorders text or ends a line gets in every output: "\u202e".
void AppendReordering(std::string& out, char32_t cp) {
  AppendHex(out, "\\u", static_cast<unsigned>(cp), 4);
}

}  // namespace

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
        // Tab and line feed are exempt from the control replacement below.
        if (ReordersOrEndsLines(cp)) {
          AppendReordering(out, cp);
        } else if ((cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F ||
                   (cp >= 0x80 && cp < 0xA0)) {
          AppendUtf8(out, 0xFFFD);
        } else {
          AppendUtf8(out, cp);
        }
    }
  }
  return out;
}

std::string Visible(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::string_view before = text;
    const std::optional<char32_t> decoded = TakeUtf8(text);
    if (!decoded) {
      AppendHex(out, "\\x", static_cast<unsigned char>(before.front()), 2);
      continue;
    }
    const char32_t cp = *decoded;
    if (cp < 0x20 || cp == 0x7F) {
      AppendHex(out, "\\x", static_cast<unsigned>(cp), 2);
    } else if (cp >= 0x80 && cp < 0xA0) {
      AppendHex(out, "\\u", static_cast<unsigned>(cp), 4);
    } else if (ReordersOrEndsLines(cp)) {
      AppendReordering(out, cp);
    } else {
      // The drop in size is the length of the character just taken, so its original bytes are
      // copied: 10 bytes before and 7 after copies 3.
      out.append(before.substr(0, before.size() - text.size()));
    }
  }
  return out;
}

std::string CsvText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  // The empty test must come first, since front() needs a character.
  if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
    out += '\'';
  }
  while (!text.empty()) {
    const std::string_view before = text;
    const std::optional<char32_t> decoded = TakeUtf8(text);
    if (decoded && ReordersOrEndsLines(*decoded)) {
      AppendReordering(out, *decoded);
    } else {
      // Undecodable bytes also land here and are copied unchanged.
      out.append(before.substr(0, before.size() - text.size()));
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
    // The cut comes at the start of character 61, before it is added, so a text of exactly 60 gets
    // no dots.
    if (starts_character && ++characters > kShownValueLength) return shown + "...\"";
    shown += text[i];
  }
  return shown + "\"";
}

}  // namespace corefit::text
