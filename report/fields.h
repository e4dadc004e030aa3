// What several writers show alike: the warnings a fit's own block lists and their codes, the
// padding and wrapping of text lines, and numbers as JSON numbers.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fit/fit.h"

namespace corefit::report {

// The warnings of `fit` that its own block lists: all of them for the grid's fit; for the
// refined fit those about its parameters, since what concerns the entered values alone
// (Scope::kInput) stands with the grid's.
std::vector<Warning> FitWarnings(const Fit& fit);

// The codes of `warnings` separated by blanks: "poor_fit square_loop".
std::string WarningCodes(const std::vector<Warning>& warnings);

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
