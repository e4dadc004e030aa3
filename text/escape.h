// Escaping and quoting text for the documents and messages the program writes.
#pragma once

#include <string>
#include <string_view>

namespace corefit::text {

// Text for an SVG or HTML document: the five markup characters become entities, control
// characters and invalid UTF-8 become U+FFFD, and the characters that reorder text or end a line
// (ReordersOrEndsLines in utf8.h) the visible "\u202e" of the text output, so any user text is
// safe in an element or an attribute, cannot make the page read backwards, and the document
// stays valid UTF-8.
std::string EscapeHtml(std::string_view text);

// Text from a file or the command line as it may be shown on a terminal or in a line of text
// output: every control character made visible, so that no such text can move the cursor, change
// colours, send a terminal command or forge a line of output. C0 controls (line ends and tabs
// included) and DEL become "\x1b" and the like, C1 controls (U+0080 to U+009F) "\u009b", the
// characters that reorder text or end a line in Unicode (ReordersOrEndsLines in utf8.h) "\u202e",
// and each byte of an invalid UTF-8 sequence "\xff". Everything else, the backslash included,
// stays as it is.
std::string Visible(std::string_view text);

// A text field of CSV output as a spreadsheet will not take it for a formula: a leading
// apostrophe before a text that starts with =, +, -, @, a tab or a carriage return. The
// characters that reorder text or end a line become "\u202e" as in the text output, so that a
// spreadsheet cell cannot read backwards; the rest stays as it is (the CSV writer quotes it).
std::string CsvText(std::string_view text);

// `text` in double quotes for a message, cut to its first kShownValueLength characters (whole
// UTF-8 characters, a byte of an invalid sequence counting as one) with "..." when longer, so
// that a long bad value does not flood the message.
inline constexpr std::size_t kShownValueLength = 60;
std::string ShownValue(std::string_view text);

}  // namespace corefit::text
