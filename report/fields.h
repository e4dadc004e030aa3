// What several writers show alike: the warnings a fit's own block lists and their codes.
#pragma once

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

}  // namespace corefit::report
