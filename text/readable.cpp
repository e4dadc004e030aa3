/*
 * Formats doubles for people by way of printf's own rounding, checking for non-finite values
 * before it formats anything. Values too long for a plain form are passed on: DeviationPercent
 * hands them to Percent, and Plain to Rounded. No state is shared between calls.
 */
#include "text/readable.h"

#include <cmath>
#include <cstdio>

namespace corefit::text {

std::string Rounded(double value, int digits) {
  if (!std::isfinite(value)) return std::string(kNoNumber);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

std::string Percent(double fraction, PercentForm form) {
  const double percent = fraction * 100;
  // The product is tested, not the fraction, because a finite fraction can overflow here: 1e307
  // times 100 is infinite.
  if (!std::isfinite(percent)) return std::string(kNoNumber);
  if (std::fabs(percent) >= kLongestPlainPercent) {
    form.kind = PercentForm::Digits::kSignificant;
    form.digits = 3;
  }
  const bool decimals = form.kind == PercentForm::Digits::kDecimals;
  const char* format =
      decimals ? (form.sign ? "%+.*f %%" : "%.*f %%") : (form.sign ? "%+.*g %%" : "%.*g %%");
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, form.digits, percent);
  std::string text = buffer;
  // A percentage that rounds to zero has no sign: "0.0000 %", never "-0.0000 %".
  if (decimals && (text[0] == '-' || text[0] == '+') &&
      text.find_first_not_of("0.", 1) == text.find(' ')) {
    // Past the sign, the first character other than '0' and '.' is the blank before '%', so each
    // digit is zero; "+0.05 %" stops at its 5 and keeps the sign.
    text.erase(0, 1);
  }
  // Must follow the zero test above, which looks for the one-byte '-'.
  if (form.true_minus && text[0] == '-') text = "\u2212" + text.substr(1);
  return text;
}

std::string DeviationPercent(double fraction, bool true_minus) {
  const double percent = fraction * 100;
  if (!std::isfinite(percent)) return std::string(kNoNumber);
  // Beyond a million per cent two decimals would make a figure of up to 40 digits.
  if (std::fabs(percent) >= kLongestPlainPercent) {
    // Passes the fraction, not the percentage, since Percent multiplies by 100 itself.
    return Percent(
        fraction,
        {.digits = 3, .kind = PercentForm::Digits::kSignificant, .true_minus = true_minus});
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%+.2f", fraction * 100);
  std::string text = buffer;
  if (text == "+0.00" || text == "-0.00") return "0.00 %";
  if (true_minus && text[0] == '-') text = "\u2212" + text.substr(1);
  return text + " %";
}

std::string Plain(double value, int digits) {
  // No number, or one so large that its digits would outgrow any column: as Rounded writes it.
  if (!std::isfinite(value) || std::fabs(value) >= kLongestPlain ||
      (value != 0 && std::fabs(value) < kShortestPlain)) {
    return Rounded(value, digits);
  }
  // Zero has to leave here: its logarithm is minus infinity, which has no int value.
  if (value == 0) return "0";
  // Rounding down, not towards zero, keeps small values right: 0.00052 has logarithm -3.28, so
  // exponent -4 and, with 6 digits, 9 decimals.
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  const int decimals = digits - 1 - exponent;
  char buffer[400];
  if (decimals <= 0) {
    // Digits beyond the significant ones become zeros.
    const double unit = std::pow(10.0, -decimals);
    // With 6 digits, 1507914.4 has exponent 6 and unit 10: 150791.44 rounds to 150791 and gives
    // "1507910".
    std::snprintf(buffer, sizeof buffer, "%.0f", std::nearbyint(value / unit) * unit);
    return buffer;
  }
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace corefit::text
