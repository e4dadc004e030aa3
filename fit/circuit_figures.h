// What a fit means in the circuit, for one material: the core's figures, the operating points,
// the Steinmetz fit of the loss figures with the model's band, and the resistance across the
// winding (made by fit/circuit.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fit/core_figures.h"
#include "fit/steinmetz.h"

namespace corefit {

// What the user asked for beyond the fit.
struct CircuitOptions {
  double saturation_fraction = kDefaultSaturationFraction;
  double band_bound = kDefaultBandBound;
  std::vector<OperatingPoint> operating_points;  // --at, in the order given
  // False for the refits that the resistance across the winding needs, which make none.
  bool make = true;
};

// The resistance across the winding and what the model becomes beside it.
struct CircuitResistance {
  ResistanceFit fit;
  // The model to simulate with the resistor. For two figures at one induction: the model
  // fitted to the hysteresis part W f1 of the first figure alone, refined, so that model plus
  // resistance meet both figures. Otherwise the model refitted to the figures less the
  // resistance's loss, with R chosen so that both together meet the figures in least squares.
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

}  // namespace corefit
