// What several writers show alike: warning codes, a fit's source, the verdicts of a batch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"

namespace corefit::report {

// The codes of `warnings`, separated by blanks or `between`: "poor_fit square_loop".
std::string WarningCodes(const std::vector<Warning>& warnings, std::string_view between = " ");

// "refined" or "grid": where a fit's parameters come from, as JSON and CSV give it.
std::string_view SourceName(FitSource source);

// How many materials of a run have each verdict, and how many rows were not read.
struct VerdictCounts {
  std::size_t materials = 0, good = 0, check = 0, invalid = 0, no_fit = 0, not_read = 0;
  void Add(const MaterialRecord& record);
  // "10 materials: 6 good, 1 check, 3 invalid, 0 no fit", and ", 1 not read" when one was not.
  std::string Text() const;
};

}  // namespace corefit::report
