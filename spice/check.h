// Circuit-simulator netlists of a fitted core: running the benches in ngspice and reading back
// what they measure beside what the model says.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "spice/netlist.h"

namespace corefit::spice {

// The bounds past which a check warns: the loss per cycle at the default step, and the
// induction of each curve point.
inline constexpr double kLossBound = 1e-3;
inline constexpr double kCurveBound = 5e-3;

// The model's value and the simulator's, side by side.
struct Measured {
  double model = 0;
  double simulated = 0;
  // (simulated - model) / model
  double Difference() const { return (simulated - model) / model; }
};

// One loss bench: the energy per cycle and volume (J/m^3), the loss per volume (W/m^3), the
// loop's remanence (T) and coercive field (A/m) at the bench's peak, and its peak induction (T).
// `skipped` says why a figure was not simulated (the model's loss means nothing at it: its peak
// field is not above Hc, or its peak induction is at or above Bs); the values are then 0.
struct LossCheck {
  LossFigure figure;
  double peak_field = 0;  // the model's Hm (A/m)
  Measured energy, loss, remanence, coercivity, peak_induction;
  std::string skipped;
  // The simulated loop: (H in A/m, B in T) over the measured cycle, at most kLoopSamples of
  // ngspice's time points, evenly picked; empty at a step finer than kMostPrintedSteps.
  std::vector<std::array<double, 2>> loop;
};
inline constexpr std::size_t kLoopSamples = 400;
// The finest step at which the check keeps the loop's samples (empty above it).
inline constexpr int kMostPrintedSteps = 20000;

// One curve point: the induction (T) at its field.
struct CurveCheck {
  CurvePoint point;
  Measured induction;
};

struct CheckResult {
  int steps_per_period = kDefaultStepsPerPeriod;
  std::vector<LossCheck> losses;
  std::vector<CurveCheck> curve;
};

// How to run the simulator: the program (looked up on the PATH) and the bench options.
struct CheckOptions {
  BenchOptions bench;
  std::string program = "ngspice";
};

// Runs `deck` with `program` -b in a temporary file and gives the .meas results by their
// (lower-case) names. Throws corefit::Error: when the program is missing (naming the Debian
// package), when it cannot be run here, and when it fails or leaves a measurement out (with its
// own words).
std::map<std::string, double> RunDeck(const std::string& deck, const std::string& program,
                                      const std::vector<std::string>& wanted);

// Throws as RunDeck when `program` cannot be started at all (missing, or not available here);
// runs it with -v only.
void RequireProgram(const std::string& program);

// Runs every bench of the datasheet (one ngspice run per loss figure and one for the curve) and
// gives the measurements beside the model's. Throws as RunDeck.
CheckResult Check(const Candidate& c, const Datasheet& sheet, const CheckOptions& options);

// The figures of a loss bench, in the order every output lists them: the key (JSON's "energy",
// CSV's "sim_energy"), the words for people, the unit, the bound past which the check warns (0:
// shown only) and the member. To add one: its member in LossCheck, its measurement in Check and
// a row here.
struct LossQuantity {
  std::string_view key;
  std::string_view label;
  std::string_view unit;
  double bound;
  Measured LossCheck::*member;
};
inline constexpr std::array<LossQuantity, 5> kLossQuantities{{
    {"energy", "energy per cycle", "J/m3", kLossBound, &LossCheck::energy},
    {"loss", "loss per volume", "W/m3", kLossBound, &LossCheck::loss},
    {"peak_b", "peak induction", "T", 0, &LossCheck::peak_induction},
    {"loop_br", "loop remanence", "T", 0, &LossCheck::remanence},
    {"loop_hc", "loop coercive field", "A/m", 0, &LossCheck::coercivity},
}};

// A curve point's one figure, the induction at its field, and its bound.
inline constexpr LossQuantity kCurveQuantity{"b", "induction", "T", kCurveBound, nullptr};

// Whether a measurement lies within `bound` (a bound of 0 holds always).
bool WithinBound(const Measured& m, double bound);

// Whether a check's differences lie within the bounds (the loss bound holds at the default step);
// a skipped figure is within them.
bool LossWithinBound(const LossCheck& check);
bool CurveWithinBound(const CurveCheck& check);

// A sentence for each figure past its bound, naming the figure, both values and the bound,
// and for each loss figure that has no bench, why: "The simulated energy per cycle of loss
// figure 1 differs from the model's by +0.13 %, more than 0.1 %: ...".
std::vector<std::string> CheckWarnings(const CheckResult& result);

}  // namespace corefit::spice
