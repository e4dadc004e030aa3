/*
 * Turns warnings, fit sources and numbers into the short texts that reports show, and tallies the
 * verdicts of a run. The tally is the only state: Add counts one record at a time and Text reads
 * the sums. The other functions work from their arguments alone.
 */
#include "report/fields.h"

#include <algorithm>
#include <cmath>

#include "report/report.h"
#include "text/number_text.h"
#include "text/readable.h"

namespace corefit::report {

std::string WarningCodes(const std::vector<Warning>& warnings, std::string_view between) {
  std::string codes;
  for (const Warning& w : warnings) {
    if (!codes.empty()) codes += between;
    codes += WarningName(w.code);
  }
  return codes;
}

std::string_view SourceName(FitSource source) {
  return source == FitSource::kRefined ? "refined" : "grid";
}

void VerdictCounts::Add(const MaterialRecord& record) {
  ++materials;
  // A record without a fit has no verdict to read, so it counts in `materials` and `not_read`
  // only.
  if (!record.fit) {
    ++not_read;
    return;
  }
  switch (record.fit->chosen.verdict) {
    case Verdict::kGood:
      ++good;
      break;
    case Verdict::kCheck:
      ++check;
      break;
    case Verdict::kInvalid:
      ++invalid;
      break;
    case Verdict::kNoFit:
      ++no_fit;
      break;
  }
}

std::string VerdictCounts::Text() const {
  std::string out = std::to_string(materials) + (materials == 1 ? " material: " : " materials: ") +
                    std::to_string(good) + " good, " + std::to_string(check) + " check, " +
                    std::to_string(invalid) + " invalid, " + std::to_string(no_fit) + " no fit";
  if (not_read > 0) out += ", " + std::to_string(not_read) + " not read";
  return out;
}

std::string Shortest(Stored v) {
  // NaN and the infinities get their texts here, so ShortestNumber sees finite values only.
  if (std::isnan(v)) return "not a number";
  if (std::isinf(v)) return v > 0 ? "\u221E" : "\u2212\u221E";
  return text::ShortestNumber(v);
}

std::string Approx(double v, std::string_view unit) {
  int e3 = 0;
  if (v != 0 && std::isfinite(v) && (std::fabs(v) < 0.01 || std::fabs(v) >= 1e4)) {
    // The exponent is a multiple of three: 12500 gives floor(4.097 / 3) * 3 = 3, so 12.5 with "k".
    // The clamp keeps the index into kPrefix within 0 to 6.
    e3 = std::clamp(static_cast<int>(std::floor(std::log10(std::fabs(v)) / 3)) * 3, -9, 9);
  }
  static constexpr const char* kPrefix[] = {"n", "\u00B5", "m", "", "k", "M", "G"};
  std::string s = text::Rounded(v / std::pow(10.0, e3), 4);
  if (s.size() > 1 && s[0] == '-') s = "\u2212" + s.substr(1);
  return s + " " + kPrefix[e3 / 3 + 3] + std::string(unit);
}

}  // namespace corefit::report
