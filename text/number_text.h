// The text form of numbers: how a stored real is printed and how a typed line becomes a number.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "numeric/numeric.h"

namespace corefit::text {

// A sign position ("-" or a blank), 16 significant digits of the exact stored value with
// trailing zeros removed, no zero before the point, scientific notation ("E-002") below 0.1
// and from 1e16 on, and one trailing blank: 0.1f gives " .1000000014901161 ". At most 24
// characters. An infinity or NaN has no text form: std::nullopt.
std::optional<std::string> FormatNumber(Stored value);

// The leading number of a typed line as an extended real: decimal with an optional E or D
// exponent, or &H / &O / &Q / &B / & radix forms read as signed 16-bit values. Never fails:
// text without a number, and the out-of-range cases, give 0.
Extended ParseNumber(std::string_view text);

// The leading number of a text as ParseNumber reads it, and how many characters it took,
// leading blanks included. `length` is 0 exactly when ParseNumber finds no number or an
// out-of-range one and gives 0; then `value` is 0 too.
struct NumberPrefix {
  Extended value = 0;
  std::size_t length = 0;
};
NumberPrefix ParseNumberPrefix(std::string_view text);

// The leading number of a command-line or catalogue text. Where the dialogue's reader takes the
// text (ParseNumberPrefix with a non-zero length), `value` is exactly its value, so the stored
// value stays what the dialogue stores. Where it does not but the text is a decimal of the same
// form with more digits or a wider exponent ("0.000123456789012345", 21 significant digits,
// "1e-400"), the whole text is read and rounded correctly: `value` to the extended format and
// `single` once to a stored real, with ±infinity beyond the format and ±0 below it. `nonzero`
// tells a text whose digits are not all zeros, so that a value that rounds to 0 is told from a
// written 0.
struct NumberReading {
  std::size_t length = 0;  // characters read, leading blanks included; 0: no number
  Extended value = 0;
  std::optional<Stored> single;  // set only for a text the dialogue's reader does not take
  bool nonzero = false;
};
NumberReading ReadNumberPrefix(std::string_view text);

// The shortest decimal text from which ParseNumber and one Store give back exactly `value`,
// sign of zero included: plain digits from 1e-4 up to 1e16 ("0.3", "100000", "0.09148971"),
// the exponent form outside ("1e-07", "3.4028235e+38"). An infinity or NaN gives "inf", "-inf"
// or "nan", which do not read back.
std::string ShortestNumber(Stored value);

}  // namespace corefit::text
