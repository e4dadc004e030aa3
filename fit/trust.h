// What a fit is worth: where the model's field and loss formulas mean something, the verdict on
// a fit, and the values that no datasheet holds.
//
// Every rule here is a small pure function of stored values, exact where it compares: the
// warnings and the verdict of a fit are built from them, and so is anything else that has to
// keep to the region where the model holds.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/model.h"

namespace corefit {

// ---------------------------------------------------------------------------------------------
// Where the loss formula holds

// The model's mean curve M(H) = (J_up(H) + J_down(H)) / 2 is odd and increasing, and
//
//   M(Hc) = Bs Br / (Bs + Br),
//
// so the peak field Hm at the loss figure's peak induction Bpk (the H with M(H) = Bpk) lies above
// Hc exactly when
//
//   Bpk (Bs + Br) > Bs Br,   that is   Bpk Bs + Bpk Br - Bs Br > 0.
//
// The loss expression is the energy of the loop only for Hm > Hc; at Hm = Hc it is 0 / 0, below
// it it is no energy at all (it can be far off or negative). The test is exact on the stored
// values: each of the three products of two stored reals is exact in the extended format, and
// the sign of their sum is found without rounding (ExactSign). It holds for the candidates a fit
// can give, Hc > 0 and 0 < Br < Bs; for any other candidate (or a value that is not finite) it is
// false, since no loop of the loss formula belongs to it. Hc itself does not enter the test.
bool PeakFieldAboveHc(const Candidate& c, Stored peak_b);

// The loss figure's peak induction is at or above the model's Bs, as stored: no field of the
// model reaches it (the field formula falls back to a root outside its own range). A peak
// induction that is not a number counts as above.
bool PeakAtOrAboveBs(const Candidate& c, Stored peak_b);

// The knee and saturation inductions are equal as entered (the dialogue's order check lets them
// pass): the two curve points then differ in field only and the fit cannot separate them.
bool SameInduction(Stored knee_b, Stored sat_b);

// A core given without units whose size reads like millimetres in metres: an area above
// kLargestCoreArea m^2 or a magnetic path above kLongestCorePath m. Values with a unit are
// taken as meant.
inline constexpr Stored kLargestCoreArea = 0.01f;  // m^2: 100 cm^2, a very large core
inline constexpr Stored kLongestCorePath = 2;      // m
bool CoreAreaTooLarge(Stored area);
bool CorePathTooLong(Stored path);
// The gap is at or above the magnetic path, which is the core's path without the gap: most
// likely the two were swapped or a unit was lost.
bool GapNotBelowPath(Stored gap, Stored path);

// Whether a value's text is a bare number, without a unit ("52", " 5.7 ", "1e-2"); a value made
// in code (empty text) has none either.
bool WithoutUnit(std::string_view text);

// The texts of the warnings these rules raise: what is wrong, with the values, and what to do.
// `peak_h` is the model's field Hm at `peak_b`.
std::string LossBelowHcText(const Candidate& best, Stored peak_b, Stored peak_h);
std::string PeakAboveBsText(const Candidate& best, Stored peak_b);
std::string SameInductionText(Stored induction);
// `area` and `path` as stored (m^2, m), `text` as given.
std::string CoreAreaText(Stored area, std::string_view text);
std::string CorePathText(Stored path, std::string_view text);
std::string CoreGapText(Stored gap, Stored path);
// A loss figure's peak induction `peak` above the saturation point's induction `sat_b`;
// `figure` numbers the loss figure (from 1) when there are several, else 0.
std::string PeakAboveSaturationText(Stored peak, Stored sat_b, int figure);

// The sign of the exact sum of `terms` (-1, 0 or +1), each an extended real, or 0 for an empty
// list. The terms are gathered into a nonoverlapping expansion by TwoSum (each step's rounding
// error is kept as a term of its own, so nothing is lost), and the sign of the sum is that of the
// expansion's largest component. Needs finite terms whose partial sums do not overflow; returns
// std::nullopt for a term that is not finite.
std::optional<int> ExactSign(std::span<const Extended> terms);

// ---------------------------------------------------------------------------------------------
// The verdict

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

// ---------------------------------------------------------------------------------------------
// Values no datasheet holds

// What an entered value must be, as stored in SI units.
enum class ValueRule {
  kPositive,     // above zero: a field, a loss, a frequency, an area, a path length
  kInduction,    // above zero and at most kHighestInduction
  kNotNegative,  // zero or above: a gap length
  kTurns,        // a whole number, at least 1
};

// No magnetic material saturates above about 2.5 T; an induction above this is a slip (most
// often induction and field swapped).
inline constexpr Stored kHighestInduction = 3;  // T

// Why a value breaks `rule`, or std::nullopt when it keeps it. `what` names the value ("the knee
// induction"), `text` is the text it was read from (shown as given, cut when long; may be empty
// for a value made in code, which is then shown as stored). The reason says what is wrong and
// what the value must be:
//   "the frequency \"-100\" is negative: it must be above zero"
//   "the knee induction \"1e-50\" rounds to zero in single precision: it must be above zero"
std::optional<std::string> BrokenRule(ValueRule rule, std::string_view what, Stored value,
                                      std::string_view text);

}  // namespace corefit
