// What a fit is worth: the severities of its warnings and the verdict they make.
#pragma once

#include <span>
#include <string_view>

namespace corefit {

// What a warning does to the verdict: kCheck asks the user to look (the fit stands), kInvalid
// says the fit means nothing (the loss figure lies where the model's loss is no loop energy),
// kNoResult marks the no-fit result itself.
enum class Severity { kCheck, kInvalid, kNoResult };

enum class Verdict {
  kGood,     // fitted, no warning
  kCheck,    // fitted, with warnings to read
  kInvalid,  // fitted, but the loss figure lies outside the model's range: not a usable fit
  kNoFit,    // no candidate came within 100 % of the data
};

// "good", "check", "invalid", "no_fit".
std::string_view VerdictName(Verdict verdict);

// The verdict of a fit from whether it was fitted and the severities of its warnings: not fitted
// (or a kNoResult warning) is kNoFit, else any kInvalid warning makes it kInvalid, any other
// warning kCheck, none kGood.
Verdict MakeVerdict(bool fitted, std::span<const Severity> warnings);

// Whether a verdict counts as fitted for the exit status: only good and check do.
inline bool Usable(Verdict verdict) {
  return verdict == Verdict::kGood || verdict == Verdict::kCheck;
}

}  // namespace corefit
