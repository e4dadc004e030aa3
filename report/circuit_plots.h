// The plots of the core in the circuit: the incremental inductance L(I) and the induction B(I)
// along the first magnetisation curve, and the Steinmetz curves beside the model's loss.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fit/circuit.h"
#include "report/plot.h"

namespace corefit::report {

// L against I from 0 to beyond the saturation current and every loss figure's current, the
// saturation current marked (a rule and a marker), L(0) and each loss figure's current marked.
// `id` is the section's prefix for the figure's id. Empty without a curve to draw.
std::string InductancePlot(const CoreFigures& core, const Candidate& c, std::string_view id);

// B against I over the same currents, Bs marked, and the points of the loss figures, of Bs/2
// and of the saturation current.
std::string FluxPlot(const CoreFigures& core, const Candidate& c, std::string_view id);

// The Steinmetz fit's loss against the peak induction at each of `frequencies`, drawn into the
// loss plot `figure` (log-log) with its legend, dotted, and drawn thick over the band in
// induction where the model's loss stays within the bound of it; nothing without an induction
// exponent.
void SteinmetzCurves(Plot& figure, const SteinmetzFit& fit, const LossBands& bands,
                     std::span<const Stored> frequencies);

}  // namespace corefit::report
