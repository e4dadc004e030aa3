// The check of a fit in ngspice and the netlists of fits, from a material's figures and core.
#include "fit/simulated.h"

#include <cstdlib>
#include <utility>

#include "error/error.h"
#include "fit/fit.h"
#include "text/escape.h"
#include "text/number_text.h"

namespace corefit {

// The braces fill the structs by position: loss, peak induction, frequency for a loss figure, and
// induction before field for a curve point. Swapping two values would still compile.
spice::Datasheet CheckedFigures(const MaterialInput& input) {
  spice::Datasheet sheet;
  sheet.losses.push_back({input.loss_p.value, input.loss_b.value, input.loss_f.value});
  for (const LossInput& l : input.more_losses) {
    sheet.losses.push_back({l.p.value, l.b.value, l.f.value});
  }
  for (const CheckedPoint& p : kCheckedPoints) {
    // The table holds pointers to members, so the row "knee" reads knee_b and knee_h from this
    // input, and a new row needs no change here.
    sheet.curve.push_back({(input.*p.induction).value, (input.*p.field).value});
  }
  return sheet;
}

namespace {

// A stored value as the decimal it was given as (57 mm is 0.057 m, not the stored real's
// 0.05700000002980232), which is what a netlist should say.
double Decimal(Stored value) {
  return std::strtod(text::ShortestNumber(value).c_str(), nullptr);
}

}  // namespace

spice::Core BenchCore(const MaterialInput& input) {
  if (!input.core) return {};
  const CoreGeometry& g = *input.core;
  // Every size goes through Decimal, so the netlist shows the figures as they were given.
  return {.A = Decimal(g.A.value),
          .Lm = Decimal(g.Lm.value),
          .Lg = Decimal(g.Lg.value),
          .N = Decimal(g.N.value)};
}

Simulation Simulate(const Candidate& c, const MaterialInput& input,
                    const spice::CheckOptions& options) {
  // Works on a copy, in which the material's core replaces whatever core the caller's options
  // held; the other options pass through unchanged.
  spice::CheckOptions run = options;
  run.bench.core = BenchCore(input);
  Simulation s;
  // Only corefit's Error becomes a message in the outcome; an exception of another type passes on
  // to the caller.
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

// Core and figures come from the same functions that Simulate uses, so a written netlist and a
// check agree on both. Bench settings not set here keep their defaults.
std::string FitNetlist(const Candidate& c, const MaterialInput& input, int steps_per_period,
                       spice::Simulator simulator) {
  spice::BenchOptions bench;
  bench.core = BenchCore(input);
  bench.steps_per_period = steps_per_period;
  return spice::Deck(c, CheckedFigures(input), bench, simulator);
}

// The simulator is fixed for the library's life because Add renders each entry at once, and the
// head written later must suit the same simulator.
NetlistLibrary::NetlistLibrary(spice::Simulator simulator) : simulator_(simulator) {}

void NetlistLibrary::Add(const Candidate& c, const std::string& name, std::size_t row) {
  // A name from a catalogue may hold line ends: shown as escapes, it stays on its comment line.
  const std::string title = (name.empty() ? "(no name)" : text::Visible(name)) + " (row " +
                            std::to_string(row) + "): Hc=" + spice::NetlistNumber(c.Hc) +
                            " A/m, Br=" + spice::NetlistNumber(c.Br) +
                            " T, Bs=" + spice::NetlistNumber(c.Bs) + " T";
  // The subcircuit's name takes the row as well as the name, while the escaped title serves only
  // as text for people.
  entries_ += spice::MaterialSubcircuit(spice::SubcircuitName(name, row), title, c, simulator_);
  ++count_;
}

void NetlistLibrary::Add(const MaterialRecord& record, std::size_t row) {
  if (record.fit && Usable(record.fit->chosen.verdict)) {
    Add(record.fit->chosen.parameters, record.name, row);
    return;
  }
  // The tests go from the outside in: the fit must exist before its `fitted` flag can be read, and
  // the last reason is left for a fit that was made but whose verdict is not usable.
  const std::string why = !record.fit                  ? "not read"
                          : !record.fit->chosen.fitted ? "not fitted"
                                                       : "its fit is invalid";
  // The count stays as it is, since it covers subcircuits only: three records with one left out
  // give "2 materials" and one such comment.
  entries_ += "*\n* " +
              (record.name.empty() ? std::string("(no name)") : text::Visible(record.name)) +
              " (row " + std::to_string(row) + "): left out, " + why + "\n";
}

// The head is put in front only here, because the count is final only after the last Add. Nothing
// is changed, so the text can be taken more than once.
std::string NetlistLibrary::Text() const {
  return spice::LibraryHead(simulator_) + "* " + std::to_string(count_) +
         (count_ == 1 ? " material\n" : " materials\n") + entries_;
}

}  // namespace corefit
