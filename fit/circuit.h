// What a fit means in the circuit, gathered for one material: the core's figures, the operating
// points, the Steinmetz fit of the loss figures with the model's band, and the resistance across
// the winding.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fit/core_figures.h"
#include "fit/fit.h"
#include "fit/steinmetz.h"

namespace corefit {

// What the user asked for beyond the fit.
struct CircuitOptions {
  double saturation_fraction = kDefaultSaturationFraction;
  double band_bound = kDefaultBandBound;
  std::vector<OperatingPoint> operating_points;  // --at, in the order given
};

// Why an option's value is unusable, naming it, or std::nullopt.
std::optional<std::string> CircuitOptionsProblem(const CircuitOptions& options, bool with_core);

// The resistance across the winding and what the model becomes beside it.
struct CircuitResistance {
  ResistanceFit fit;
  // The model to simulate with the resistor. For two figures at one induction: the model
  // fitted to the hysteresis part W f1 of the first figure alone, refined, so that model plus
  // resistance meet both figures. Otherwise the model refitted to the figures less the
  // resistance's loss, in turns with R (least squares of both together); empty when no round
  // improved on the fitted model with R alone.
  std::optional<Candidate> refitted;
  // The two lines to simulate with: the inductor (with the refitted parameters, or the fit's
  // own) and "R1 n1 n2 6402.7", the resistor across its two nodes.
  std::string inductor_line;
  std::string resistor_line;
};

struct CircuitFigures {
  std::optional<CoreFigures> core;         // with --core
  std::vector<OperatingResult> operating;  // one per --at
  std::vector<LossFigure> figures;         // every loss figure
  SteinmetzFit steinmetz;
  std::vector<std::string> steinmetz_warnings;
  LossBands bands;
  std::optional<CircuitResistance> resistance;  // with --core and two or more loss figures
  std::string resistance_reason;                // why there is none, when there is a core
};

// The circuit figures of a fitted material with the parameters it gives (Chosen). A refit for the
// resistance runs on `workers` threads. Nothing but the Steinmetz fit (which needs the figures
// only) when `fit` is not fitted.
CircuitFigures MakeCircuitFigures(const FitResult& fit, const CircuitOptions& options,
                                  unsigned workers);

}  // namespace corefit
