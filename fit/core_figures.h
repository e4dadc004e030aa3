// What a fitted core does in the circuit: inductance, AL value, saturation current, the current
// and the loss in watts at each loss figure, operating points and the loop table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/input.h"
#include "fit/refine.h"
#include "fit/warning.h"
#include "model/core.h"

namespace corefit {

// The incremental inductance at the saturation current is this fraction of the small-signal one
// unless the user chooses another.
inline constexpr double kDefaultSaturationFraction = 0.5;

// The core's values as the model's core formulas take them (model/core.h).
WoundCore MakeWoundCore(const CoreGeometry& core);

// Why a core cannot be computed with, naming the value: an area, path or turns not above zero,
// a negative gap, a value that is not finite; std::nullopt for a usable core. The readers of the
// command line and of a catalogue refuse these already; this guards the computations.
std::optional<std::string> CoreProblem(const WoundCore& core);

// Why a saturation fraction is unusable ("it must lie between 0 and 1, such as 0.5"), or
// std::nullopt.
std::optional<std::string> SaturationFractionProblem(double fraction);

// The core's current and loss at one loss figure.
struct CoreAtLoss {
  LossFigure figure;           // as entered
  Stored model_loss = 0;       // the model's loss per volume there, W/m^3
  Extended watts = 0;          // model_loss times the volume, W
  Extended entered_watts = 0;  // the entered loss times the volume, W
  Extended current = 0;        // A: the peak current for the figure's peak induction
  Extended field = 0;          // A/m: the field of the first magnetisation curve there
};

struct CoreFigures {
  WoundCore core;
  Extended volume = 0;                // m^3
  Extended initial_permeability = 0;  // mu_i of the fitted model
  Extended inductance = 0;            // small-signal L(0), H
  Extended al = 0;                    // L(0) / N^2 in nH per turn^2
  double saturation_fraction = kDefaultSaturationFraction;
  // Where L has fallen to saturation_fraction of L(0); absent when the gap keeps it above.
  struct Saturation {
    Extended current;     // A
    Extended field;       // A/m
    Extended induction;   // T
    Extended inductance;  // H
  };
  std::optional<Saturation> saturation;
  Extended half_bs_current = 0;  // A, for the induction Bs / 2
  Extended half_bs_field = 0;    // A/m
  std::vector<CoreAtLoss> losses;
  // kNoSaturationCurrent, kSaturationBelowPeak.
  std::vector<Warning> warnings;
};

// The core's figures with the fitted parameters `c` (Hc > 0, 0 < Br < Bs) at every loss figure.
// The core must pass CoreProblem and the fraction SaturationFractionProblem.
CoreFigures MakeCoreFigures(const Candidate& c, const WoundCore& core,
                            std::span<const LossFigure> figures,
                            double fraction = kDefaultSaturationFraction);

// The incremental inductance L(I) along the first magnetisation curve, for a plot: `points`
// points from I = 0 to `to_current` (at least 2 points).
std::vector<WindingPoint> InductanceCurve(const Candidate& c, const WoundCore& core,
                                          Extended to_current, int points);

// An operating point: a peak induction or, with a core, a peak current, at a frequency.
struct OperatingPoint {
  enum class Kind { kInduction, kCurrent } kind = Kind::kInduction;
  Stored value = 0;      // T or A
  Stored frequency = 0;  // Hz
};

// What the model says at an operating point. The peak induction Bpk is the loss formula's as for
// a loss figure (the mean curve's polarisation at the peak field Hm); for a peak current it is
// the first magnetisation curve's induction at that current, stored.
struct OperatingResult {
  OperatingPoint point;
  Stored peak_b = 0;                // T
  Stored peak_h = 0;                // Hm, A/m (the loss formula's)
  bool above_hc = false;            // Hm > Hc: the loss formula is the loop's energy
  bool below_bs = false;            // Bpk < Bs
  std::optional<Stored> loss;       // W/m^3, when above Hc and below Bs
  std::optional<Extended> watts;    // W, with a core
  std::optional<Extended> current;  // A, with a core
  // kGapLongerThanPath, kNoSaturationCurrent, kSaturationBelowPeak.
  std::vector<Warning> warnings;
};
OperatingResult EvaluateOperatingPoint(const Candidate& c, const std::optional<WoundCore>& core,
                                       const OperatingPoint& point);

// Why an operating point cannot be evaluated at all, or std::nullopt: a value or frequency not
// above zero, a peak current without a core.
std::optional<std::string> OperatingPointProblem(const OperatingPoint& point, bool with_core);

// The loop table of model/core.h at an operating point's peak field; empty when the point has
// no peak field within the model's range (above Bs).
std::vector<LoopRow> OperatingLoop(const Candidate& c, const std::optional<WoundCore>& core,
                                   const OperatingPoint& point, int points);

}  // namespace corefit
