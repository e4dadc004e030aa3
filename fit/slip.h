// Unit slips in the entered values: the usual ways a datasheet's value is typed in the wrong
// unit, tried on a failed or poor fit to say which one would fit.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "fit/input.h"

namespace corefit {

struct Fit;
struct FitResult;
struct Slip;

// One slip: the input values it scales (the second may be empty), by what factor, the unit
// the typed number would then be in (the number is shown as typed, with this unit), and the
// question it asks. To add a slip: a row in kSlips.
struct SlipTrial {
  std::string_view key;
  std::string_view also;  // a second value scaled alike ("" for none)
  double factor;          // the value meant = the value read times this
  std::string_view unit;  // "kW/m3": the number as typed, in the unit meant
  std::string_view reason;
};

// Oersted read as A/m: 1 Oe = 1000 / (4 pi) A/m.
inline constexpr double kOerstedInAm = 79.57747154594767;
// Densities a loss per mass is most often given at: an electrical steel and a MnZn ferrite.
inline constexpr double kSteelDensity = 7650, kFerriteDensity = 4800;

// In the order of how often each happens. Three parameters meet three figures in many ways, so
// several slips may fit: the one named is the fitting slip that brings the most values into
// their usual range (kUsualRanges) and takes none out of it, the first of equals.
inline constexpr std::array<SlipTrial, 15> kSlips{{
    {"loss_p", "", 1e3, "kW/m3", "the loss in kW/m3?"},
    {"loss_f", "", 1e3, "kHz", "the frequency in kHz?"},
    {"loss_p", "", kSteelDensity, "W/kg", "the loss per mass of a steel, at 7650 kg/m3?"},
    {"loss_p", "", kFerriteDensity, "W/kg", "the loss per mass of a ferrite, at 4800 kg/m3?"},
    {"knee_h", "sat_h", kOerstedInAm, "Oe", "the fields in oersted?"},
    {"knee_h", "", kOerstedInAm, "Oe", "the knee field in oersted?"},
    {"sat_h", "", kOerstedInAm, "Oe", "the saturation field in oersted?"},
    {"knee_h", "sat_h", 1e3, "kA/m", "the fields in kA/m?"},
    {"knee_h", "", 1e3, "kA/m", "the knee field in kA/m?"},
    {"sat_h", "", 1e3, "kA/m", "the saturation field in kA/m?"},
    {"loss_b", "", 1e-3, "mT", "the peak induction in mT?"},
    {"loss_p", "", 1e-3, "mW/m3", "the loss a factor 1000 too large?"},
    {"loss_f", "", 1e-3, "mHz", "the frequency a factor 1000 too large?"},
    {"knee_h", "", 1e-3, "mA/m", "the knee field a factor 1000 too large?"},
    {"sat_h", "", 1e-3, "mA/m", "the saturation field a factor 1000 too large?"},
}};

// Where a datasheet's values usually lie, in SI units, from ferrites to electrical steels: a
// slip that brings a value into its range is likelier than one that takes it out. To add a
// value: a row here.
struct UsualRange {
  std::string_view key;
  double low, high;
};
inline constexpr std::array<UsualRange, 5> kUsualRanges{{
    {"loss_p", 1e3, 1e7},    // W/m3
    {"loss_f", 10, 1e7},     // Hz
    {"loss_b", 0.005, 2.5},  // T
    {"knee_h", 1, 1e4},      // A/m
    {"sat_h", 10, 1e5},      // A/m
}};
// A saturation induction at or above this is an alloy's (an electrical steel, an amorphous or
// nanocrystalline tape), whose datasheets give the loss per mass; below it a ferrite's.
inline constexpr double kAlloyInduction = 1;  // T

// The likeliest slips of kSlips, at most `most` (against a usable but poor fit only those that
// bring a value into its usual range), whose values, scaled, pass the checks of entered
// values and whose fit by `fit_of` (a cheap fit, without the grid search) is exact or good:
// fitted, its parameters within the value rules, a fit error at or below kPoorFitError and at
// most a tenth of that of `result`'s chosen fit, and a usable verdict.
std::vector<Slip> FindSlips(const FitResult& result,
                            const std::function<std::optional<Fit>(const MaterialInput&)>& fit_of,
                            std::size_t most = 1);

// The fits of all of a set of trial inputs at once: element i the fit of inputs[i], as `fit_of`
// above would give it. The trials are independent, so a caller with threads to spare may fit
// them side by side; the slips found are the same however they are run.
using TrialFits =
    std::function<std::vector<std::optional<Fit>>(const std::vector<MaterialInput>& inputs)>;

// FindSlips with the trials fitted together by `fits_of`.
std::vector<Slip> FindSlipsTogether(const FitResult& result, const TrialFits& fits_of,
                                    std::size_t most = 1);

}  // namespace corefit
