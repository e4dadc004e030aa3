// The target fit's notes: what each of its findings says to the user, written apart from the
// fit that finds them.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fit/targets.h"

namespace corefit {

// The curve's inductions fall (or stay) while its fields rise, between `lower` and `higher`
// (adjacent in the order of the field), and at `pairs` such places in all.
std::string CurveNotMonotonicText(const CurvePoint& lower, const CurvePoint& higher, int pairs);

// `points` lie at or above the saturation asymptote B = Bs + µ0 H of the fit to the datasheet's
// other figures, whose Bs is `reference_Bs`; the target fit has Bs = `fitted_Bs`.
std::string PointAboveSaturationText(std::span<const CurvePoint> points, Stored reference_Bs,
                                     Stored fitted_Bs);

// How far one kind of target misses, fitted with and without µi: the largest relative deviation
// of the kind (for a curve, the root-mean-square one), 0.05 for 5 %.
struct Pull {
  std::string_view label;
  double without = 0;
  double with = 0;
};

// µi = `entered` is out of reach: the fit with it gives `with_mu`, the fit without it
// `without_mu`; `pulls` are the kinds that fitting µi moves away from their figures, the one that
// moves most first.
std::string MuIUnreachableText(Stored entered, Stored with_mu, Stored without_mu,
                               std::span<const Pull> pulls);

}  // namespace corefit
