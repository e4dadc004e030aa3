// Values with units: the conversions, the refusals and the table of units.
#include "text/units.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "tests/support/support.h"
#include "text/number_text.h"

namespace corefit::text {
namespace {

using testing::Bits;

// One row of the tables in both conversion tests: the text is read as a value of the quantity, and
// the result must match the expected float bit for bit, with no tolerance.
struct Conversion {
  const char* text;
  Quantity quantity;
  Stored expected;  // the nearest float to the exact quantity in SI units
};

// The rows mix the accepted spellings. A bare number counts as already in the SI unit, blanks
// around the value and before the unit are optional, and a power may be written as m3, m^3 or with
// a superscript. The last two rows carry other number forms: &H10 is hexadecimal 16, and 1d2 has d
// as its exponent letter, giving 100.
TEST(ReadValue, UnitsAndConversions) {
  const Conversion cases[] = {
      {"0.3", Quantity::kInduction, 0.3f},
      {"0.3 T", Quantity::kInduction, 0.3f},
      {"0.3T", Quantity::kInduction, 0.3f},
      {"300 mT", Quantity::kInduction, 0.3f},
      {"3000 G", Quantity::kInduction, 0.3f},
      {"3 kG", Quantity::kInduction, 0.3f},
      {"1 G", Quantity::kInduction, 1e-4f},
      {"  -0.25 mT  ", Quantity::kInduction, -2.5e-4f},
      {"20", Quantity::kField, 20.0f},
      {"20 A/m", Quantity::kField, 20.0f},
      {"2.5 kA/m", Quantity::kField, 2500.0f},
      {"1 Oe", Quantity::kField, 79.5774715f},  // 1000 / (4 pi)
      {"0.25Oe", Quantity::kField, 19.8943679f},
      {"100000 W/m3", Quantity::kLoss, 100000.0f},
      {"100 kW/m3", Quantity::kLoss, 100000.0f},
      {"100 mW/cm3", Quantity::kLoss, 100000.0f},
      {"100 kW/m^3", Quantity::kLoss, 100000.0f},
      {"100 kW/m\u00b3", Quantity::kLoss, 100000.0f},
      {"50 Hz", Quantity::kFrequency, 50.0f},
      {"100 kHz", Quantity::kFrequency, 100000.0f},
      {"1.5 MHz", Quantity::kFrequency, 1.5e6f},
      {"0.1 m", Quantity::kLength, 0.1f},
      {"5.7 cm", Quantity::kLength, 0.057f},
      {"0.5 mm", Quantity::kLength, 5e-4f},
      {"1e-4 m2", Quantity::kArea, 1e-4f},
      {"1 cm2", Quantity::kArea, 1e-4f},
      {"52 mm2", Quantity::kArea, 5.2e-5f},
      {"52 mm^2", Quantity::kArea, 5.2e-5f},
      {"52 mm\u00b2", Quantity::kArea, 5.2e-5f},
      {"20", Quantity::kTurns, 20.0f},
      {"&H10 A/m", Quantity::kField, 16.0f},
      {"1d2 Hz", Quantity::kFrequency, 100.0f},
  };
  for (const Conversion& c : cases) {
    const ValueReading r = ReadValue(c.text, c.quantity);
    // An assertion rather than an expectation, because the next line dereferences the value. A
    // refused row ends the whole test and prints the reader's message.
    ASSERT_TRUE(r.value) << c.text << ": " << r.error;
    EXPECT_EQ(Bits(*r.value), Bits(c.expected)) << c.text;
  }
}

// A factor that is no power of ten is where a constant of too little precision shows: about a
// third of the values between 0.01 and 100 Oe round to another float when 4 pi is taken in single
// precision. Each value below is the float nearest to the exact x * 1000 / (4 pi) A/m, and one that
// a single-precision pi would miss (3 Oe would read 238.732407).
TEST(ReadValue, OerstedToTheLastBit) {
  const Conversion cases[] = {
      {"0.75 Oe", Quantity::kField, 59.6831055f}, {"1.5 Oe", Quantity::kField, 119.366211f},
      {"3 Oe", Quantity::kField, 238.732422f},    {"6Oe", Quantity::kField, 477.464844f},
      {"30 Oe", Quantity::kField, 2387.32422f},   {"45 Oe", Quantity::kField, 3580.98633f},
      {"90 Oe", Quantity::kField, 7161.97266f},
  };
  for (const Conversion& c : cases) {
    const ValueReading r = ReadValue(c.text, c.quantity);
    ASSERT_TRUE(r.value) << c.text << ": " << r.error;
    EXPECT_EQ(Bits(*r.value), Bits(c.expected)) << c.text;
  }
  // The oersted is the only unit whose factor is no power of ten; a new one needs its cases here.
  const auto power_of_ten = [](Extended x) {
    while (x >= 10) x /= 10;
    // A power of ten from 1 up ends at exactly 1: 1000 goes to 100, 10, 1, while 12.5 stops at
    // 1.25. A factor below 1 skips the loop and fails, so a small unit has to express its scale
    // through the divisor, not through a multiplier such as 0.001.
    return x == 1;
  };
  for (const Unit& unit : Units()) {
    if (unit.name == "Oe") continue;
    EXPECT_TRUE(power_of_ten(unit.multiply) && power_of_ten(unit.divide)) << unit.name;
  }
}

// Two routes to a stored value must agree to the last bit: ParseNumber followed by Store, and
// ReadValue given the same digits bare, with " T" and with "T".
TEST(ReadValue, TheSiUnitOrNoneIsTheDialoguesStoredValue) {
  // The seed is fixed and the generator's sequence is set by the standard, so a failing value
  // comes up again in every run.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Random bit patterns spread over all exponents and both signs, tiny subnormal values
    // included, which a uniform range of numbers would hardly reach.
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
    // Patterns with all exponent bits set are infinities or NaNs and have no digits to read back.
    if (!std::isfinite(f)) continue;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(f),
                                   std::chars_format::general, 12);
    // to_chars writes no terminating zero, so the end of the text comes from the returned pointer.
    const std::string text(buffer, end.ptr);
    const Stored dialogue = Store(ParseNumber(text));
    // ReadValue refuses what does not fit a finite float, so there would be no value to compare.
    if (!std::isfinite(dialogue)) continue;
    for (const std::string& given : {text, text + " T", text + "T"}) {
      const ValueReading r = ReadValue(given, Quantity::kInduction);
      ASSERT_TRUE(r.value) << given << ": " << r.error;
      EXPECT_EQ(Bits(*r.value), Bits(dialogue)) << given;
    }
  }
}

// The default stands in only for a missing unit: "100" becomes 100 kW/m3, stored as 100000, while
// "100 W/m3" stays 100. The flag tells the caller which of the two happened.
TEST(ReadValue, DefaultUnitAppliesOnlyWithoutOne) {
  EXPECT_EQ(*ReadValue("100", Quantity::kLoss, "kW/m3").value, 100000.0f);
  EXPECT_TRUE(ReadValue("100", Quantity::kLoss, "kW/m3").default_unit_used);
  EXPECT_EQ(*ReadValue("100 W/m3", Quantity::kLoss, "kW/m3").value, 100.0f);
  EXPECT_FALSE(ReadValue("100 W/m3", Quantity::kLoss, "kW/m3").default_unit_used);
}

// The error is a part of the message that must appear in it; an empty one marks a text that must
// be accepted.
struct Refusal {
  const char* text;
  Quantity quantity;
  const char* error;
};

TEST(ReadValue, Refusals) {
  // Unit names are case-sensitive, and a unit of another quantity counts as unknown. The size
  // limit applies to the converted value: 3.5e38 mT is 3.5e35 T and fits, while 3.5e35 kHz is
  // 3.5e38 Hz and exceeds 3.4e38.
  const Refusal cases[] = {
      {"", Quantity::kInduction, "no value given"},
      {"   ", Quantity::kInduction, "no value given"},
      {"abc", Quantity::kInduction, "\"abc\" is not a number"},
      {"T", Quantity::kInduction, "\"T\" is not a number"},
      {"1e", Quantity::kInduction, "\"1e\" is not a number"},
      {"&HFFFFF", Quantity::kField, "is not a number"},
      {"0.3x", Quantity::kInduction,
       "unknown unit \"x\" in \"0.3x\" (an induction takes T, mT, G, kG)"},
      {"0.3 mt", Quantity::kInduction, "unknown unit \"mt\""},
      {"0.3 A/m", Quantity::kInduction, "unknown unit \"A/m\""},
      {"20 T", Quantity::kField, "(a field takes A/m, kA/m, Oe)"},
      {"0.3 T T", Quantity::kInduction, "unknown unit \"T T\""},
      {"100 khz", Quantity::kFrequency, "(a frequency takes Hz, kHz, MHz)"},
      {"1 W/m3", Quantity::kLength, "(a length takes m, cm, mm)"},
      {"5 m", Quantity::kArea, "(an area takes m2, cm2, mm2)"},
      {"20 N", Quantity::kTurns, "the number of turns takes no unit"},
      {"0,45", Quantity::kInduction, "has a comma"},
      {"1e39", Quantity::kInduction, "\"1e39\" is too large for a single-precision value"},
      {"3.5e38 mT", Quantity::kInduction, ""},  // finite after the conversion: accepted
      {"3.5e35 kHz", Quantity::kFrequency, "too large"},
      {"1e309", Quantity::kInduction,
       "\"1e309\" is out of range: too large for a single-precision value (3.4e38 at most)"},
      {"-1e308 A/m", Quantity::kField, "is out of range: too large"},
      {"1d400", Quantity::kFrequency, "is out of range: too large"},
      {"1e-400", Quantity::kInduction,
       "\"1e-400\" is out of range: too small for a single-precision value"},
      {"1.2 W/kg", Quantity::kLoss, "\"1.2 W/kg\" is a loss per mass: give the material's density"},
      {"7650", Quantity::kDensity, ""},
      {"7.65 g/cm3", Quantity::kDensity, ""},
      {"7.65 g/cc", Quantity::kDensity, "(a density takes kg/m3, g/cm3)"},
      // More digits than the dialogue's reader takes: read whole, correctly rounded.
      {"99999999999999999999999", Quantity::kField, ""},
  };
  for (const Refusal& c : cases) {
    const ValueReading r = ReadValue(c.text, c.quantity);
    // Accepted rows need their own branch, since a search for an empty text succeeds in any
    // message.
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(r.value) << c.text << ": " << r.error;
      continue;
    }
    EXPECT_FALSE(r.value) << c.text;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << ": " << r.error;
  }
}

TEST(ReadValue, ALossPerMassBecomesOnePerVolumeWithTheDensity) {
  // 1.3 W/kg of a steel at 7650 kg/m^3: 9945 W/m^3, rounded once from the extended product.
  const ValueReading r = ReadValue("1.3 W/kg", Quantity::kLoss, {}, 7650.0f);
  ASSERT_TRUE(r.value) << r.error;
  EXPECT_TRUE(r.per_mass);
  // The expected value is built the same way, multiplying before the single Store. Storing 1.3
  // first would add a second rounding.
  EXPECT_EQ(Bits(*r.value), Bits(Store(ParseNumber("1.3") * 7650)));
  // Milliwatts per gram equal watts per kilogram, as both parts shrink by a thousand.
  EXPECT_EQ(*ReadValue("1.3 mW/g", Quantity::kLoss, {}, 7650.0f).value, *r.value);
  // A column's unit in W/kg works the same; a loss per volume ignores the density.
  EXPECT_EQ(*ReadValue("1.3", Quantity::kLoss, "W/kg", 7650.0f).value, *r.value);
  const ValueReading volume = ReadValue("100 kW/m3", Quantity::kLoss, {}, 7650.0f);
  EXPECT_EQ(*volume.value, 100000.0f);
  EXPECT_FALSE(volume.per_mass);
  EXPECT_EQ(*ReadValue("7.65 g/cm3", Quantity::kDensity).value, 7650.0f);
}

// The limit of 60 counts characters of the input only; the quotes and the dots come on top.
TEST(ReadValue, ALongBadValueIsCutInTheMessage) {
  const std::string text = std::string(80, 'x');
  const ValueReading r = ReadValue(text, Quantity::kField);
  ASSERT_FALSE(r.value);
  EXPECT_EQ(r.error, "\"" + std::string(60, 'x') + "...\" is not a number");
}

TEST(ReadValue, EveryShownUnitIsListedInItsQuantity) {
  for (const Unit& unit : Units()) {
    // Comparing addresses demands the table's own entry, so a second entry with the same quantity
    // and name would fail here.
    EXPECT_EQ(FindUnit(unit.quantity, unit.name), &unit) << unit.name;
    const bool listed = UnitList(unit.quantity).find(unit.name) != std::string::npos;
    // A unit that is not shown must still be found by name, but the list offered in messages need
    // not mention it.
    if (unit.shown) {
      EXPECT_TRUE(listed) << unit.name;
    }
  }
}

}  // namespace
}  // namespace corefit::text
