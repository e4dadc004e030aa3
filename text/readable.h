// Numbers for people: a value rounded to a few significant digits and a fraction as a percentage,
// the one form of each that the text output, the warnings and the report share.
#pragma once

#include <string>

namespace corefit::text {

// `value` with `digits` significant digits as printf's %g writes it: Rounded(196.54184) is
// "196.542", Rounded(0.059255183, 4) "0.05926", Rounded(2e-7) "2e-07".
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
// with two decimals, "5.52 %" with three significant digits and no sign.
std::string Percent(double fraction, PercentForm form = {});

// A deviation, the one form every output gives it: the fraction as a percentage with a sign and
// two decimals, "0.00 %" for one that rounds to zero (never "-0.00 %"), never an exponent:
// 0.0552 gives "+5.52 %", -1e-7 "0.00 %". `true_minus` writes U+2212 for a page.
std::string DeviationPercent(double fraction, bool true_minus = false);

// A value for a table, rounded to `digits` significant digits and always without an exponent,
// so that one column never mixes notations: 2e6 gives "2000000", 1507914.4 "1507910", 196.54184
// "196.542", 0.00052 "0.00052". A value that is not finite is written as printf does.
std::string Plain(double value, int digits = 6);

}  // namespace corefit::text
