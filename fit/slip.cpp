#include "fit/slip.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "fit/fit.h"
#include "text/number_text.h"
#include "text/readable.h"

namespace corefit {
namespace {

const InputValue* Value(std::string_view key) {
  for (const InputValue& v : kInputValues) {
    if (v.key == key) return &v;
  }
  return nullptr;
}

// The input with `trial`'s values scaled, or std::nullopt when a value was typed with a unit
// (a unit written is no slip), when a loss per mass is tried beside a given density, or when
// the scaled values break the checks of entered values.
std::optional<MaterialInput> Scaled(const MaterialInput& input, const SlipTrial& trial) {
  if (trial.unit == "W/kg" && input.density) return std::nullopt;
  MaterialInput scaled = input;
  for (const std::string_view key : {trial.key, trial.also}) {
    if (key.empty()) continue;
    const InputValue* v = Value(key);
    if (v == nullptr) return std::nullopt;
    GivenValue& g = scaled.*v->member;
    if (!WithoutUnit(g.text)) return std::nullopt;
    g.value = Store(static_cast<Extended>(g.value) * static_cast<Extended>(trial.factor));
    if (BrokenRule(v->rule, v->label, g.value, "")) return std::nullopt;
  }
  if (CheckCurve(scaled) != CurveCheck::kInOrder) return std::nullopt;
  return scaled;
}

// How many values `trial` brings into their usual range, less how many it takes out of it; a
// loss per mass counts as one more for an alloy's datasheet and one less for a ferrite's.
int Likelihood(const MaterialInput& input, const MaterialInput& scaled, const SlipTrial& trial) {
  int score = 0;
  for (const std::string_view key : {trial.key, trial.also}) {
    for (const UsualRange& range : kUsualRanges) {
      if (key.empty() || range.key != key) continue;
      const auto usual = [&](const MaterialInput& in) {
        const double v = (in.*Value(key)->member).value;
        return range.low <= v && v <= range.high;
      };
      score += static_cast<int>(usual(scaled)) - static_cast<int>(usual(input));
    }
  }
  if (trial.unit == "W/kg") {
    const bool alloy = input.sat_b.value >= kAlloyInduction;
    const bool steel_density = trial.factor == kSteelDensity;
    score += alloy == steel_density ? 1 : -1;
  }
  return score;
}

// "with 650 kW/m3 (the loss in kW/m3?) the fit error would be 6.5e-07": the numbers as read,
// in the unit meant.
std::string SlipText(const MaterialInput& input, const SlipTrial& trial, Stored fit_error) {
  std::string numbers = text::ShortestNumber((input.*Value(trial.key)->member).value);
  if (!trial.also.empty()) {
    numbers += " and " + text::ShortestNumber((input.*Value(trial.also)->member).value);
  }
  return "with " + numbers + " " + std::string(trial.unit) + " (" + std::string(trial.reason) +
         ") the fit error would be " + text::Rounded(fit_error, 2);
}

}  // namespace

std::vector<Slip> FindSlipsTogether(const FitResult& result, const TrialFits& fits_of,
                                    std::size_t most) {
  // First the trials worth a fit, in the order of kSlips; then their fits, all at once; then
  // the ones that fit, in that same order.
  struct Trial {
    const SlipTrial* trial;
    int likelihood;
  };
  std::vector<Trial> trials;
  std::vector<MaterialInput> inputs;
  const Fit& chosen = result.chosen;
  for (const SlipTrial& trial : kSlips) {
    std::optional<MaterialInput> scaled = Scaled(result.input, trial);
    if (!scaled) continue;
    // A fit that stands, if poorly, is blamed on a slip only where the slip mends a value out of
    // its usual range; a failed one on any slip that takes none out of it.
    const int likelihood = Likelihood(result.input, *scaled, trial);
    if (likelihood < (Usable(chosen.verdict) ? 1 : 0)) continue;
    trials.push_back({&trial, likelihood});
    inputs.push_back(std::move(*scaled));
  }
  const std::vector<std::optional<Fit>> fits =
      inputs.empty() ? std::vector<std::optional<Fit>>{} : fits_of(inputs);
  if (fits.size() != inputs.size()) throw std::logic_error("FindSlipsTogether: a fit per trial");

  struct Found {
    int likelihood;
    Slip slip;
  };
  std::vector<Found> found;
  for (std::size_t i = 0; i < trials.size(); ++i) {
    const SlipTrial& trial = *trials[i].trial;
    const std::optional<Fit>& fit = fits[i];
    if (!fit || !fit->fitted || Implausible(fit->parameters) || !Usable(fit->verdict) ||
        IsPoorFit(fit->fit_error)) {
      continue;
    }
    // Against a fit that stands, a slip has to do far better to be likelier than the datasheet.
    if (chosen.fitted && !(fit->fit_error * 10 <= chosen.fit_error)) continue;
    found.push_back({trials[i].likelihood,
                     {.key = std::string(trial.key),
                      .value = (inputs[i].*Value(trial.key)->member).value,
                      .reason = std::string(trial.reason),
                      .fit_error = fit->fit_error,
                      .text = SlipText(result.input, trial, fit->fit_error)}});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.likelihood > b.likelihood; });
  std::vector<Slip> slips;
  for (std::size_t i = 0; i < found.size() && i < most; ++i) slips.push_back(found[i].slip);
  return slips;
}

std::vector<Slip> FindSlips(const FitResult& result,
                            const std::function<std::optional<Fit>(const MaterialInput&)>& fit_of,
                            std::size_t most) {
  return FindSlipsTogether(
      result,
      [&fit_of](const std::vector<MaterialInput>& inputs) {
        std::vector<std::optional<Fit>> fits;
        fits.reserve(inputs.size());
        for (const MaterialInput& in : inputs) fits.push_back(fit_of(in));
        return fits;
      },
      most);
}

}  // namespace corefit
