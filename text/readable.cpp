#include "text/readable.h"

#include <cmath>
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

std::string DeviationPercent(double fraction, bool true_minus) {
  if (!std::isfinite(fraction)) return Rounded(fraction * 100) + " %";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%+.2f", fraction * 100);
  std::string text = buffer;
  if (text == "+0.00" || text == "-0.00") return "0.00 %";
  if (true_minus && text[0] == '-') text = "\u2212" + text.substr(1);
  return text + " %";
}

std::string Plain(double value, int digits) {
  if (!std::isfinite(value)) return Rounded(value, digits);
  if (value == 0) return "0";
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  const int decimals = digits - 1 - exponent;
  char buffer[400];
  if (decimals <= 0) {
    // Digits beyond the significant ones become zeros.
    const double unit = std::pow(10.0, -decimals);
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
