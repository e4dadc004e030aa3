#include "text/number_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>

namespace corefit::text {
namespace {

// ---------------------------------------------------------------------------------------------
// Printing

// The widest whole number that is printed with all its digits and no point.
constexpr double kWholeLimit = 1e16;  // exactly representable in double

// Appends `digits` without the zeros at its end, and without the point when no digit is left
// after it. `digits` always holds a point.
void AppendTrimmed(std::string& text, std::string_view digits) {
  const std::size_t last = digits.find_last_not_of('0');
  std::size_t length = last + 1;
  if (digits[last] == '.') length = last;
  text.append(digits.substr(0, length));
}

// ---------------------------------------------------------------------------------------------
// Reading

// A power of ten rounded to the extended format: significand * 2^exponent.
struct BinaryPower {
  std::uint64_t significand = 0;
  int exponent = 0;
};

constexpr int kMaxDecimalPower = 306;

// 10^0 .. 10^306, each rounded once to a 64-bit significand, nearest, ties to even. They are
// derived from the exact integers 10^n at compile time, so every power is the correctly
// rounded extended value: exact up to 10^27 (5^27 < 2^64), and within half a unit in the last
// place beyond. The math library's powl is not used: glibc's is one unit off for some of these
// powers (10^43, for one).
consteval std::array<BinaryPower, kMaxDecimalPower + 1> MakeDecimalPowers() {
  // 10^306 < 2^1017: 32 limbs of 32 bits hold every power.
  constexpr int kLimbs = 32;
  std::array<std::uint32_t, kLimbs> limb{};
  limb[0] = 1;
  std::array<BinaryPower, kMaxDecimalPower + 1> table{};
  const auto bit = [&limb](int i) { return (limb[i / 32] >> (i % 32)) & 1U; };
  for (int n = 0; n <= kMaxDecimalPower; ++n) {
    if (n > 0) {
      std::uint64_t carry = 0;
      for (auto& word : limb) {
        const std::uint64_t product = std::uint64_t{word} * 10 + carry;
        word = static_cast<std::uint32_t>(product);
        carry = product >> 32;
      }
    }
    int top = kLimbs - 1;
    while (limb[top] == 0) --top;
    const int width = top * 32 + std::bit_width(limb[top]);
    const int shift = width > 64 ? width - 64 : 0;
    std::uint64_t significand = 0;
    for (int i = width - 1; i >= shift; --i) significand = (significand << 1) | bit(i);
    int exponent = shift;
    if (shift > 0) {
      const bool half = bit(shift - 1) != 0;
      bool below_half = false;
      for (int i = 0; i < shift - 1; ++i) below_half = below_half || bit(i) != 0;
      if (half && (below_half || (significand & 1) != 0)) {
        ++significand;
        if (significand == 0) {  // carried out of the 64 bits
          significand = std::uint64_t{1} << 63;
          ++exponent;
        }
      }
    }
    table[n] = {.significand = significand, .exponent = exponent};
  }
  return table;
}

constexpr std::array<BinaryPower, kMaxDecimalPower + 1> kDecimalPowers = MakeDecimalPowers();

Extended DecimalPower(int n) {
  const BinaryPower& power = kDecimalPowers[n];
  return std::ldexp(static_cast<Extended>(power.significand), power.exponent);
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The radix forms after the "&": an unsigned 16-bit number read as a signed 16-bit value.
// `length` counts the characters read after the "&", 0 when there is no number.
NumberPrefix ParseRadix(std::string_view text) {
  if (text.empty()) return {};
  unsigned base = 8;
  std::size_t i = 1;
  switch (text[0]) {
    case 'H':
    case 'h':
      base = 16;
      break;
    case 'O':
    case 'o':
    case 'Q':
    case 'q':
      base = 8;
      break;
    case 'B':
    case 'b':
      base = 2;
      break;
    default:
      if (text[0] < '0' || text[0] > '7') return {};
      i = 0;  // "&" directly followed by octal digits
      break;
  }
  std::uint32_t value = 0;
  bool any_digit = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 16;
    if (IsDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    }
    if (digit >= base) break;
    value = value * base + digit;
    if (value > 0xFFFF) return {};
    any_digit = true;
  }
  if (!any_digit) return {};
  return {static_cast<Extended>(static_cast<std::int16_t>(static_cast<std::uint16_t>(value))), i};
}

constexpr int kMaxMantissaDigits = 18;  // 10^18 - 1 < 2^63: D is exact in the extended format
constexpr int kMaxExponentDigitsValue = 324;

// The decimal form: [sign] digits [. digits] [E|D [sign] digits].
NumberPrefix ParseDecimal(std::string_view text) {
  std::size_t i = 0;
  const auto at = [&text](std::size_t j) { return j < text.size() ? text[j] : '\0'; };

  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    ++i;
  }
  std::uint64_t mantissa = 0;
  int digits = 0;  // counts stop one past the limit, which is enough to reject
  int fraction_digits = 0;
  const auto read_digits = [&](bool after_point) {
    for (; IsDigit(at(i)); ++i) {
      if (digits <= kMaxMantissaDigits) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(at(i) - '0');
        ++digits;
        if (after_point) ++fraction_digits;
      }
    }
  };
  read_digits(false);
  if (at(i) == '.') {
    ++i;
    read_digits(true);
  }
  if (digits == 0 || digits > kMaxMantissaDigits) return {};

  int exponent = 0;
  const char letter = at(i);
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    ++i;
    bool negative_exponent = false;
    if (at(i) == '+' || at(i) == '-') {
      negative_exponent = at(i) == '-';
      ++i;
    }
    if (!IsDigit(at(i))) return {};
    for (; IsDigit(at(i)); ++i) {
      exponent = exponent * 10 + (at(i) - '0');
      if (exponent > kMaxExponentDigitsValue) return {};
    }
    if (negative_exponent) exponent = -exponent;
  }

  const int k = exponent - fraction_digits;
  if (k < -kMaxDecimalPower || k > kMaxDecimalPower) return {};
  // One rounding: D is exact, so D * 10^k or D / 10^-k is a single extended operation.
  const Extended d = static_cast<Extended>(mantissa);
  const Extended magnitude = k >= 0 ? d * DecimalPower(k) : d / DecimalPower(-k);
  return {negative ? -magnitude : magnitude, i};
}

}  // namespace

// The 16 digits are those of the exact stored value, rounded once to nearest with ties to
// even. The float widens to double without loss, and std::to_chars with a precision rounds the
// exact binary value, so no digit is formed from a scaled, already rounded intermediate. This
// is a deliberate choice: a scale-and-round method would now and then differ by one unit in the
// 16th digit of the scientific form, and those differences are not reproduced.
std::optional<std::string> FormatNumber(Stored value) {
  if (!std::isfinite(value)) return std::nullopt;
  if (value == 0) return std::string(" 0 ");

  std::string text(1, std::signbit(value) ? '-' : ' ');
  const double magnitude = std::fabs(static_cast<double>(value));
  char buffer[32];

  if (magnitude < kWholeLimit && magnitude == std::trunc(magnitude)) {
    const auto whole = static_cast<std::uint64_t>(magnitude);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, whole);
    text.append(buffer, result.ptr);
    text += ' ';
    return text;
  }

  // "d.ddddddddddddddde[+-]xx": 16 significant digits and the decimal exponent.
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific, 15);
  const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e_at = scientific.find('e');
  int exponent = 0;
  for (std::size_t i = e_at + 2; i < scientific.size(); ++i) {
    exponent = exponent * 10 + (scientific[i] - '0');
  }
  if (scientific[e_at + 1] == '-') exponent = -exponent;

  std::array<char, 16> digits{};
  digits[0] = scientific[0];
  for (std::size_t i = 1; i < digits.size(); ++i) digits[i] = scientific[i + 1];
  const std::string_view all(digits.data(), digits.size());

  if (exponent >= -1 && exponent <= 15) {
    const auto integer_digits = static_cast<std::size_t>(exponent + 1);
    std::string body(all.substr(0, integer_digits));
    body += '.';
    body.append(all.substr(integer_digits));
    AppendTrimmed(text, body);
  } else {
    std::string body(1, all[0]);
    body += '.';
    body.append(all.substr(1));
    AppendTrimmed(text, body);
    const int size = std::abs(exponent);
    text += 'E';
    text += exponent < 0 ? '-' : '+';
    text += static_cast<char>('0' + size / 100);
    text += static_cast<char>('0' + size / 10 % 10);
    text += static_cast<char>('0' + size % 10);
  }
  text += ' ';
  return text;
}

// Leading blanks are skipped; then the decimal or the radix form is read as far as it goes.
NumberPrefix ParseNumberPrefix(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  NumberPrefix number = text[0] == '&' ? ParseRadix(text.substr(1)) : ParseDecimal(text);
  if (number.length == 0) return {};
  number.length += start + (text[0] == '&' ? 1 : 0);
  return number;
}

// The rest of the text after the leading number is ignored.
Extended ParseNumber(std::string_view text) {
  return ParseNumberPrefix(text).value;
}

namespace {

// The decimal form without the dialogue's limits, as far as it goes: `length` 0 when there is no
// number. `text` is what std::from_chars reads: the sign, the digits with the point and an "e"
// exponent (clamped, so that it fits in an int; a clamped exponent is far beyond either format
// and rounds the same). `order` is the decimal exponent of the first non-zero digit.
struct LongDecimal {
  std::size_t length = 0;
  std::string text;
  bool nonzero = false;
  long order = 0;
};

LongDecimal ScanLongDecimal(std::string_view text) {
  constexpr long kExponentClamp = 100000;
  LongDecimal d;
  std::size_t i = 0;
  const auto at = [&text](std::size_t j) { return j < text.size() ? text[j] : '\0'; };
  if (at(i) == '+' || at(i) == '-') {
    if (at(i) == '-') d.text += '-';
    ++i;
  }
  long digits = 0;
  long first_nonzero = 0;  // the place of the first non-zero digit among the mantissa digits
  long integer_digits = 0;
  for (; IsDigit(at(i)); ++i, ++digits, ++integer_digits) {
    if (at(i) != '0' && !d.nonzero) {
      d.nonzero = true;
      first_nonzero = digits;
    }
    d.text += at(i);
  }
  if (at(i) == '.') {
    d.text += '.';
    for (++i; IsDigit(at(i)); ++i, ++digits) {
      if (at(i) != '0' && !d.nonzero) {
        d.nonzero = true;
        first_nonzero = digits;
      }
      d.text += at(i);
    }
  }
  if (digits == 0) return {};
  long exponent = 0;
  const char letter = at(i);
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    ++i;
    bool negative = false;
    if (at(i) == '+' || at(i) == '-') {
      negative = at(i) == '-';
      ++i;
    }
    if (!IsDigit(at(i))) return {};
    for (; IsDigit(at(i)); ++i) {
      exponent = std::min(exponent * 10 + (at(i) - '0'), kExponentClamp);
    }
    if (negative) exponent = -exponent;
    d.text += 'e';
    d.text += std::to_string(exponent);
  }
  d.length = i;
  d.order = exponent + integer_digits - first_nonzero - 1;
  return d;
}

}  // namespace

// std::from_chars rounds correctly from any number of digits, to the extended format and to the
// single format alike; beyond a format's range it gives no value, and the order of the first
// digit then says whether the text lies above or below it.
NumberReading ReadNumberPrefix(std::string_view text) {
  if (const NumberPrefix dialogue = ParseNumberPrefix(text); dialogue.length != 0) {
    return {.length = dialogue.length,
            .value = dialogue.value,
            .single = std::nullopt,
            .nonzero = dialogue.value != 0};
  }
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos || text[start] == '&') return {};
  const LongDecimal d = ScanLongDecimal(text.substr(start));
  if (d.length == 0) return {};
  const bool negative = d.text.front() == '-';
  const char* first = d.text.data();
  const char* last = first + d.text.size();
  NumberReading reading{
      .length = start + d.length, .value = 0, .single = std::nullopt, .nonzero = d.nonzero};
  if (!d.nonzero) {
    reading.value = negative ? -Extended{0} : Extended{0};
    reading.single = negative ? -0.0F : 0.0F;
    return reading;
  }
  const auto beyond = [&](auto zero) {
    using T = decltype(zero);
    const T magnitude = d.order > 0 ? std::numeric_limits<T>::infinity() : T{0};
    return negative ? -magnitude : magnitude;
  };
  Extended extended = 0;
  if (std::from_chars(first, last, extended).ec != std::errc{}) extended = beyond(Extended{0});
  Stored single = 0;
  if (std::from_chars(first, last, single).ec != std::errc{}) single = beyond(Stored{0});
  reading.value = extended;
  reading.single = single;
  return reading;
}

// std::to_chars gives the shortest decimal that reads back to `value` under correct rounding
// from decimal to single precision. The program reads through the extended format, rounding
// twice (decimal to extended, extended to single), which can differ from one rounding when the
// extended value falls on a midpoint between two floats; such a text gets more digits until it
// reads back.
std::string ShortestNumber(Stored value) {
  char buffer[64];
  if (!std::isfinite(value)) {
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
  }
  const auto reads_back = [value](std::string_view text) {
    const NumberPrefix number = ParseNumberPrefix(text);
    const Stored back = Store(number.value);
    return number.length == text.size() &&
           std::bit_cast<std::uint32_t>(back) == std::bit_cast<std::uint32_t>(value);
  };
  // Plain digits in the usual range of datasheet figures, the exponent form outside it.
  const float magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-4F && magnitude < 1e16F);
  const auto shortest =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, shortest.ptr);
  if (reads_back(text)) return text;
  for (int precision = 9; precision <= 40; ++precision) {
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, precision);
    text.assign(buffer, result.ptr);
    if (reads_back(text)) return text;
  }
  return text;  // not reached: the exact decimal of a float reads back
}

}  // namespace corefit::text
