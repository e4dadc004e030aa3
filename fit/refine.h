// Refining the grid's best: a continuous least-squares polish of Hc, Br and Bs against the two
// curve points and every loss figure, kept to the region where the model's loss formula holds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/warning.h"
#include "model/model.h"
#include "search/search.h"

namespace corefit {

// One loss figure: the loss per volume (W/m^3) at a peak induction (T) and a frequency (Hz).
struct LossFigure {
  Stored LossMeasured = 0;
  Stored PeakB = 0;
  Stored Frequency = 0;
};

// The entered data's own loss figure (LossMeasured at PointB(3) and Frequency), then `extra`.
std::vector<LossFigure> AllLossFigures(const EnteredData& data, std::span<const LossFigure> extra);

// The valid region
// ----------------
// The loss formula is the energy of the model's loop only where the peak field Hm lies above Hc
// (PeakFieldAboveHc of fit/validity.h: Bpk (Bs + Br) > Bs Br, exact on the stored values), and the
// field formula solves M(H) = B only for B below Bs. For Bs > Bpk the first reads
// Br < Bs Bpk / (Bs - Bpk).
// Hc > 0, 0 < Br < Bs, Bs above the saturation point's polarisation PointB(1) (below it the
// field formula returns a finite number that is no solution), and at every loss figure Bpk < Bs
// and Hm > Hc.
bool InValidRegion(const EnteredData& data, std::span<const LossFigure> figures,
                   const Candidate& c);

// A relative deviation as people and scripts read it: the model against the datasheet,
// (model - entered) / entered, positive when the model's value is above the entered one, with the
// model's value beside the entered one. The search's own deviations have the other sign,
// (entered - model) / entered (model/model.h); this is their exact negation. The grid's fit
// (fit/fit.h) and the refine step's scored candidates both give theirs so.
struct Deviation {
  Stored entered = 0;
  Stored model = 0;
  Stored deviation = 0;
};

// The deviation as shown, (model - entered) / entered, from the search's (entered - model) /
// entered: the two differ only in the sign of the numerator and rounding is symmetric, so the
// negation is exact. 0 - x rather than -x keeps a zero deviation +0, so that no "-0.00 %" is
// shown. The one place the sign is turned.
inline Stored ShownDeviation(Stored search_deviation) {
  return 0 - search_deviation;
}

// One candidate scored against the curve points and every loss figure, with the program's own
// model functions in the stored precision. With a single loss figure FitError is exactly
// EvaluateCandidate's; with more it is
//
//   FitError = sqrt(((d1^2 + d2^2) + L1^2) + L2^2 + ...),
//
// the squares and the sum in extended precision, stored once.
struct ScoredCandidate {
  Candidate parameters;
  Stored FitError = std::numeric_limits<Stored>::infinity();
  Deviation saturation, knee;       // the fields at PointB(1) and PointB(2), A/m
  std::vector<Deviation> losses;    // per loss figure, W/m^3, in the order of the figures
  std::vector<Stored> peak_fields;  // Hm per loss figure, A/m
  // The fit error that the rounding of the stored loss terms alone can leave here. Each of the
  // four terms A, B, C, D is stored to a relative 2^-24, and the loss is 2 (((A - C) - B) - D) f,
  // so a loss whose terms cancel by the factor c = (|A| + |B| + |C| + |D|) / |A - C - B - D|
  // carries a relative noise of about c 2^-24 (c reaches thousands where Br is a few per cent of
  // Bs):
  //
  //   RoundingNoise = sqrt(sum over the loss figures of (c_k 2^-24)^2)
  double RoundingNoise = 0;
};
ScoredCandidate ScoreCandidate(const EnteredData& data, std::span<const LossFigure> figures,
                               const Candidate& c);

// A fit error at or below this is an exact fit where the loss terms cancel little: about ten
// times what the stored precision leaves there.
inline constexpr double kExactFitError = 1e-5;

// An exact fit: a fit error at or below the larger of kExactFitError and twice the candidate's
// RoundingNoise, since no stored parameter set can do reliably better than that noise.
double ExactBelow(const ScoredCandidate& s);
bool IsExact(const ScoredCandidate& s);

// Two exact fits are two solutions only where a ridge parts them: the fit error half-way between
// them must be above this many times what counts as exact (the larger ExactBelow of the two).
inline constexpr double kRidgeFactor = 10;
// Whether the sum of squared residuals half-way between two exact fits, `midpoint_cost`, is such a
// ridge: above (kRidgeFactor exact_below)^2, or not a number.
bool PartedByRidge(double midpoint_cost, double exact_below);

// The edges of the valid region a refined fit can rest on.
enum class RefineEdge {
  kNone,
  kPeakFieldAtHc,   // Hm = Hc at a loss figure (Br as large as the loss formula allows)
  kBrAtBs,          // Br = Bs
  kBsAtFloor,       // Bs at the saturation point's polarisation or at a peak induction
  kParameterLimit,  // Hc, Br or Bs at the far ends of the range refining searches
};

struct RefinedFit {
  ScoredCandidate fit;
  RefineEdge edge = RefineEdge::kNone;
  int edge_figure = 0;  // for kPeakFieldAtHc: the loss figure (0-based) that sets the limit
};

struct RefineResult {
  // False when no start lay in the valid region with a finite fit error (the data allow none, as
  // when a peak induction is not positive); the rest is then left at its defaults.
  bool refined = false;
  RefinedFit best;
  // Other distinct parameter sets that meet the figures exactly (IsExact).
  std::vector<RefinedFit> alternatives;
  // The grid's best scored against every figure: its own FitError with one loss figure.
  ScoredCandidate grid;
  std::int64_t evaluations = 0;  // model evaluations of the refine step, all starts together
  // What refining found worth saying, in the order found: kNoExactFit, kTwoSolutions and
  // kWorseThanGrid. The refined fit's other warnings (a poor fit, a square loop, ...) come from
  // the rules every fit is judged by (FitMaterial, fit/fit.h).
  std::vector<Warning> warnings;
};

// Refines `grid` (the fine search's best; all 0 for no fit) against `data` and the further loss
// figures `extra`. The grid's best starts the polish, projected into the valid region when it
// lies outside; a few fixed starts follow, which find a second exact fit where there is one. A
// pure function of its arguments.
RefineResult Refine(const EnteredData& data, std::span<const LossFigure> extra,
                    const BestResult& grid);

}  // namespace corefit
