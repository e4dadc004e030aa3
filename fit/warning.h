// What a fit can be warned about: one table of warning codes, the grid's and the refine step's,
// each with its name, label, severity, concern and scope.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fit/verdict.h"

namespace corefit {

// What a fit can be warned about, in the order a fit's warnings are given. Each code has its
// row in the table of warnings (fit.cpp), at the code's own index, with its name, label,
// severity, concern, scope and the rule that raises it. To add a warning: its code here (before
// kCount) and its row there, in the same place; the table's size and order are checked when it
// is compiled.
enum class WarningCode {
  kNoFit,         // no candidate of the fine search had a fit error below 1
  kLossBelowHc,   // the model's peak field Hm at the loss figure is not above Hc
  kPeakAboveBs,   // the loss figure's peak induction is at or above the model's Bs
  kImplausible,   // a parameter breaks the rules entered values obey (Bs above 3 T, Br not
                  // between 0 and Bs, Hc not above 0)
  kCannotFollow,  // fit error above kInvalidFitError: the model cannot follow these figures
  // Found by the refine step (fit/refine.h), for the refined fit only:
  kNoExactFit,     // the best valid fit misses the figures: it lies on the valid region's edge,
                   // or (one loss figure) it is not exact (IsExact)
  kTwoSolutions,   // two distinct parameter sets meet the figures exactly (IsExact)
  kWorseThanGrid,  // the refined fit error is above the grid's: its best lay outside the region
  // Found by the fit of further targets (fit/targets.h), for the refined fit only:
  kCurveNotMonotonic,     // the curve's inductions do not rise with its fields
  kPointAboveSaturation,  // a curve point lies above the saturation asymptote B = Bs + µ0 H
  kMuIUnreachable,        // µi cannot be met together with the other figures
  kPoorFit,               // fit error above kPoorFitError
  kSquareLoop,            // Br / Bs above 2/3
  kCollapsedRange,        // a fine-search range is a single value (the grid's fit only)
  kSameInduction,         // the knee and saturation inductions are equal
  kPeakAboveSaturation,   // a loss figure's peak induction is above the saturation point's
  kCoreSize,              // a core area or path given without a unit reads like millimetres, or a
                          // gap at or above the magnetic path
  // Found with the circuit figures (fit/circuit.h), for the chosen fit only:
  kNoSaturationCurrent,  // the gap keeps L above the saturation fraction however far it goes
  kSaturationBelowPeak,  // the saturation current is below the current a loss figure needs
  kAtBelowHc,            // an operating point's peak field is not above Hc
  kAtAboveBs,            // an operating point's peak induction is at or above Bs
  kAtNeedsCore,          // a peak current given for a material without a core
  kSteinmetzExponent,    // a Steinmetz exponent outside what magnetic materials show
  kResistanceDominates,  // the resistance carries most of the lowest figure's loss
  kCount,                // not a warning: the number of codes
};
inline constexpr std::size_t kWarningCodes = static_cast<std::size_t>(WarningCode::kCount);

// "no_fit", "poor_fit", "square_loop", "no_exact_fit", ...: the codes as they appear in the
// machine-readable output.
std::string_view WarningName(WarningCode code);
// "no fit", "poor fit", ...: the few words for a summary table.
std::string_view WarningLabel(WarningCode code);
// What the warning does to the verdict (fit/verdict.h).
Severity WarningSeverity(WarningCode code);
// What the warning concerns, so that the report can show it beside that.
enum class Concern { kFit, kLoss, kCurve, kCore };
Concern WarningConcern(WarningCode code);
// What the warning is about: the grid's search (its no-fit result, a collapsed range), the
// parameters of one fit (found for the grid's and the refined fit alike), or the entered values
// alone (the same for every fit of them), or the circuit figures of the chosen fit.
enum class Scope { kSearch, kFit, kInput, kCircuit };
Scope WarningScope(WarningCode code);

struct Warning {
  WarningCode code;
  std::string text;  // one or two plain English sentences: what happened and what to do
};

}  // namespace corefit
