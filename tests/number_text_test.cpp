#include "text/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/support.h"

namespace corefit::text {
namespace {

using testing::Bits;
using testing::RoundTripFault;
using testing::SameExtended;

std::string Describe(Extended x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.21Lg (%La)", x, x);
  return text;
}

// ---------------------------------------------------------------------------------------------
// FormatNumber

struct FormatCase {
  Stored value;
  const char* text;
};

const FormatCase kFormatCases[] = {
    // Zero of either sign, whole numbers, short fractions.
    {0.0f, " 0 "},
    {-0.0f, " 0 "},
    {1.0f, " 1 "},
    {100.0f, " 100 "},
    {-3.0f, "-3 "},
    {0.5f, " .5 "},
    {-0.5f, "-.5 "},
    {0.25f, " .25 "},
    {12.5f, " 12.5 "},
    {1234567.875f, " 1234567.875 "},
    {8388607.5f, " 8388607.5 "},
    {16777215.0f, " 16777215 "},
    {123456789.0f, " 123456792 "},
    // Decimal fractions show the single-precision approximation.
    {0.1f, " .1000000014901161 "},
    {0.45f, " .449999988079071 "},
    {0.3f, " .300000011920929 "},
    {1.1f, " 1.100000023841858 "},
    {12.34f, " 12.34000015258789 "},
    {3.14159274f, " 3.141592741012573 "},
    {99.99999f, " 99.99999237060547 "},
    // Below 0.1 the scientific form starts: the float just below 0.1, and 0.05.
    {0x1.999998p-4f, " 9.999999403953552E-002 "},
    {0.05f, " 5.000000074505806E-002 "},
    {-0.05f, "-5.000000074505806E-002 "},
    {1e-7f, " 1.000000011686097E-007 "},
    {1.25663712e-6f, " 1.25663711969537E-006 "},
    {0x1p-10f, " 9.765625E-004 "},
    // Exact ties in the 17th digit round to even, down and up, in both notations.
    {0x1p-23f, " 1.192092895507812E-007 "},
    {0x1p-24f, " 5.960464477539062E-008 "},
    {0x3p-23f, " 3.576278686523438E-007 "},
    {13109.0f / 131072.0f, " .1000137329101562 "},
    {13111.0f / 131072.0f, " .1000289916992188 "},
    // The whole number just below 1e16 is printed in full; 1e16 itself is not.
    {9999999198822400.0f, " 9999999198822400 "},
    {1e16f, " 1.000000027256422E+016 "},
    {0x1p60f, " 1.152921504606847E+018 "},
    {3.4e38f, " 3.399999952144364E+038 "},
    // The extremes of the format.
    {std::numeric_limits<Stored>::max(), " 3.402823466385289E+038 "},
    {-std::numeric_limits<Stored>::max(), "-3.402823466385289E+038 "},
    {std::numeric_limits<Stored>::denorm_min(), " 1.401298464324817E-045 "},
    {-std::numeric_limits<Stored>::denorm_min(), "-1.401298464324817E-045 "},
    {std::numeric_limits<Stored>::min(), " 1.175494350822288E-038 "},
};

TEST(FormatNumberTest, ExamplesAndEdgeCases) {
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(Describe(c.value));
    const std::optional<std::string> text = FormatNumber(c.value);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
  }
}

TEST(FormatNumberTest, NonFiniteValuesHaveNoText) {
  const std::uint32_t patterns[] = {
      0x7F800000,  // +inf
      0xFF800000,  // -inf
      0x7FC00000,  // quiet NaN
      0xFFC00000,  // the default NaN of an invalid operation
      0x7F800001,  // signalling NaN
      0xFFFFFFFF,  // NaN with every payload bit set
  };
  for (const std::uint32_t pattern : patterns) {
    SCOPED_TRACE(pattern);
    EXPECT_FALSE(FormatNumber(std::bit_cast<Stored>(pattern)).has_value());
  }
}

// ---------------------------------------------------------------------------------------------
// ParseNumber

struct ParseCase {
  const char* text;
  Extended expected;
};

const ParseCase kParseCases[] = {
    // The decimal form and its variants.
    {"0.3", 0.3L},
    {" 20", 20},
    {"   20", 20},
    {".5", 0.5L},
    {"+.5", 0.5L},
    {"-.5", -0.5L},
    {"5.", 5},
    {"1e5", 100000},
    {"1E+5", 100000},
    {"1d5", 100000},
    {"1D5", 100000},
    {"1e+5", 100000},
    {"5.e2", 500},
    {"2.5E-3", 0.0025L},
    {"1D-2", 0.01L},
    {"1E0000000000000000000005", 100000},  // the exponent's value counts, not its digits
    {"-0", -0.0L},
    {"-0.0E3", -0.0L},
    {"+0", 0},
    // The text after the number is ignored.
    {"12abc", 12},
    {"1 000", 1},
    {"0,45", 0},
    {"1.2.3", 1.2L},
    {"1e5e3", 100000},
    {"1E5.5", 100000},
    {"-7x", -7},
    // No number where one must begin.
    {"", 0},
    {"   ", 0},
    {"abc", 0},
    {"-", 0},
    {"+", 0},
    {".", 0},
    {"-.", 0},
    {"- 5", 0},
    {"+-5", 0},
    {"--5", 0},
    {".e5", 0},
    {",5", 0},
    // An exponent letter needs at least one digit after its sign.
    {"2E", 0},
    {"2e+", 0},
    {"2D-x", 0},
    {"12dogs", 0},
    // At most 18 mantissa digits, leading zeros and digits after the point included.
    {"123456789012345678", 123456789012345678.0L},
    {"1234567890123456789", 0},
    {".123456789012345678", 123456789012345678.0L / 1e18L},
    {".1234567890123456789", 0},
    {"0.1234567890123456789", 0},
    {"0.123456789012345678", 0},  // the zero before the point is the 19th digit
    {"000000000000000001", 1},
    {"0000000000000000001", 0},
    {"-999999999999999999", -999999999999999999.0L},
    // The exponent's digits may not exceed 324, nor k leave -306 .. 306.
    {".000000000000000001E324", 1e306L},
    {".000000000000000001E325", 0},
    {"1E99999999999999999999", 0},
    {"1E-99999999999999999999", 0},
    {"1E306", 1e306L},
    {"1E307", 0},
    {"1.5E307", 15 * 1e306L},
    {"10E306", 10 * 1e306L},
    {"1E-306", 1 / 1e306L},
    {"1E-307", 0},
    {"0.1E-305", 1 / 1e306L},
    {"10E-307", 0},
    {"1e310", 0},
    {"1e39", 1e39L},
    {"-1e39", -1e39L},
    // Powers of ten are exact up to 10^27, so these are single, correctly rounded operations.
    {"7E27", 7e27L},
    {"123456789012345678E27", 123456789012345678e27L},
    {"3E-27", 3e-27L},
    // Radix forms: hexadecimal, octal (three spellings) and binary, letters in either case.
    {"&H10", 16},
    {"&h10", 16},
    {"&HfF", 255},
    {"&H1E5", 0x1E5},  // E is a hexadecimal digit here, not an exponent
    {"&H7FFF", 32767},
    {"&H8000", -32768},
    {"&HFFFF", -1},
    {"&H0000FFFF", -1},  // leading zeros do not count towards the 16 bits
    {"&H10000", 0},
    {"&HFFFFF", 0},
    {"&H", 0},
    {"&HG", 0},
    {"&H10.5", 16},
    {"&O17", 15},
    {"&o17", 15},
    {"&Q17", 15},
    {"&q17", 15},
    {"&17", 15},
    {"&O178", 15},
    {"&177777", -1},
    {"&200000", 0},
    {"&O", 0},
    {"&8", 0},
    {"&B101", 5},
    {"&b101", 5},
    {"&B102", 2},
    {"&B1111111111111111", -1},
    {"&B10000000000000000", 0},
    {"&B2", 0},
    {" &H10", 16},
    {"&", 0},
    {"&X1", 0},
    {"& H10", 0},
    {"-&H10", 0},
};

TEST(ParseNumberTest, ExamplesAndEdgeCases) {
  for (const ParseCase& c : kParseCases) {
    SCOPED_TRACE(std::string("text [") + c.text + "]");
    const Extended value = ParseNumber(c.text);
    EXPECT_TRUE(SameExtended(value, c.expected))
        << "got " << Describe(value) << ", expected " << Describe(c.expected);
  }
}

// Beyond 10^27 the power is rounded first, and the product or quotient is rounded again, so
// the value can differ from the correctly rounded decimal.
TEST(ParseNumberTest, ScalesByOneRoundedPowerOfTen) {
  struct Case {
    const char* text;
    Extended expected;
    Extended correctly_rounded;
  };
  const Case cases[] = {
      {"9E28", 9 * 1e28L, 9e28L},
      {"1E-30", 1 / 1e30L, 1e-30L},
      {"3E-28", 3 / 1e28L, 3e-28L},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(SameExtended(c.expected, c.correctly_rounded)) << "the case shows nothing";
    EXPECT_TRUE(SameExtended(ParseNumber(c.text), c.expected))
        << "got " << Describe(ParseNumber(c.text)) << ", expected " << Describe(c.expected);
  }
}

// Every power of ten the conversion uses is the correctly rounded extended value, which is
// what the C library's strtold gives for "1e<n>".
TEST(ParseNumberTest, PowersOfTenAreCorrectlyRounded) {
  for (int n = 0; n <= 306; ++n) {
    SCOPED_TRACE(n);
    const std::string power = "1e" + std::to_string(n);
    const Extended reference = std::strtold(power.c_str(), nullptr);
    EXPECT_TRUE(SameExtended(ParseNumber("1E" + std::to_string(n)), reference));
    EXPECT_TRUE(SameExtended(ParseNumber("1E-" + std::to_string(n)), 1 / reference));
  }
}

// The value the caller stores: one rounding from the extended result.
TEST(ParseNumberTest, StoredResults) {
  struct Case {
    const char* text;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"0.3", Bits(0.3f)},
      {"0.05", 0x3D4CCCCD},
      {"1e39", 0x7F800000},
      {"-1e39", 0xFF800000},
      {"3.4028235E38", Bits(std::numeric_limits<Stored>::max())},
      {"3.4028236E38", 0x7F800000},
      {"1.4E-45", 0x00000001},
      {"1E-46", 0x00000000},
      {"-0", 0x80000000},
      {"abc", 0x00000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Bits(Store(ParseNumber(c.text))), c.bits);
  }
}

// The text is a view: nothing beyond its end is read.
TEST(ParseNumberTest, ReadsOnlyTheView) {
  const std::string_view line = "125E3&H10";
  EXPECT_TRUE(SameExtended(ParseNumber(line.substr(0, 2)), 12));
  EXPECT_TRUE(SameExtended(ParseNumber(line.substr(0, 4)), 0));  // "125E": letter without digit
  EXPECT_TRUE(SameExtended(ParseNumber(line.substr(5, 3)), 1));  // "&H1"
  EXPECT_TRUE(SameExtended(ParseNumber(line.substr(0, 0)), 0));
}

// ---------------------------------------------------------------------------------------------
// Printing and reading back

// Every finite stored real printed and typed in again is the same stored real (zero comes back
// as +0, since both zeros print as " 0 "), and its text fits 24 characters of the number
// alphabet; a value that is not finite has no text.
TEST(NumberTextRoundTripTest, PrintedValuesReadBackUnchanged) {
  int mismatches = 0;
  const auto check = [&mismatches](std::uint32_t pattern) {
    const char* fault = RoundTripFault(pattern);
    if (fault == nullptr) return;
    if (++mismatches <= 10) {
      ADD_FAILURE() << "pattern 0x" << std::hex << pattern << ": " << fault << ", text ["
                    << FormatNumber(std::bit_cast<Stored>(pattern)).value_or("(none)") << "]";
    }
  };

  // A stride through every bit pattern, which visits every exponent of both signs...
  constexpr std::uint32_t kStride = 1499;
  for (std::uint64_t pattern = 0; pattern <= 0xFFFFFFFF; pattern += kStride) {
    check(static_cast<std::uint32_t>(pattern));
  }
  // ...random patterns in between...
  std::mt19937 random(20240611);
  for (int i = 0; i < 1000000; ++i) check(static_cast<std::uint32_t>(random()));
  // ...and the neighbourhoods of the boundaries between the two notations and the extremes.
  for (const Stored centre : {0.1f, 1e16f, 1.0f, std::numeric_limits<Stored>::min(),
                              std::numeric_limits<Stored>::max(), 0.0f}) {
    const std::uint32_t bits = Bits(centre);
    for (std::uint32_t offset = 0; offset < 1000; ++offset) {
      check(bits + offset);
      check(bits - offset);
      check((bits + offset) | 0x80000000);
      check((bits - offset) | 0x80000000);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

struct Prefix {
  const char* text;
  std::size_t length;
};

TEST(ParseNumberPrefix, LengthOfTheNumberAndTheSameValue) {
  const Prefix cases[] = {
      {"", 0},        {"   ", 0},    {"abc", 0},     {"0.3", 3},
      {"  0.3", 5},   {"0.3 T", 3},  {"-.5e-3x", 6}, {"1E5", 3},
      {"1d5", 3},     {"1e", 0},     {"1e+", 0},     {"&H1F g", 4},
      {"&o17", 4},    {"&17", 3},    {"&b101", 5},   {"&H", 0},
      {"&HFFFFF", 0}, {".", 0},      {"5.", 2},      {"1e400", 0},
      {"+7 ", 2},     {"12 A/m", 2}, {"0,45", 1},    {"1234567890123456789", 0},
  };
  for (const Prefix& c : cases) {
    const NumberPrefix n = ParseNumberPrefix(c.text);
    EXPECT_EQ(n.length, c.length) << c.text;
    const Extended value = ParseNumber(c.text);
    EXPECT_EQ(std::memcmp(&n.value, &value, 10), 0) << c.text;
    if (n.length == 0) {
      EXPECT_EQ(n.value, 0) << c.text;
    }
  }
}

TEST(ShortestNumber, ReadsBackThroughTheDialoguesReading) {
  const struct {
    Stored value;
    const char* text;
  } named[] = {{0.3f, "0.3"},
               {2.8f, "2.8"},
               {2.7999997f, "2.7999997"},
               {100000.0f, "100000"},
               {0.0f, "0"},
               {-0.0f, "-0"},
               {1e-7f, "1e-07"},
               {std::numeric_limits<float>::max(), "3.4028235e+38"},
               {std::numeric_limits<float>::denorm_min(), "1e-45"}};
  for (const auto& n : named) EXPECT_EQ(ShortestNumber(n.value), n.text);

  std::mt19937 random(20240611);
  for (int i = 0; i < 200000; ++i) {
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    if (!std::isfinite(f)) continue;
    const std::string text = ShortestNumber(f);
    const NumberPrefix n = ParseNumberPrefix(text);
    ASSERT_EQ(n.length, text.size()) << text;
    ASSERT_EQ(Bits(Store(n.value)), Bits(f)) << text;
  }
  EXPECT_EQ(ShortestNumber(std::numeric_limits<float>::infinity()), "inf");
}

}  // namespace
}  // namespace corefit::text
