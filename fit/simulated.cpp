// The check of a fit in ngspice and the netlists of fits, from a material's figures and core.
#include "fit/simulated.h"

#include <utility>

#include "error/error.h"

namespace corefit {

spice::Datasheet CheckedFigures(const MaterialInput& input) {
  spice::Datasheet sheet;
  sheet.losses.push_back({input.loss_p.value, input.loss_b.value, input.loss_f.value});
  for (const LossInput& l : input.more_losses) {
    sheet.losses.push_back({l.p.value, l.b.value, l.f.value});
  }
  for (const CheckedPoint& p : kCheckedPoints) {
    sheet.curve.push_back({(input.*p.induction).value, (input.*p.field).value});
  }
  return sheet;
}

spice::Core BenchCore(const MaterialInput& input) {
  if (!input.core) return {};
  const CoreGeometry& g = *input.core;
  return {.A = g.A.value, .Lm = g.Lm.value, .Lg = g.Lg.value, .N = g.N.value};
}

Simulation Simulate(const Candidate& c, const MaterialInput& input,
                    const spice::CheckOptions& options) {
  spice::CheckOptions run = options;
  run.bench.core = BenchCore(input);
  Simulation s;
  try {
    s.result = spice::Check(c, CheckedFigures(input), run);
    s.warnings = spice::CheckWarnings(*s.result);
  } catch (const Error& e) {
    s.error = e.what();
  }
  return s;
}

void RequireSimulator(const std::string& program) {
  spice::RequireProgram(program);
}

std::string FitNetlist(const Candidate& c, const MaterialInput& input, int steps_per_period,
                       spice::Simulator simulator) {
  spice::BenchOptions bench;
  bench.core = BenchCore(input);
  bench.steps_per_period = steps_per_period;
  return spice::Deck(c, CheckedFigures(input), bench, simulator);
}

NetlistLibrary::NetlistLibrary(spice::Simulator simulator) : simulator_(simulator) {}

void NetlistLibrary::Add(const Candidate& c, const std::string& name, std::size_t row) {
  const std::string title = (name.empty() ? "(no name)" : name) + " (row " + std::to_string(row) +
                            "): Hc=" + spice::NetlistNumber(c.Hc) +
                            " A/m, Br=" + spice::NetlistNumber(c.Br) +
                            " T, Bs=" + spice::NetlistNumber(c.Bs) + " T";
  entries_ += spice::MaterialSubcircuit(spice::SubcircuitName(name, row), title, c, simulator_);
  ++count_;
}

std::string NetlistLibrary::Text() const {
  return spice::LibraryHead(simulator_) + "* " + std::to_string(count_) +
         (count_ == 1 ? " material\n" : " materials\n") + entries_;
}

}  // namespace corefit
