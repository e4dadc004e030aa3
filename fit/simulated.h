// A fit checked in a circuit simulator: the figures and the core its benches take from the
// material, the check's outcome, and the netlists of a fit and of a batch.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/input.h"
#include "model/model.h"
#include "spice/check.h"
#include "spice/netlist.h"

namespace corefit {

struct MaterialRecord;  // fit/fit.h

// The curve points a check measures, in the order every output lists them: the key (JSON's
// "knee", CSV's "sim_knee_b"), the words for people and the point's values. To add one: a row
// here (and its values in MaterialInput).
struct CheckedPoint {
  std::string_view key;
  std::string_view label;
  GivenValue MaterialInput::*induction;
  GivenValue MaterialInput::*field;
};
inline constexpr std::array<CheckedPoint, 2> kCheckedPoints{{
    {"knee", "knee", &MaterialInput::knee_b, &MaterialInput::knee_h},
    {"sat", "saturation", &MaterialInput::sat_b, &MaterialInput::sat_h},
}};

// The figures of `input` the benches check: every loss figure, the first and then the further
// ones, and the curve points of kCheckedPoints, in that order.
spice::Datasheet CheckedFigures(const MaterialInput& input);

// The core the benches wind: the material's own (--core, or a catalogue's core columns), else
// the standard bench core of spice::Core.
spice::Core BenchCore(const MaterialInput& input);

// What a check of a fit came to: the measurements and their warnings, or why it could not run
// (ngspice's own words).
struct Simulation {
  std::string simulator = "ngspice";
  std::optional<spice::CheckResult> result;
  std::vector<std::string> warnings;  // spice::CheckWarnings of the result
  std::string error;                  // set when there is no result
};

// Runs the check of parameters `c` on `input`'s figures. A failing ngspice run leaves its
// message in `error`; ngspice missing altogether throws (RequireSimulator finds that first).
Simulation Simulate(const Candidate& c, const MaterialInput& input,
                    const spice::CheckOptions& options);

// Throws corefit::Error naming the Debian package when `program` cannot be run, so that a run
// with --check stops before its first search.
void RequireSimulator(const std::string& program);

// The netlist of one fit: the core and its benches (every loss figure, the curve), for
// `simulator`, with the material's core when it has one.
std::string FitNetlist(const Candidate& c, const MaterialInput& input, int steps_per_period,
                       spice::Simulator simulator);

// A batch's netlist: one library of subcircuits, one per material with a usable fit (verdict
// good or check), named from its row and name ("corefit_3_N87"), each taking the core A, Lm,
// Lg, N as parameters; a comment line for each other material.
class NetlistLibrary {
 public:
  explicit NetlistLibrary(spice::Simulator simulator);
  void Add(const Candidate& c, const std::string& name, std::size_t row);
  // The record's chosen fit when usable, else the comment saying why it is left out.
  void Add(const MaterialRecord& record, std::size_t row);
  // The whole library text.
  std::string Text() const;

 private:
  spice::Simulator simulator_;
  std::string entries_;
  std::size_t count_ = 0;
};

}  // namespace corefit
