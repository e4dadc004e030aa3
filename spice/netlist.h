// Circuit-simulator netlists of a fitted core: the core's subcircuit and the benches that drive it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"

namespace corefit::spice {

// The simulators a netlist can be written for. To add one: a value here, its row in
// kSimulators, and its branch in each writer of netlist.cpp (the compiler names every switch
// that lacks it).
enum class Simulator { kNgspice, kLtspice };

struct SimulatorInfo {
  Simulator id;
  std::string_view name;  // as given to --netlist-for
  std::string_view description;
};

inline constexpr std::array<SimulatorInfo, 2> kSimulators{{
    {Simulator::kNgspice, "ngspice", "ngspice: the core as a subcircuit of behavioural sources"},
    {Simulator::kLtspice, "ltspice",
     "LTspice: the simulator's own hysteretic inductor (not run by corefit)"},
}};

// The core a bench winds: cross-section A (m^2), magnetic path length Lm (m), gap Lg (m),
// turns N. The loss per volume and the induction at a field do not depend on it; without a
// core of the user's the benches wind this one (1 cm^2, 10 cm, no gap, 10 turns).
struct Core {
  double A = 1e-4;
  double Lm = 0.1;
  double Lg = 0;
  double N = 10;
};

// A loss figure of the datasheet: the loss per volume (W/m^3) at the peak induction (T) and
// the frequency (Hz).
struct LossFigure {
  double loss = 0;
  double peak = 0;
  double frequency = 0;
};

// A point of the magnetisation curve: the induction (T) at the field (A/m).
struct CurvePoint {
  double induction = 0;
  double field = 0;
};

// What the benches check: every loss figure and every curve point.
struct Datasheet {
  std::vector<LossFigure> losses;
  std::vector<CurvePoint> curve;
};

// The time step of the benches: the steps per period of a loss bench (the curve sweep takes as
// many steps).
inline constexpr int kDefaultStepsPerPeriod = 2000;

struct BenchOptions {
  Core core;
  int steps_per_period = kDefaultStepsPerPeriod;
  // The loss benches also print H and B at every time point (.print tran), for the loop drawn
  // from them; the check asks for it, a netlist written for people does not.
  bool print_loop = false;
};

// Which benches a deck holds: all of them, one loss figure (0 for the first), or the curve.
struct BenchSelection {
  enum class Kind { kAll, kLoss, kCurve } kind = Kind::kAll;
  std::size_t figure = 0;
};

// What the model says a loss bench gives: the peak field Hm (A/m) at which the model's loss
// holds (the field of the mean curve at the figure's peak induction, taken as the peak
// polarisation), the bench's peak induction Bpk + Mu0 Hm (T), the winding's peak current (A),
// the energy per cycle and volume (J/m^3) and the loss per volume (W/m^3), and the loop's
// remanence (T, the induction at H = 0 on the falling branch) and coercive field (A/m, the
// field where the falling branch crosses B = 0, as a positive number).
struct LossBenchModel {
  double peak_field = 0;
  double peak_induction = 0;
  double peak_current = 0;
  double energy = 0;
  double loss = 0;
  double remanence = 0;
  double coercivity = 0;
};
LossBenchModel ModelOfLossBench(const Candidate& c, const LossFigure& figure, const Core& core);

// Why a loss figure has no bench, or empty: the model's loss is the loop's area only for a peak
// field above Hc and a peak induction below Bs.
std::string Uncheckable(const Candidate& c, const LossFigure& figure);

// The model's induction (T) at a field on the first magnetisation curve: B = M(H) + Mu0 H.
double ModelInductionAt(const Candidate& c, double field);

// The name of the core's subcircuit in an ngspice deck.
inline constexpr std::string_view kCoreSubcircuit = "corefit_core";

// The ngspice subcircuit of the core, parameterised by Hc, Br, Bs, A, Lm, Lg, N (and the
// reversal threshold Hrev): `.subckt corefit_core w1 w2 b h params: ...` ... `.ends`.
std::string CoreSubcircuit();

// A whole deck for `simulator`: a title line, the core, the selected benches and their .meas
// lines, the analysis and `.end`.
std::string Deck(const Candidate& c, const Datasheet& sheet, const BenchOptions& options,
                 Simulator simulator, BenchSelection selection = {});

// A library of fitted materials: its head (for ngspice the core subcircuit), then an entry per
// material, a subcircuit `name` with the winding's nodes w1 w2 (and for ngspice b and h) and
// the core's A, Lm, Lg, N as parameters (the bench core's values by default).
std::string LibraryHead(Simulator simulator);
std::string MaterialSubcircuit(const std::string& name, const std::string& title,
                               const Candidate& c, Simulator simulator);
// A subcircuit's name for a material: "corefit_" and the row, then the name's letters and
// digits with any other character as "_" ("corefit_3_N87").
std::string SubcircuitName(std::string_view material, std::size_t row);

// The number as a netlist writes it: the shortest text that reads back as the same double, or
// for a stored real (the model's parameters) as the same stored real.
std::string NetlistNumber(double value);
std::string NetlistNumber(Stored value);

}  // namespace corefit::spice
