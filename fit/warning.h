// What a fit can be warned about: one table of warning codes, the grid's and the refine step's,
// each with its name, label, severity and concern.
#pragma once

#include <string>
#include <string_view>

#include "fit/trust.h"

namespace corefit {

// What a fit can be warned about, in the order the grid's warnings are given; the refine step
// gives its own in the order it finds them. Each has its row in the table of warnings (fit.cpp),
// which holds its code, label, severity, concern and the rule that raises it; to add a warning,
// add it here and give it its row there (a refine warning's row has no rule: Refine raises it).
enum class WarningCode {
  kNoFit,           // no candidate of the fine search had a fit error below 1
  kLossBelowHc,     // the model's peak field Hm at the loss figure is not above Hc
  kPeakAboveBs,     // the loss figure's peak induction is at or above the model's Bs
  kPoorFit,         // fit error above kPoorFitError (the grid's, or the refined one)
  kSquareLoop,      // Br / Bs above 2/3 (the grid's, or the refined one)
  kCollapsedRange,  // a fine-search range is a single value
  kSameInduction,   // the knee and saturation inductions are equal
  kCoreSize,        // a core area or path given without a unit reads like millimetres
  // Raised by the refine step only (fit/refine.h):
  kNoExactFit,     // the best valid fit misses the figures: it lies on the valid region's edge,
                   // or (one loss figure) it is not exact (IsExact)
  kTwoSolutions,   // two distinct parameter sets meet the figures exactly (IsExact)
  kWorseThanGrid,  // the refined fit error is above the grid's: its best lay outside the region
};

// "no_fit", "poor_fit", "square_loop", "no_exact_fit", ...: the codes as they appear in the
// machine-readable output.
std::string_view WarningName(WarningCode code);
// "no fit", "poor fit", ...: the few words for a summary table.
std::string_view WarningLabel(WarningCode code);
// What the warning does to the verdict (fit/trust.h).
Severity WarningSeverity(WarningCode code);
// What the warning concerns, so that the report can show it beside that.
enum class Concern { kFit, kLoss, kCurve, kCore };
Concern WarningConcern(WarningCode code);

struct Warning {
  WarningCode code;
  std::string text;  // one or two plain English sentences: what happened and what to do
};

}  // namespace corefit
