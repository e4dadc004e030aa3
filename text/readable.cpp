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
  if (form.true_minus && text[0] == '-') text = "\u2212" + text.substr(1);
  return text;
}

}  // namespace corefit::text
