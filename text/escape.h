// Escaping text for the documents the program writes.
#pragma once

#include <string>
#include <string_view>

namespace corefit::text {

// Text for an SVG or HTML document: the five markup characters become entities, control
// characters and invalid UTF-8 become U+FFFD, so any user text is safe in an element or an
// attribute and the document stays valid UTF-8.
std::string EscapeHtml(std::string_view text);

}  // namespace corefit::text
