// Code page 866: the program's texts are UTF-8 literals, the screen's cells code page 866 bytes,
// one per character; these convert between the two.
#pragma once

#include <string>
#include <string_view>

namespace corefit::console {

// The Unicode character of a code page 866 byte (0x00 to 0x7F are ASCII).
char32_t Cp866ToUnicode(unsigned char byte);

// Code page 866 text as UTF-8.
std::string Cp866ToUtf8(std::string_view cp866);

// UTF-8 text as code page 866, one byte per character. Characters that code page 866 lacks,
// control characters (which have no place in a cell) and each byte of an invalid UTF-8
// sequence become "?".
std::string Utf8ToCp866(std::string_view utf8);

}  // namespace corefit::console
