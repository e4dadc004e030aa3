// Reading what files and command lines hold: numbers of any length correctly rounded, the blanks
// typesetting puts before a unit, decimal-comma values, text made visible for a terminal, CSV text
// fields a spreadsheet will not run, and the CSV reader taking its text a piece at a time.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/support.h"
#include "text/csv.h"
#include "text/escape.h"
#include "text/number_text.h"
#include "text/units.h"
#include "text/utf8.h"

namespace corefit::text {
namespace {

using testing::Bits;

// The float nearest to the decimal `text`, by the standard library's correctly rounding reader.
Stored Nearest(const std::string& text) {
  Stored value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(result.ec, std::errc{}) << text;
  return value;
}

// The exact decimal value of a float, all its digits: every float is a finite binary fraction.
std::string ExactDecimal(Stored value) {
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "%.150e", static_cast<double>(value));
  std::string text = buffer;
  const std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  while (mantissa.back() == '0') mantissa.pop_back();
  return mantissa + text.substr(e);
}

TEST(ReadNumberPrefix, TheDialoguesValueWhereTheDialogueTakesTheText) {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> digit(0, 9), length(1, 18), exponent(-40, 38);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int n = length(random);
    for (int k = 0; k < n; ++k) text += static_cast<char>('0' + digit(random));
    text.insert(text.begin() + digit(random) % n, '.');
    text += 'e';
    text += std::to_string(exponent(random));
    const NumberReading r = ReadNumberPrefix(text);
    ASSERT_EQ(r.length, text.size()) << text;
    EXPECT_FALSE(r.single) << text;
    EXPECT_TRUE(testing::SameExtended(r.value, ParseNumber(text))) << text;
  }
}

TEST(ReadNumberPrefix, LongerDecimalsRoundCorrectlyToSinglePrecision) {
  // Every float's exact decimal reads back as itself; a hair above or below a midpoint between
  // two floats rounds towards the hair, and the midpoint itself to the even one. Rounding twice
  // (first to the extended format) gets some of the last two wrong.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> pattern(0x00800000, 0x7F7FFFFE);
  int double_rounding_cases = 0;
  for (int i = 0; i < 3000; ++i) {
    const Stored low = std::bit_cast<Stored>(pattern(random));
    const Stored high = std::nextafter(low, std::numeric_limits<Stored>::infinity());
    const std::string exact = ExactDecimal(low);
    const NumberReading r = ReadNumberPrefix(exact);
    ASSERT_EQ(r.length, exact.size()) << exact;
    if (r.single) {
      EXPECT_EQ(Bits(*r.single), Bits(low)) << exact;
    } else {
      EXPECT_EQ(Bits(Store(r.value)), Bits(low)) << exact;  // short enough for the dialogue
    }
    // The midpoint is exact in double, and has at most about 110 significant digits.
    const double mid = (static_cast<double>(low) + static_cast<double>(high)) / 2;
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, "%.150e", mid);
    std::string m = buffer;
    const std::size_t e = m.find('e');
    std::string digits = m.substr(0, e);
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') continue;
    const std::string exponent_text = m.substr(e);
    const Stored even = (Bits(low) & 1) == 0 ? low : high;
    const struct {
      std::string text;
      Stored expected;
    } cases[] = {{digits + exponent_text, even},
                 {digits + "000000000000000000001" + exponent_text, high},
                 {digits.substr(0, digits.size() - 1) + static_cast<char>(digits.back() - 1) +
                      "9999999999999999999" + exponent_text,
                  low}};
    for (const auto& c : cases) {
      const NumberReading read = ReadNumberPrefix(c.text);
      if (!read.single) {  // a midpoint short enough for the dialogue's reader
        EXPECT_EQ(&c, &cases[0]) << c.text;
        continue;
      }
      EXPECT_EQ(Bits(*read.single), Bits(c.expected)) << c.text;
      if (Bits(Store(static_cast<Extended>(std::stold(c.text)))) != Bits(c.expected)) {
        ++double_rounding_cases;
      }
    }
  }
  EXPECT_GT(double_rounding_cases, 0) << "the cases do not tell one rounding from two";
}

TEST(ReadValue, NumbersBeyondTheDialoguesReader) {
  struct Case {
    const char* text;
    Quantity quantity;
    Stored expected;
  };
  const Case cases[] = {
      {"0.000123456789012345", Quantity::kInduction, Nearest("0.000123456789012345")},
      {"123456789012345678901", Quantity::kLoss, Nearest("123456789012345678901")},
      {"1234567890123456789", Quantity::kField, Nearest("1234567890123456789")},
      {"0.30000000000000000000001 T", Quantity::kInduction, 0.3F},
      {"+2.50000000000000000000E+2 A/m", Quantity::kField, 250},
      {"1.00000000000000000000D5", Quantity::kFrequency, 100000},
      {"1e-40", Quantity::kInduction, Nearest("1e-40")},
      {"1e-45", Quantity::kInduction, Nearest("1e-45")},
      {"0.000000000000000000000000000000000000000000000000", Quantity::kField, 0},
      {"-0e-9999", Quantity::kField, -0.0F},
      {"300.0000000000000000000 mT", Quantity::kInduction, 0.3F},
  };
  for (const Case& c : cases) {
    const ValueReading r = ReadValue(c.text, c.quantity);
    ASSERT_TRUE(r.value) << c.text << ": " << r.error;
    EXPECT_EQ(Bits(*r.value), Bits(c.expected)) << c.text;
  }
}

TEST(ReadValue, BeyondSinglePrecisionIsOutOfRangeAndNeverZero) {
  struct Case {
    const char* text;
    Quantity quantity;
    const char* error;
  };
  const Case cases[] = {
      {"1e-320", Quantity::kField, "too small"},
      {"1e-99999", Quantity::kField, "too small"},
      {"0.0000000000000000000000000000000000000000000000000001", Quantity::kLoss, "too small"},
      {"3.5e38", Quantity::kInduction, "too large"},
      {"1e400", Quantity::kInduction, "too large"},
      {"-1e99999", Quantity::kField, "too large"},
      {"340282356779733661637539395458142568448", Quantity::kLoss, "too large"},
  };
  for (const Case& c : cases) {
    const ValueReading r = ReadValue(c.text, c.quantity);
    EXPECT_FALSE(r.value) << c.text << " read as " << (r.value ? *r.value : 0);
    EXPECT_NE(r.error.find("out of range"), std::string::npos) << c.text << ": " << r.error;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << ": " << r.error;
  }
  // A number the dialogue reads stores as the dialogue's 0, which the rules of the input values
  // then refuse as "rounds to zero" (fit/value_rules.h).
  for (const char* tiny : {"1e-46", "-1e-46", "1e-44 mT"}) {
    const ValueReading r = ReadValue(tiny, Quantity::kInduction);
    ASSERT_TRUE(r.value) << tiny << ": " << r.error;
    EXPECT_EQ(*r.value, 0) << tiny;
  }
  // The largest float and the smallest one still read.
  EXPECT_EQ(ReadValue("3.4028235e38", Quantity::kLoss).value, std::numeric_limits<Stored>::max());
  EXPECT_EQ(ReadValue("1.4e-45", Quantity::kLoss).value, std::numeric_limits<Stored>::denorm_min());
}

TEST(ReadValue, TypesetSpacesBeforeTheUnitAreBlanks) {
  const struct {
    const char* text;
    Stored expected;
  } cases[] = {
      {"300\u00a0mT", 0.3F},         // no-break space
      {"300\u2009mT", 0.3F},         // thin space
      {"300\u202fmT", 0.3F},         // narrow no-break space
      {"300\u2007mT", 0.3F},         // figure space
      {"\u00a0300 mT\u00a0", 0.3F},  // around the value too
      {"0.3\u2009\u00a0T", 0.3F},
  };
  for (const auto& c : cases) {
    const ValueReading r = ReadValue(c.text, Quantity::kInduction);
    ASSERT_TRUE(r.value) << c.text << ": " << r.error;
    EXPECT_EQ(Bits(*r.value), Bits(c.expected)) << c.text;
  }
  // Other spaces are not blanks: an ideographic space is part of an unknown unit.
  EXPECT_FALSE(ReadValue("300\u3000mT", Quantity::kInduction).value);
}

TEST(FromDecimalComma, PointsGroupThousandsOrAreRefused) {
  const struct {
    const char* text;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"0,45", "0.45"},         {"100.000", "100000"},     {"1.000 kHz", "1000 kHz"},
      {"1.000.000", "1000000"}, {"12.345,67", "12345.67"}, {"-1.000,5e3 W/m3", "-1000.5e3 W/m3"},
      {" 45 ", " 45 "},         {"1,5e-3", "1.5e-3"},      {"0.45", nullptr},
      {"100.00", nullptr},      {"1.0000", nullptr},       {"1000.000", nullptr},
      {".5", nullptr},          {"5.", nullptr},           {"1..000", nullptr},
      {"1,000.5", nullptr},     {"1,5,0", nullptr},
  };
  for (const auto& c : cases) {
    std::string error;
    const std::optional<std::string> converted = FromDecimalComma(c.text, error);
    if (c.expected == nullptr) {
      EXPECT_FALSE(converted) << c.text << " gave " << converted.value_or("");
      EXPECT_NE(error.find(c.text[0] == ' ' ? "" : c.text), std::string::npos) << error;
    } else {
      ASSERT_TRUE(converted) << c.text << ": " << error;
      EXPECT_EQ(*converted, c.expected);
    }
  }
}

TEST(Visible, ControlCharactersShowAsEscapes) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"Ferrite N87", "Ferrite N87"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"two\nlines\r\n", "two\\x0alines\\x0d\\x0a"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"c1 \u009b31m", "c1 \\u009b31m"},        // CSI as a C1 character
      {"\u0085next line", "\\u0085next line"},  // NEL
      {"bidi \u202eevil\u202c", "bidi \\u202eevil\\u202c"},
      {"iso \u2066x\u2069", "iso \\u2066x\\u2069"},
      {"ls\u2028ps\u2029", "ls\\u2028ps\\u2029"},
      {"raw \x9b byte", "raw \\x9b byte"},  // not UTF-8: each byte shown
      {"\xff\xfe", "\\xff\\xfe"},
      {"\xc3", "\\xc3"},             // a cut character
      {"Феррит µ±²", "Феррит µ±²"},  // printable text stays
      {"back\\slash", "back\\slash"},
  };
  for (const auto& c : cases) {
    const std::string shown = Visible(c.text);
    EXPECT_EQ(shown, c.shown);
    for (const char byte : shown) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_FALSE(b < 0x20 || b == 0x7f) << "a control byte in " << shown;
    }
    EXPECT_TRUE(testing::ValidUtf8(shown)) << shown;
  }
}

TEST(CsvText, FormulaStartsGetAnApostrophe) {
  const struct {
    const char* text;
    const char* field;
  } cases[] = {
      {"=HYPERLINK(\"x\")", "'=HYPERLINK(\"x\")"},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"N87", "N87"},
      {"a=b", "a=b"},
      {"", ""},
      {" =1", " =1"},
  };
  for (const auto& c : cases) EXPECT_EQ(CsvText(c.text), c.field) << c.text;
}

TEST(PrintableColumns, CutsByTheColumnsATerminalGives) {
  const struct {
    std::string_view text;
    std::size_t columns;
    std::string_view line;
  } cases[] = {
      {"Ferrite N87", 50, "Ferrite N87"},
      {"abcdef", 3, "abc"},
      {"\u0424\u0435\u0440\u0440\u0438\u0442", 2, "\u0424\u0435"},  // one column each
      {"\u6750\u6599", 3, "\u6750"},  // wide: two columns each, never half of one
      {"\u6750\u6599", 4, "\u6750\u6599"},
      {"a\U0001F9F2b", 2, "a"},
      {"a\U0001F9F2b", 3, "a\U0001F9F2"},
      {"bidi\u202e x\u2028", 50, "bidi? x?"},
      {"tab\there\x1b[2J", 50, "tab?here?[2J"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PrintableColumns(c.text, c.columns), c.line)
        << ::testing::PrintToString(std::string(c.text)) << " in " << c.columns;
  }
}

// A source that gives the text `step` bytes at a time, and fails the test if it is asked for
// more after `stop` bytes were given.
CsvReader::Source Pieces(std::string text, std::size_t step, std::size_t stop = std::string::npos) {
  return [text = std::move(text), step, stop, at = std::size_t{0}](char* buffer,
                                                                   std::size_t size) mutable {
    if (at >= stop) throw std::logic_error("read beyond what the record needed");
    const std::size_t n = std::min({size, step, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
}

std::vector<CsvRecord> ReadAll(CsvReader& reader) {
  std::vector<CsvRecord> records;
  while (std::optional<CsvRecord> r = reader.Next()) records.push_back(std::move(*r));
  return records;
}

TEST(CsvReader, ReadsTheSameRecordsWhateverThePieces) {
  const std::string text =
      "\xEF\xBB\xBFname;knee_b\r\n\"a;\"\"b\"\"\r\nc\";\"0,3\"\r\r\n\n x ; y \ry;\"\"\n\"q\"";
  CsvReader whole(Pieces(text, text.size()));
  const std::vector<CsvRecord> expected = ReadAll(whole);
  ASSERT_EQ(expected.size(), 5u);
  EXPECT_EQ(whole.separator(), ';');
  EXPECT_EQ(expected[1].fields, (std::vector<std::string>{"a;\"b\"\r\nc", "0,3"}));
  EXPECT_EQ(expected[1].line, 2u);
  EXPECT_EQ(expected[2].line, 6u);
  for (std::size_t step = 1; step <= 7; ++step) {
    CsvReader reader(Pieces(text, step));
    const std::vector<CsvRecord> records = ReadAll(reader);
    ASSERT_EQ(records.size(), expected.size()) << step;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].fields, expected[i].fields) << step;
      EXPECT_EQ(records[i].line, expected[i].line) << step;
      EXPECT_EQ(records[i].error, "") << step;
    }
  }
}

TEST(CsvReader, ARecordBeyondTheBoundsFailsAloneAndAStructuralFaultEndsTheText) {
  const std::string long_field(CsvReader::kMaxRecordBytes + 10, 'x');
  const struct {
    const char* what;
    std::string bad;
    const char* error;
    bool ends_text;
  } cases[] = {
      {"too long", long_field + ",\"1\n\"", "longer than 1048576 bytes", false},
      {"too many fields", std::string(CsvReader::kMaxFields + 5, ','), "more than 16384 fields",
       false},
      {"quote inside", "a\"b,1", "a quote inside a field that does not start with one", true},
      {"text after quote", "\"a\"b,1", "text after the closing quote of a field", true},
      {"nul", std::string("a\0b,\"1\n2\"", 9), "a NUL byte", true},
      {"open quote", "\"a,1\nnext,2\n", "a quoted field is not closed", true},
  };
  for (const auto& c : cases) {
    CsvReader reader(Pieces("h,v\n" + c.bad + "\nnext,2\n", 4096));
    const std::vector<CsvRecord> records = ReadAll(reader);
    ASSERT_EQ(records.size(), c.ends_text ? 2u : 3u) << c.what;
    EXPECT_NE(records[1].error.find(c.error), std::string::npos)
        << c.what << ": " << records[1].error;
    EXPECT_EQ(records[1].ends_text, c.ends_text) << c.what;
    EXPECT_EQ(records[1].line, 2u) << c.what;
    if (!c.ends_text) {
      EXPECT_EQ(records[2].fields, (std::vector<std::string>{"next", "2"})) << c.what;
      EXPECT_EQ(records[2].error, "") << c.what;
    }
  }
}

TEST(CsvReader, AFaultIsGivenBeforeTheRestOfTheTextIsRead) {
  // What /dev/zero gives: the header's first byte is a NUL; the reader stops at once (after
  // the look at the first record, bounded by the record limit).
  const std::string zeros(4 * CsvReader::kMaxRecordBytes, '\0');
  CsvReader reader(Pieces(zeros, 65536, CsvReader::kMaxRecordBytes + 65536 * 2));
  const std::optional<CsvRecord> first = reader.Next();
  ASSERT_TRUE(first);
  EXPECT_NE(first->error.find("NUL"), std::string::npos);
}

TEST(CsvReader, OtherEncodingsAreNamed) {
  const struct {
    std::string text;
    const char* encoding;
  } cases[] = {
      {std::string("\xFF\xFEn\0a\0m\0e\0", 10), "UTF-16 (little-endian)"},
      {std::string("\xFE\xFF\0n\0a", 6), "UTF-16 (big-endian)"},
      {std::string("\xFF\xFE\0\0n\0\0\0", 8), "UTF-32 (little-endian)"},
      {std::string("\0\0\xFE\xFF\0\0\0n", 8), "UTF-32 (big-endian)"},
  };
  for (const auto& c : cases) {
    CsvReader reader(Pieces(c.text, 3));
    const std::vector<CsvRecord> records = ReadAll(reader);
    ASSERT_EQ(records.size(), 1u) << c.encoding;
    EXPECT_NE(records[0].error.find(c.encoding), std::string::npos) << records[0].error;
    EXPECT_NE(records[0].error.find("UTF-8"), std::string::npos) << records[0].error;
  }
}

}  // namespace
}  // namespace corefit::text
