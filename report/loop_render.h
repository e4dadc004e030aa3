// The model's loop at an operating point as a table for plotting elsewhere: text, CSV or JSON.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fit/core_figures.h"
#include "report/writer.h"

namespace corefit::report {

// What the loop command shows: the parameters (from a fit or given), the operating point and
// what the model says there, and the table of model/core.h.
struct LoopOutput {
  Candidate parameters;
  bool given = false;  // the parameters were given, not fitted
  OperatingResult at;
  int points = 0;  // per branch
  std::optional<WoundCore> core;
  std::vector<LoopRow> rows;
};

// The loop command's output for `parameters` at `point` with `points` per branch.
LoopOutput MakeLoopOutput(const Candidate& parameters, bool given,
                          const std::optional<WoundCore>& core, const OperatingPoint& point,
                          int points);

// The columns of the table in order, with their units in the names: "H_A_per_m", "B_T", and
// with a core "I_A", "flux_linkage_Wb". To add a column: a row in the table of loop_render.cpp.
std::vector<std::string> LoopColumns(bool with_core);

// Text: a head with the parameters and the operating point, then the rows; CSV: a header and a
// row per point, "branch" first; JSON: one object with the head's figures and per branch an
// array per column.
std::string RenderLoop(const LoopOutput& loop, Format format);

}  // namespace corefit::report
