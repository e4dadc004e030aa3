#include "fit/value_rules.h"

#include <charconv>
#include <cmath>

#include "text/escape.h"
#include "text/number_text.h"

namespace corefit {
namespace {

using text::ShownValue;

// The shortest decimal that reads back to `value`, for a value made in code.
std::string Shortest(Stored value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// A value read as zero from a text whose number has a digit other than 0 before its exponent:
// a number too small for single precision ("1e-50", "0.0000...1").
bool RoundsToZero(std::string_view text) {
  for (const char c : text) {
    if (c >= '1' && c <= '9') return true;
    if (c == '0' || c == '.' || c == '+' || c == '-' || IsBlank(c)) continue;
    break;  // the exponent, a unit or anything else ends the significand
  }
  return false;
}

}  // namespace

std::string_view TrimmedValue(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool WithoutUnit(std::string_view text) {
  const std::string_view value = TrimmedValue(text);
  return value.empty() || text::ParseNumberPrefix(value).length == value.size();
}

std::optional<std::string> BrokenRule(ValueRule rule, std::string_view what, Stored value,
                                      std::string_view text) {
  const std::string_view given = TrimmedValue(text);
  const std::string head =
      std::string(what) + " " + ShownValue(given.empty() ? Shortest(value) : given);
  if (std::isnan(value)) return head + " is not a number";
  if (std::isinf(value)) return head + " is too large for a single-precision value";

  if (rule == ValueRule::kTurns) {
    constexpr const char* kTurnsAre = ": the number of turns is a whole number, at least 1";
    if (value != std::floor(value)) return head + " is not a whole number" + kTurnsAre;
    if (value < 1) return head + (value < 0 ? " is negative" : " is zero") + kTurnsAre;
    return std::nullopt;
  }
  if (rule == ValueRule::kNotNegative) {
    if (value < 0) return head + " is negative: it must be zero or above";
    // A value written as not 0 is never read as 0 without a word.
    if (value == 0 && RoundsToZero(given)) {
      return head + " rounds to zero in single precision: write 0 for none";
    }
    return std::nullopt;
  }
  if (value < 0) return head + " is negative: it must be above zero";
  if (value == 0) {
    return head + (RoundsToZero(given) ? " rounds to zero in single precision" : " is zero") +
           ": it must be above zero";
  }
  if (rule == ValueRule::kInduction && Gt(value, kHighestInduction)) {
    const std::string in_tesla = Shortest(value);
    return head + (given == in_tesla ? "" : " (" + in_tesla + " T)") +
           " is above 3 T: no magnetic material saturates above about 2.5 T: were induction and "
           "field swapped?";
  }
  return std::nullopt;
}

}  // namespace corefit
