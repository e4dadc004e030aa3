// Making the circuit figures of a fitted material (fit/circuit_figures.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fit/circuit_figures.h"
#include "fit/fit.h"

namespace corefit {

// Why an option's value is unusable, naming it, or std::nullopt.
std::optional<std::string> CircuitOptionsProblem(const CircuitOptions& options, bool with_core);

// A fit of a material, search and refine, without circuit figures: what the resistance's
// refits run (FitMaterial on the caller's threads).
using Refit = std::function<FitResult(const MaterialInput&)>;

// The circuit figures of a fitted material with its chosen parameters. Nothing but the
// Steinmetz fit (which needs the figures only) when `fit` has no fit. FitMaterial makes them.
CircuitFigures MakeCircuitFigures(const FitResult& fit, const CircuitOptions& options,
                                  const Refit& refit);

}  // namespace corefit
