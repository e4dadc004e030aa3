/*
 * Reduces a fit's warning severities to the gravest one, whatever their order, and gives each
 * verdict its fixed word.
 */
#include "fit/verdict.h"

namespace corefit {

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kGood:
      return "good";
    case Verdict::kCheck:
      return "check";
    case Verdict::kInvalid:
      return "invalid";
    case Verdict::kNoFit:
      return "no_fit";
  }
  // Reached only by a value that is none of the enumerators.
  return "";
}

Verdict MakeVerdict(bool fitted, std::span<const Severity> warnings) {
  if (!fitted) return Verdict::kNoFit;
  Verdict verdict = Verdict::kGood;
  for (const Severity s : warnings) {
    if (s == Severity::kNoResult) return Verdict::kNoFit;
    if (s == Severity::kInvalid) verdict = Verdict::kInvalid;
    // The kGood test keeps a later kCheck from lowering the verdict: kInvalid then kCheck stays
    // kInvalid.
    if (s == Severity::kCheck && verdict == Verdict::kGood) verdict = Verdict::kCheck;
  }
  return verdict;
}

}  // namespace corefit
