/*
 * Turns the numbers of a finding into a paragraph of English that gives the values, the reason the
 * model cannot meet them and what to check. The three public functions are independent and keep no
 * state. They take their figures as given and test nothing again, so a caller must already have
 * established the finding. Points and figures pass through the two local helpers, which keep
 * rounding uniform.
 */
#include "fit/targets_text.h"

#include <cmath>

#include "text/readable.h"

namespace corefit {
namespace {

// Four significant digits unless said otherwise, as the refine step's texts write figures.
std::string Number(double value, int digits = 4) {
  return text::Rounded(value, digits);
}

std::string Point(const CurvePoint& p) {
  return Number(p.B) + " T at " + Number(p.H) + " A/m";
}

}  // namespace

std::string CurveNotMonotonicText(const CurvePoint& lower, const CurvePoint& higher, int pairs) {
  std::string text = "Curve not monotonic: the induction does not rise from " + Point(lower) +
                     " to " + Point(higher);
  // `pairs` includes the pair already named, so 3 gives "and at 2 more places".
  if (pairs > 1) text += " (and at " + std::to_string(pairs - 1) + " more places)";
  return text +
         ", but the model's magnetisation curve rises everywhere, so it cannot meet both points. "
         "Check the digitised points and the units of their columns.";
}

std::string PointAboveSaturationText(std::span<const CurvePoint> points, Stored reference_Bs,
                                     Stored fitted_Bs) {
  std::string list;
  // Names at most the first three points, in the caller's order, and counts the rest: five points
  // give three and "and 2 more".
  for (std::size_t i = 0; i < points.size() && i < 3; ++i) {
    list += (i == 0 ? "" : "; ") + Point(points[i]);
  }
  if (points.size() > 3) list += " and " + std::to_string(points.size() - 3) + " more";
  const std::string one = points.size() == 1 ? "This point lies" : "These points lie";
  // Both Bs values get five digits, since four could print them alike: 0.49012 and 0.49008 would
  // both read 0.4901.
  return "Point above saturation: " + list + ". " + one +
         " at or above the saturation asymptote B = Bs + µ0 H of the fit to the datasheet's other "
         "figures (Bs = " +
         Number(reference_Bs, 5) +
         " T), which the model's induction never crosses; to reach them the fit raises Bs to " +
         Number(fitted_Bs, 5) +
         " T and pulls the other figures with it. Check the points, or leave out those in deep "
         "saturation.";
}

std::string MuIUnreachableText(Stored entered, Stored with_mu, Stored without_mu,
                               std::span<const Pull> pulls) {
  // Signed deviation relative to `entered`, which must not be zero: a model µi of 1500 against
  // 2000 passes -0.25 to Percent.
  const auto off = [&](Stored model) {
    return Number(model) + " (" + text::Percent((static_cast<double>(model) - entered) / entered) +
           ")";
  };
  std::string text = "Initial permeability out of reach: the datasheet's µi " + Number(entered) +
                     " cannot be met together with the other figures. Fitted without it, the "
                     "model's µi is " +
                     off(without_mu) + "; fitted with it, " + off(with_mu);
  if (pulls.empty()) {
    text += ", and the other figures barely move.";
  } else {
    text += ", which moves ";
    for (std::size_t i = 0; i < pulls.size(); ++i) {
      // The last item is joined by "and", earlier ones by commas: "a, b and c".
      if (i > 0) text += i + 1 == pulls.size() ? " and " : ", ";
      text += "the " + std::string(pulls[i].label) + " from " + Number(100 * pulls[i].without, 2) +
              " % to " + Number(100 * pulls[i].with, 2) + " % off";
    }
    text += ": these pull against µi.";
  }
  return text +
         " The model ties µi to Br, Bs and Hc (µi = 1 + Br (Bs - Br) / (Hc Bs µ0)); weight the "
         "figures you trust more, or check µi against the curve's slope at the origin.";
}

}  // namespace corefit
