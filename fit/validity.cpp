#include "fit/validity.h"

#include <cmath>
#include <vector>

#include "fit/value_rules.h"
#include "text/escape.h"
#include "text/readable.h"

namespace corefit {
namespace {

using text::ShownValue;

// Knuth's TwoSum: s + error = a + b exactly, s the rounded sum, for finite a, b whose sum does
// not overflow; no condition on their magnitudes. Each operation rounds once to the extended
// format, so no step may be fused or reordered (the build never contracts).
struct Sum {
  Extended s;
  Extended error;
};
Sum TwoSum(Extended a, Extended b) {
  const Extended s = a + b;
  const Extended b_virtual = s - a;
  const Extended a_virtual = s - b_virtual;
  return {s, (a - a_virtual) + (b - b_virtual)};
}

// A figure for a sentence: five significant digits.
std::string Short(double value) {
  return text::Rounded(value, 5);
}

}  // namespace

std::string LossBelowHcText(const Candidate& best, Stored peak_b, Stored peak_h) {
  const double threshold = static_cast<double>(best.Bs) * best.Br /
                           (static_cast<double>(best.Bs) + static_cast<double>(best.Br));
  return "Loss figure outside the model's loop: at the peak induction " + Short(peak_b) +
         " T the model's field Hm = " + Short(peak_h) + " A/m is not above Hc = " + Short(best.Hc) +
         " A/m. The loss formula is the energy of the loop only for Hm above Hc, which with "
         "these parameters means a peak induction above Bs Br/(Bs + Br) = " +
         Short(threshold) +
         " T; the loss figure lies outside the loop the formula describes, so the match of the "
         "loss means nothing and neither does the fit. Give a loss figure at a higher peak "
         "induction.";
}

std::string PeakAboveBsText(const Candidate& best, Stored peak_b) {
  return "Peak induction at or above saturation: the loss figure's peak induction " +
         Short(peak_b) + " T is not below the model's Bs = " + Short(best.Bs) +
         " T, and no field of the model reaches it (the field formula falls back to a root "
         "outside its range), so the model's loss there means nothing and neither does the fit. "
         "Check the peak induction and its unit: a slip such as 0.9 for 0.09 gives this.";
}

std::string SameInductionText(Stored induction) {
  return "Equal inductions: the knee point and the saturation point both lie at " +
         Short(induction) +
         " T and differ in field only, so the fit cannot tell the knee from saturation. Take "
         "the knee point from the bend of the curve, well below saturation.";
}

std::string CoreAreaText(Stored area, std::string_view text) {
  return "Large core: the cross-section " + ShownValue(TrimmedValue(text)) +
         " has no unit and so is " + Short(area) + " m2, above " + Short(kLargestCoreArea) +
         " m2 (100 cm2). Did you mean mm2? Write the unit with the value, as in " +
         std::string(TrimmedValue(text)) + "mm2.";
}

std::string CorePathText(Stored path, std::string_view text) {
  return "Long magnetic path: the path length " + ShownValue(TrimmedValue(text)) +
         " has no unit and so is " + Short(path) + " m, above " + Short(kLongestCorePath) +
         " m. Did you mean mm? Write the unit with the value, as in " +
         std::string(TrimmedValue(text)) + "mm.";
}

std::string CoreGapText(Stored gap, Stored path) {
  return "Gap too long: the gap Lg = " + Short(gap) +
         " m is not below the magnetic path Lm = " + Short(path) +
         " m. Lm is the core's magnetic path without the gap; were the two swapped, or a unit "
         "lost?";
}

std::string PeakAboveSaturationText(Stored peak, Stored sat_b, int figure) {
  const std::string which = figure == 0 ? std::string("the loss figure's")
                                        : "loss figure " + std::to_string(figure) + "'s";
  return "Peak induction above saturation: " + which + " peak induction " + Short(peak) +
         " T lies above the saturation point's " + Short(sat_b) +
         " T. A datasheet gives its losses well below saturation, so this is most likely a slip: "
         "check the peak induction of that loss figure.";
}

std::optional<int> ExactSign(std::span<const Extended> terms) {
  // Components in increasing magnitude, nonoverlapping, zeros left out (Shewchuk's
  // Grow-Expansion with zero elimination): adding a term runs it through TwoSum with each
  // component from the smallest up, keeping every rounding error.
  std::vector<Extended> expansion;
  for (const Extended term : terms) {
    if (!std::isfinite(term)) return std::nullopt;
    std::vector<Extended> grown;
    Extended q = term;
    for (const Extended component : expansion) {
      const Sum sum = TwoSum(q, component);
      if (sum.error != 0) grown.push_back(sum.error);
      q = sum.s;
    }
    if (q != 0) grown.push_back(q);
    for (const Extended component : grown) {
      if (!std::isfinite(component)) return std::nullopt;  // a partial sum overflowed
    }
    expansion = std::move(grown);
  }
  if (expansion.empty()) return 0;
  // The largest component outweighs all the others together (they do not overlap it).
  return expansion.back() > 0 ? 1 : -1;
}

bool PeakFieldAboveHc(const Candidate& c, Stored peak_b) {
  // The written-out tests are false for NaN, so a NaN parameter leaves the region too.
  if (!(c.Hc > 0) || !(c.Br > 0) || !(c.Br < c.Bs)) return false;
  const Extended B = peak_b, Bs = c.Bs, Br = c.Br;
  // Bpk Bs + Bpk Br - Bs Br: products of two 24-bit significands, exact in 64 bits.
  const Extended terms[] = {B * Bs, B * Br, -(Bs * Br)};
  const std::optional<int> sign = ExactSign(terms);
  return sign && *sign > 0;
}

bool PeakAtOrAboveBs(const Candidate& c, Stored peak_b) {
  return !(peak_b < c.Bs);
}

bool SameInduction(Stored knee_b, Stored sat_b) {
  return knee_b == sat_b;
}

bool CoreAreaTooLarge(Stored area) {
  return Gt(area, kLargestCoreArea);
}

bool GapNotBelowPath(Stored gap, Stored path) {
  return !Lt(gap, path);
}

bool CorePathTooLong(Stored path) {
  return Gt(path, kLongestCorePath);
}

}  // namespace corefit
