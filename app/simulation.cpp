/*
 * Checks the options for circuit simulation and gathers them into one SimulationOptions. The two
 * Check functions return a message for a bad value and std::nullopt for a good one, while
 * ReadSimulation throws when options do not belong together. ReadSteps serves both paths, so they
 * agree on the range.
 */
#include "app/simulation.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "error/error.h"
#include "fit/simulated.h"

namespace corefit {
namespace {

// Both limits are allowed values, and the message of CheckStepsText quotes them.
constexpr int kFewestSteps = 100, kMostSteps = 1000000;

// Takes digits only: 100 is read, while 99, +100, 1e3 and a number too large for int give
// std::nullopt.
std::optional<int> ReadSteps(std::string_view text) {
  int n = 0;
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (!digits || error != std::errc() || end != text.data() + text.size() || n < kFewestSteps ||
      n > kMostSteps) {
    return std::nullopt;
  }
  return n;
}

std::string SimulatorNames() {
  std::string names;
  for (std::size_t i = 0; i < spice::kSimulators.size(); ++i) {
    // The last name is joined with "or", earlier ones with commas: "a or b", "a, b or c".
    if (i > 0) names += i + 1 == spice::kSimulators.size() ? " or " : ", ";
    names += spice::kSimulators[i].name;
  }
  return names;
}

}  // namespace

std::optional<std::string> CheckSimulatorName(std::string_view name) {
  for (const spice::SimulatorInfo& s : spice::kSimulators) {
    if (s.name == name) return std::nullopt;
  }
  return std::string("\"").append(name).append("\" is not a simulator (") + SimulatorNames() + ")";
}

std::optional<std::string> CheckStepsText(std::string_view text) {
  if (ReadSteps(text)) return std::nullopt;
  return std::string("\"").append(text).append("\" is not a number of steps from ") +
         std::to_string(kFewestSteps) + " to " + std::to_string(kMostSteps);
}

SimulationOptions ReadSimulation(const GivenOptions& given, const std::string& hint) {
  SimulationOptions options;
  options.netlist = given["--netlist"];
  if (given.Has("--netlist-for")) {
    if (!given.Has("--netlist")) {
      throw Error("--netlist-for needs --netlist FILE: it says which simulator that file is for",
                  hint);
    }
    // A name without a match leaves the default simulator, so wrong names have to be caught by
    // CheckSimulatorName.
    for (const spice::SimulatorInfo& s : spice::kSimulators) {
      if (s.name == given["--netlist-for"]) options.simulator = s.id;
    }
  }
  // The steps are read before --check is handled, because the check's bench takes its copy of them
  // below.
  if (given.Has("--check-steps")) {
    if (!given.Has("--check") && !given.Has("--netlist")) {
      throw Error("--check-steps needs --check or --netlist FILE: it sets their benches' step",
                  hint);
    }
    options.steps_per_period = ReadSteps(given["--check-steps"]).value_or(options.steps_per_period);
  }
  if (given.Has("--check")) {
    spice::CheckOptions check;
    check.bench.steps_per_period = options.steps_per_period;
    // Looks for the program before `options.check` is set; the search for it comes last, after the
    // combinations of options have been accepted.
    RequireSimulator(check.program);
    options.check = check;
  }
  return options;
}

}  // namespace corefit
