// The values no datasheet holds: the rule each entered value obeys, and the reason a value
// breaks it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/model.h"

namespace corefit {

// What an entered value must be, as stored in SI units.
enum class ValueRule {
  kPositive,     // above zero: a field, a loss, a frequency, an area, a path length
  kInduction,    // above zero and at most kHighestInduction
  kNotNegative,  // zero or above: a gap length
  kTurns,        // a whole number, at least 1
};

// No magnetic material saturates above about 2.5 T; an induction above this is a slip (most
// often induction and field swapped).
inline constexpr Stored kHighestInduction = 3;  // T

// Why a value breaks `rule`, or std::nullopt when it keeps it. `what` names the value ("the knee
// induction"), `text` is the text it was read from (shown as given, cut when long; may be empty
// for a value made in code, which is then shown as stored). The reason says what is wrong and
// what the value must be:
//   "the frequency \"-100\" is negative: it must be above zero"
//   "the knee induction \"1e-50\" rounds to zero in single precision: it must be above zero"
std::optional<std::string> BrokenRule(ValueRule rule, std::string_view what, Stored value,
                                      std::string_view text);

// Whether a value's text is a bare number, without a unit ("52", " 5.7 ", "1e-2"); a value made
// in code (empty text) has none either.
bool WithoutUnit(std::string_view text);

// `text` without the blanks and tabs around it.
std::string_view TrimmedValue(std::string_view text);

}  // namespace corefit
