// The text module's UTF-8 helpers, the escaping of user text and the error type.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "text/escape.h"
#include "text/readable.h"
#include "text/utf8.h"

namespace corefit::text {
namespace {

TEST(Escape, MarkupControlCharactersAndBadUtf8) {
  struct Case {
    std::string in, out;
  };
  const std::string bad = "\uFFFD";
  for (const Case& c : std::vector<Case>{
           {"N87 <ferrite> & \"Co\" 'x'", "N87 &lt;ferrite&gt; &amp; &quot;Co&quot; &#39;x&#39;"},
           {"Mn\u2011Zn \u00E9 \U0001F9F2", "Mn\u2011Zn \u00E9 \U0001F9F2"},  // kept as they are
           {"a\tb\nc", "a\tb\nc"},
           {std::string("a\0b", 3), "a" + bad + "b"},
           {"a\x1b[31mb\x7f", "a" + bad + "[31mb" + bad},
           {"\u0085", bad},                              // a C1 control character
           {"\xff\xfe", bad + bad},                      // not UTF-8
           {"\xC0\x80", bad + bad},                      // overlong NUL
           {"\xED\xA0\x80", bad + bad + bad},            // a surrogate
           {"\xF4\x90\x80\x80", bad + bad + bad + bad},  // above U+10FFFF
           {"\xE2\x82", bad + bad},                      // cut short
           // what reorders the text around it shows as in the text output
           {"N87 \u202e78N", "N87 \\u202e78N"},
           {"\u2066<iso>\u2069", "\\u2066&lt;iso&gt;\\u2069"},
           {"\u200e\u200f\u061c\u2028\u2029", "\\u200e\\u200f\\u061c\\u2028\\u2029"},
       }) {
    EXPECT_EQ(EscapeHtml(c.in), c.out) << c.in;
  }
}

// The numbers people read: as printf writes them while they are of a sensible size, in three
// significant digits beyond, and never "inf" or "nan".
TEST(Readable, FiniteNumbersAsPrintfWritesThemTheRestShortOrNoNumber) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Rounded(196.54184), "196.542");
  EXPECT_EQ(Rounded(0.059255183, 4), "0.05926");
  EXPECT_EQ(Rounded(2e-7), "2e-07");
  EXPECT_EQ(Rounded(-1.5e300), "-1.5e+300");
  for (const double bad : {inf, -inf, nan}) EXPECT_EQ(Rounded(bad), kNoNumber) << bad;

  const PercentForm two{.digits = 2};
  const PercentForm page{
      .digits = 3, .kind = PercentForm::Digits::kSignificant, .true_minus = true};
  const struct {
    double fraction;
    PercentForm form;
    const char* text;
  } cases[] = {
      {0.0552, {}, "+5.5 %"},
      {-0.0173, two, "-1.73 %"},
      {-0.9998, two, "-99.98 %"},
      {9999.994, two, "+999999.40 %"},  // just below a million per cent: still plain
      {10000, two, "+1e+06 %"},         // a million: three significant digits
      {1.2345e28, two, "+1.23e+30 %"},  // the 31 digits a table row once held
      {-3e10, {.digits = 1, .sign = false}, "-3e+12 %"},
      {-0.0173, page, "\u22121.73 %"},
      {inf, two, "n/a"},
      {-inf, page, "n/a"},
      {nan, {}, "n/a"},
      {1e308, two, "n/a"},                 // times 100 it is no longer finite
      {-1e-9, {.digits = 4}, "0.0000 %"},  // rounds to zero: no sign, never "-0.0000 %"
      {1e-9, two, "0.00 %"},
      {-0.0, {}, "0.0 %"},
      {-0.00004, {.digits = 4}, "-0.0040 %"},  // not zero: its sign stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Percent(c.fraction, c.form), c.text) << c.fraction;
    EXPECT_LE(Percent(c.fraction, c.form).size(), 12u) << c.fraction;
  }
  // The tables' forms keep to the same rule at their extremes.
  EXPECT_EQ(DeviationPercent(-0.0173), "-1.73 %");
  EXPECT_EQ(DeviationPercent(9999.994), "+999999.40 %");
  EXPECT_EQ(DeviationPercent(1.2345e28), "+1.23e+30 %");
  EXPECT_EQ(DeviationPercent(inf), kNoNumber);
  EXPECT_EQ(DeviationPercent(nan, true), kNoNumber);
  EXPECT_EQ(Plain(2e6), "2000000");
  EXPECT_EQ(Plain(0.00052), "0.00052");
  EXPECT_EQ(Plain(2.11888e30), "2.11888e+30");
  EXPECT_EQ(Plain(1e-37), "1e-37");
  EXPECT_EQ(Plain(-inf), kNoNumber);
}

TEST(Utf8, EncodesAndDecodesEveryLength) {
  for (const char32_t code_point :
       {U'A', U'\u00E9', U'\u0418', U'\u2011', U'\uFFFD', U'\U0001F9F2', U'\U0010FFFF', U'\0'}) {
    std::string encoded;
    AppendUtf8(encoded, code_point);
    std::string_view rest = encoded;
    EXPECT_EQ(TakeUtf8(rest), code_point) << static_cast<unsigned long>(code_point);
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(IsUtf8(encoded));
  }
}

TEST(Utf8, InvalidSequencesTakeOneByteAndFailTheCheck) {
  for (const std::string_view bad :
       {"\xff", "\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\xE2\x82x"}) {
    std::string_view rest = bad;
    EXPECT_EQ(TakeUtf8(rest), std::nullopt) << testing::PrintToString(std::string(bad));
    EXPECT_EQ(rest.size(), bad.size() - 1);
    EXPECT_FALSE(IsUtf8(bad));
    EXPECT_FALSE(IsUtf8("ok " + std::string(bad)));
  }
  EXPECT_TRUE(IsUtf8(""));
}

TEST(Utf8, PrefixNeverCutsACharacter) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes;
    std::string_view prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"abc", 5, "abc"},
           {"abc", 2, "ab"},
           {"abc", 0, ""},
           {"\u0418\u0418", 3, "\u0418"},  // 2 + 2 bytes: the second does not fit
           {"\u0418\u0418", 4, "\u0418\u0418"},
           {"a\U0001F9F2", 4, "a"},  // a 4-byte character is left out whole
           {"a\U0001F9F2b", 5, "a\U0001F9F2"},
           {"a\xff"
            "b",
            2, "a\xff"},  // a stray byte is a character of its own
           {"\xE2\x82", 1, "\xE2"},
       }) {
    EXPECT_EQ(Utf8Prefix(c.text, c.max_bytes), c.prefix)
        << testing::PrintToString(std::string(c.text)) << " in " << c.max_bytes;
  }
}

TEST(ShownValue, CutsLongTextsAtWholeCharacters) {
  EXPECT_EQ(ShownValue("0.3"), "\"0.3\"");
  const std::string sixty(60, 'x');
  EXPECT_EQ(ShownValue(sixty), "\"" + sixty + "\"");
  EXPECT_EQ(ShownValue(sixty + "y"), "\"" + sixty + "...\"");
  // 59 ASCII characters, then two two-byte characters: the first stays whole, the second goes.
  const std::string umlauts = std::string(59, 'x') + "\u00e4\u00f6";
  EXPECT_EQ(ShownValue(umlauts), "\"" + std::string(59, 'x') + "\u00e4...\"");
  EXPECT_EQ(ShownValue(std::string(59, 'x') + "\u00e4"), "\"" + std::string(59, 'x') + "\u00e4\"");
}

// The progress line of a batch shows a name this way: whole characters only, nothing that a
// terminal would take as a control.
TEST(Utf8, PrintableLineKeepsWholeCharactersAndNoControls) {
  struct Case {
    std::string_view text;
    std::size_t max_characters;
    std::string_view line;
  };
  for (const Case& c : std::vector<Case>{
           {"Ferrite N87", 50, "Ferrite N87"},
           {"abcdef", 3, "abc"},
           {"\u0424\u0435\u0440\u0440\u0438\u0442", 2, "\u0424\u0435"},  // two characters, 4 bytes
           {"a\U0001F9F2b", 2, "a\U0001F9F2"},
           {"tab\there\r\x1b[2J", 50, "tab?here??[2J"},
           {"del\x7f c1\u009b", 50, "del? c1?"},
           {"N87 \u202e78N \u2066x\u2069\u200f", 50, "N87 ?78N ?x??"},
           {"a\xff"
            "b\xE2\x82",
            50, "a?b??"},  // every byte of an invalid sequence on its own
       }) {
    EXPECT_EQ(PrintableLine(c.text, c.max_characters), c.line)
        << testing::PrintToString(std::string(c.text));
  }
}

}  // namespace
}  // namespace corefit::text

namespace corefit {
namespace {

TEST(Error, CarriesMessageHintAndStatus) {
  const Error plain("no such file 'x.csv'");
  EXPECT_STREQ(plain.what(), "no such file 'x.csv'");
  EXPECT_EQ(plain.hint(), "");
  EXPECT_EQ(plain.status(), ExitStatus::kBadInput);

  const Error full("cannot write report 'r.html': No space left on device", "free some space",
                   ExitStatus::kCannotWrite);
  EXPECT_EQ(full.hint(), "free some space");
  EXPECT_EQ(full.status(), ExitStatus::kCannotWrite);
  EXPECT_EQ(static_cast<int>(full.status()), 3);
}

TEST(Error, StatusesHaveTheirDocumentedNumbers) {
  EXPECT_EQ(static_cast<int>(ExitStatus::kSuccess), 0);
  EXPECT_EQ(static_cast<int>(ExitStatus::kNotFitted), 1);
  EXPECT_EQ(static_cast<int>(ExitStatus::kBadInput), 2);
  EXPECT_EQ(static_cast<int>(ExitStatus::kCannotWrite), 3);
}

}  // namespace
}  // namespace corefit
