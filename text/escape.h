// Escaping and quoting text for the documents and messages the program writes.
#pragma once

#include <string>
#include <string_view>

namespace corefit::text {

// Text for an SVG or HTML document: the five markup characters become entities, control
// characters and invalid UTF-8 become U+FFFD, so any user text is safe in an element or an
// attribute and the document stays valid UTF-8.
std::string EscapeHtml(std::string_view text);

// `text` in double quotes for a message, cut to its first kShownValueLength characters (whole
// UTF-8 characters, a byte of an invalid sequence counting as one) with "..." when longer, so
// that a long bad value does not flood the message.
inline constexpr std::size_t kShownValueLength = 60;
std::string ShownValue(std::string_view text);

}  // namespace corefit::text
