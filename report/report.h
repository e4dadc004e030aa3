// The HTML report of one or more fits: the values, the warnings and the plots of each material.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "search/search.h"

namespace corefit::report {

// The seven values of a datasheet as stored, in SI units (inductions, not polarisations).
struct Inputs {
  Stored knee_b = 0, knee_h = 0;  // T, A/m
  Stored sat_b = 0, sat_h = 0;    // T, A/m
  Stored loss = 0;                // W/m^3
  Stored peak_b = 0;              // T
  Stored frequency = 0;           // Hz
};

// The order of the seven values in `Material::given`.
enum Value { kKneeB, kKneeH, kSatB, kSatH, kLoss, kPeakB, kFrequency, kValues };

// Everything the report shows of one material.
struct Material {
  std::string name;                        // as given; may be empty
  std::size_t row = 0;                     // the batch file's line number, 0 for a single fit
  std::string failure;                     // not empty: the row could not be fitted, and why
  std::array<std::string, kValues> given;  // each value as written, with its unit if it had one
  Inputs inputs;
  EnteredData data;       // what the search saw (polarisations)
  BestResult best;        // the result
  Evaluation evaluation;  // of the best candidate
  std::string result_line;
  struct Warning {
    std::string label;  // a few words for the summary table: "poor fit"
    std::string text;   // the whole warning
  };
  std::vector<Warning> warnings;
  std::string simulator_line;
};

bool Fitted(const BestResult& best);

// The shortest decimal that reads back to the same single-precision value: plain from 1e-5 to
// below 1e7 ("0.4767335", "100000"), else with a compact exponent ("1e9", "2.5e-6"); an
// infinity is "∞" or "−∞", a NaN "not a number".
std::string Shortest(Stored v);

// A value for reading, as "2.8 A/m" or "100 kHz": four significant digits, with a metric
// prefix outside 0.01 .. 10000 and a true minus sign.
std::string Approx(double v, std::string_view unit);

// The plots of one material, each one <svg> element; `id` prefixes their element ids.
std::string LoopPlot(const Material& m, std::string_view id);
std::string ZoomPlot(const Material& m, std::string_view id);
std::string LossPlot(const Material& m, std::string_view id);

// The whole document. One material gives one section; more than one start with a summary table
// whose names link to the sections. `title` is the document's title; the page's heading is
// "corefit report".
std::string Html(const std::vector<Material>& materials, std::string_view title);

}  // namespace corefit::report
