// Numbers for people: a value rounded to a few significant digits and a fraction as a percentage,
// the one form of each that the text output, the warnings and the report share.
#pragma once

#include <string>
#include <string_view>

namespace corefit::text {

// What a number that is not finite (a model value beyond the range of a stored real, or a
// deviation from one) reads as wherever people read numbers: the text output's tables, the
// warnings, the report. It is the one rule for such values: JSON has null for them and CSV an
// empty cell, so that no output shows "inf" or "nan" for a number.
inline constexpr std::string_view kNoNumber = "n/a";

// `value` with `digits` significant digits as printf's %g writes it: Rounded(196.54184) is
// "196.542", Rounded(0.059255183, 4) "0.05926", Rounded(2e-7) "2e-07"; kNoNumber when it is not
// finite.
std::string Rounded(double value, int digits = 6);

// How Percent writes a fraction: with `digits` decimals or significant digits, with or without
// a sign for positive values, and with the minus sign U+2212 for a page instead of '-'.
struct PercentForm {
  enum class Digits { kDecimals, kSignificant };
  int digits = 1;
  Digits kind = Digits::kDecimals;
  bool sign = true;
  bool true_minus = false;
};

// `fraction` times 100 followed by " %": 0.0552 gives "+5.5 %" in the default form, "+5.52 %"
// with two decimals, "5.52 %" with three significant digits and no sign. A percentage of
// kLongestPlainPercent or more is written with three significant digits ("+1.23e+30 %"), so
// that no number outgrows its column, and one that is not finite is kNoNumber. One that rounds
// to zero in the form's decimals has no sign ("0.0000 %", never "-0.0000 %").
std::string Percent(double fraction, PercentForm form = {});

// The percentage from which Percent leaves the form's decimals for three significant digits.
inline constexpr double kLongestPlainPercent = 1e6;

// A deviation, the one form every output gives it: the fraction as a percentage with a sign and
// two decimals, "0.00 %" for one that rounds to zero (never "-0.00 %"), without an exponent:
// 0.0552 gives "+5.52 %", -1e-7 "0.00 %". `true_minus` writes U+2212 for a page. Only a
// percentage of kLongestPlainPercent or more, which would otherwise take up to 40 digits, has
// three significant digits and an exponent ("+2.12e+30 %"); one that is not finite is kNoNumber.
std::string DeviationPercent(double fraction, bool true_minus = false);

// A value for a table, rounded to `digits` significant digits and without an exponent, so that
// one column never mixes notations: 2e6 gives "2000000", 1507914.4 "1507910", 196.54184
// "196.542", 0.00052 "0.00052". A value of kLongestPlain or more or below kShortestPlain (not
// zero), for which no column is wide enough, and one that is not finite are written as Rounded
// writes them ("2.11888e+30", "1e-37", kNoNumber).
std::string Plain(double value, int digits = 6);
inline constexpr double kLongestPlain = 1e12, kShortestPlain = 1e-6;

}  // namespace corefit::text
