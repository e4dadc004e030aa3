// The circuit figures of a material (fit/circuit.h) as text blocks and JSON objects, for the
// writers of the outputs; and the loop command's table in every format.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fit/circuit.h"

namespace corefit::report {

// The text blocks, each line at most 80 columns: "Core:" with the inductance, the saturation
// current and a row per loss figure, then "At:" per operating point (their warnings stand with
// the fit's, in the table of warnings);
// "Steinmetz:", "Band:" and "Resistance:" when there are two or more loss figures. Empty when
// there is nothing to show.
std::string CoreText(const CircuitFigures& c);
std::string LossOverFrequencyText(const CircuitFigures& c);

// The JSON: the core's figures (added to the record's "core" object beside A, Lm, Lg and N), the
// operating points, the Steinmetz fit with its band, and the resistance. Each figure's key ends
// in its unit ("inductance_H", "current_A"); a ratio or count has none.
nlohmann::ordered_json CoreJson(const CoreFigures& core);
nlohmann::ordered_json OperatingJson(const std::vector<OperatingResult>& points);
nlohmann::ordered_json SteinmetzJson(const CircuitFigures& c);
nlohmann::ordered_json ResistanceJson(const CircuitFigures& c);

// A figure with an SI prefix chosen so that it reads between 1 and 1000: "3.1234 mH", "52 nH".
std::string Engineering(double value, std::string_view unit, int digits = 5);

}  // namespace corefit::report
