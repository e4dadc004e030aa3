// Fitting every figure a datasheet shows: many points of the curve, the loop's Br and Hc at a
// stated peak field and the initial permeability, weighted per kind, by a polish after the
// refine step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/refine.h"
#include "model/model.h"

namespace corefit {

// The kinds of target, each with its row in kTargetKinds, in the order the fit lists them.
// To add a kind: add it here before kCount, give it its row in kTargetKinds, and give its model
// value and residual in TargetProblem (targets.cpp).
enum class TargetKind {
  kSaturation,           // the saturation point: its field
  kKnee,                 // the knee point: its field
  kLoss,                 // every loss figure: its loss per volume
  kCurve,                // the further curve points: each one's field
  kRemanence,            // the loop's Br at a peak field
  kCoercivity,           // the loop's Hc at a peak field
  kInitialPermeability,  // µi
  kCount
};
inline constexpr std::size_t kTargetKindCount = static_cast<std::size_t>(TargetKind::kCount);

struct TargetKindRow {
  TargetKind kind;
  std::string_view name;   // in the weight option and the machine-readable output
  std::string_view label;  // for people
  std::string_view unit;   // of the entered and model values
  std::string_view model;  // what the model's value is, in the model's terms
};

// The target kinds. Every one weighs 1 by default (TargetWeights); a curve's points share
// their kind's weight, so a curve counts as much as one datasheet figure however many points it
// has. To add a row, see TargetKind.
inline constexpr std::array<TargetKindRow, kTargetKindCount> kTargetKinds = {{
    {TargetKind::kSaturation, "saturation", "saturation field", "A/m",
     "the field of the first magnetisation curve at the saturation point's polarisation"},
    {TargetKind::kKnee, "knee", "knee field", "A/m",
     "the field of the first magnetisation curve at the knee point's polarisation"},
    {TargetKind::kLoss, "loss", "core loss", "W/m3",
     "the energy of the loop through the peak field of the loss figure's induction, times the "
     "frequency"},
    {TargetKind::kCurve, "curve", "curve", "A/m",
     "the field of the first magnetisation curve at each point's polarisation B - µ0 H"},
    {TargetKind::kRemanence, "remanence", "remanence", "T",
     "the induction at H = 0 of the symmetric loop through the stated peak field"},
    {TargetKind::kCoercivity, "coercivity", "coercivity", "A/m",
     "the field at B = 0 of the symmetric loop through the stated peak field"},
    {TargetKind::kInitialPermeability, "mu_i", "initial permeability", "",
     "the slope of the first magnetisation curve at the origin, over µ0"},
}};

constexpr bool TargetKindsInOrder() {
  for (std::size_t i = 0; i < kTargetKindCount; ++i) {
    if (static_cast<std::size_t>(kTargetKinds[i].kind) != i) return false;
  }
  return true;
}
static_assert(TargetKindsInOrder(), "each row of kTargetKinds sits at the index of its kind");

constexpr const TargetKindRow& KindRow(TargetKind kind) {
  return kTargetKinds[static_cast<std::size_t>(kind)];
}

// The kind named `name` (a row's name), or none.
std::optional<TargetKind> FindTargetKind(std::string_view name);

// One point of the magnetisation curve as a datasheet shows it: induction (T) at a field (A/m).
struct CurvePoint {
  Stored B = 0;
  Stored H = 0;
};

// A figure of the loop at a peak field: Br (T) or Hc (A/m) of the loop through +-Hmax (A/m).
struct LoopTarget {
  Stored value = 0;
  Stored Hmax = 0;
};

// The weight of each kind in the fit error. Each target of a kind weighs the kind's weight,
// except the curve points, which weigh the kind's weight over their number.
using TargetWeights = std::array<double, kTargetKindCount>;
inline constexpr TargetWeights kDefaultTargetWeights = {1, 1, 1, 1, 1, 1, 1};

// The ungapped core's inductance factor AL (nH per turn squared) and what one unit of µi gives
// on that core, 1e9 µ0 A / Lm nH: the model's AL is its µi times that.
struct AlTarget {
  Stored al = 0;
  double per_mu = 0;
};

// The targets beyond the entered data's two curve points and the loss figures.
struct Targets {
  std::vector<CurvePoint> curve;
  std::optional<LoopTarget> remanence;
  std::optional<LoopTarget> coercivity;
  std::optional<Stored> initial_permeability;
  // AL is µi seen through a core: the same kind of target (one weight), and a figure of its own
  // when both are given.
  std::optional<AlTarget> al;
  TargetWeights weights = kDefaultTargetWeights;

  // Whether there is anything to fit beyond what the refine step fits.
  bool Any() const { return !curve.empty() || remanence || coercivity || initial_permeability; }
};

// One target's entered and model value, with its deviation as people read it (Deviation:
// (model - entered) / entered).
struct TargetDeviation {
  TargetKind kind = TargetKind::kSaturation;
  int index = 0;  // the curve point or loss figure, from 0; 0 for the others
  Stored at = 0;  // the point's or figure's induction (T), the loop's Hmax (A/m), 0 for µi
  double weight = 1;
  Deviation value;
};

// The key a target's deviation goes by in the outputs: its kind's name, "al" for the AL figure.
constexpr std::string_view TargetKey(const TargetDeviation& t) {
  return t.kind == TargetKind::kInitialPermeability && t.index == 1 ? "al" : KindRow(t.kind).name;
}

// A curve's deviations in one line: the one farthest from 0 (with its point) and the root of
// their mean square.
struct CurveSummary {
  int points = 0;
  int worst_index = 0;
  Stored worst = 0;
  double rms = 0;
};

// What the target fit found worth saying, each with its text.
enum class TargetFinding {
  kCurveNotMonotonic,     // the curve's inductions do not rise with its fields
  kPointAboveSaturation,  // a point lies above the saturation asymptote B = Bs + µ0 H
  kMuIUnreachable,        // µi is out of reach with the other targets
};
struct TargetNote {
  TargetFinding finding;
  std::string text;
};

// One candidate scored against every target:
//
//   FitError = sqrt(sum over the targets of w_i d_i^2)
//
// with each relative deviation d_i stored once, the weighted squares and their sum in extended
// precision and the root stored once. Without further targets and with every weight 1 it is
// ScoreCandidate's fit error.
struct TargetScore {
  Candidate parameters;
  Stored FitError = std::numeric_limits<Stored>::infinity();
  std::vector<TargetDeviation> deviations;  // in the order of the kinds, then of index
  CurveSummary curve;
};
TargetScore ScoreTargets(const EnteredData& data, std::span<const LossFigure> figures,
                         const Targets& targets, const Candidate& c);

struct TargetFit {
  // False when no start lay in the valid region with a finite fit error.
  bool refined = false;
  TargetScore best;
  RefineEdge edge = RefineEdge::kNone;
  std::int64_t evaluations = 0;
  std::vector<TargetNote> notes;
};

// Polishes the refine step's result `refined` (its best and each alternative; the grid's best
// `grid` when the refine step found none) against every target of `targets` as well as the
// entered data and every loss figure, in least squares of the weighted relative deviations and
// in the valid region of the refine step, which then also keeps Bs above every curve point's
// polarisation. A pure function of its arguments.
TargetFit RefineTargets(const EnteredData& data, std::span<const LossFigure> extra,
                        const Targets& targets, const RefineResult& refined,
                        const BestResult& grid);

}  // namespace corefit
