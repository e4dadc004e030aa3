// What several writers show alike: warning codes, a fit's source, the verdicts of a batch, the
// padding and wrapping of text lines, and numbers as JSON numbers.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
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

// `text` with blanks after it (Pad) or before it (PadLeft) to `width` columns.
std::string Pad(std::string text, std::size_t width);
std::string PadLeft(std::string text, std::size_t width);

// `text` in lines of at most 80 columns, broken at blanks, the lines after the first indented by
// `indent` columns; with `first_indented` the first line too.
std::string Wrapped(const std::string& text, std::size_t indent, bool first_indented = false);

// A stored real as the JSON number whose text is its shortest read-back decimal, an extended
// real as the nearest double; a value that is not finite has no JSON number and becomes null.
nlohmann::ordered_json JsonNumber(Stored value);
nlohmann::ordered_json JsonNumber(Extended value);

}  // namespace corefit::report
