#include "text/readable.h"

#include <cstdio>

namespace corefit::text {

std::string Rounded(double value, int digits) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

std::string Percent(double fraction, PercentForm form) {
  const bool decimals = form.kind == PercentForm::Digits::kDecimals;
  const char* format =
      decimals ? (form.sign ? "%+.*f %%" : "%.*f %%") : (form.sign ? "%+.*g %%" : "%.*g %%");
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, form.digits, fraction * 100);
  std::string text = buffer;
  if (form.true_minus && text[0] == '-') text = "\u2212" + text.substr(1);
  return text;
}

}  // namespace corefit::text
