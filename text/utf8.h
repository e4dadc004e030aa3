// UTF-8: encoding and decoding one character, checking a whole text, cutting it between
// characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corefit::text {

// Appends the UTF-8 form of a Unicode scalar value.
void AppendUtf8(std::string& out, char32_t code_point);

// Decodes one UTF-8 character from the front of `text` and removes it. An invalid sequence
// (stray continuation byte, truncated or overlong form, surrogate, beyond U+10FFFF) yields
// std::nullopt and removes only its first byte. `text` must not be empty.
std::optional<char32_t> TakeUtf8(std::string_view& text);

// Whether all of `text` is well-formed UTF-8 (by TakeUtf8's rules).
bool IsUtf8(std::string_view text);

// The longest front part of `text` of at most `max_bytes` bytes that does not end inside a
// well-formed character: a character that would not fit whole is left out. A byte of an invalid
// sequence counts as one character of its own.
std::string_view Utf8Prefix(std::string_view text, std::size_t max_bytes);

// Whether `c` reorders the text around it or ends a line in Unicode: the bidirectional marks
// (U+061C, U+200E, U+200F), embeddings and overrides (U+202A to U+202E) and isolates (U+2066 to
// U+2069), and the line and paragraph separators (U+2028, U+2029). Every output that shows text
// from a file or the command line (terminal, text, HTML, CSV) treats these alike, so that no such
// text can make what follows it read backwards or forge a line.
bool ReordersOrEndsLines(char32_t c);

// At most the first `max_characters` characters of `text` for one line on a terminal: a control
// character (U+0000 to U+001F, U+007F to U+009F), a character that reorders text or ends a line
// (ReordersOrEndsLines) or a byte of an invalid sequence becomes '?', and no character is cut.
std::string PrintableLine(std::string_view text, std::size_t max_characters);

// The same cut by the columns a terminal gives the characters: the front of `text` that takes
// at most `max_columns` columns, where a wide character (East Asian wide and fullwidth forms,
// most emoji) takes two and any other one; the characters that reorder text or end a line
// (ReordersOrEndsLines) become '?' as well.
std::string PrintableColumns(std::string_view text, std::size_t max_columns);

}  // namespace corefit::text
