// The netlists: the core's subcircuit of behavioural sources for ngspice, the simulator's own
// inductor line for LTspice, and the benches around either.
#include "spice/netlist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "model/loop.h"
#include "model/peak_loop.h"

namespace corefit::spice {

namespace {

// The subcircuit text carries its own mu0 as a literal, so a change of the model's constant has to
// be made there as well.
Stored Mu0() {
  return MakeConstants().Mu0;
}

// The ngspice core. The model's branches are J_up(H) = Bs (H - Hc) / (|H - Hc| + a) and
// J_down(H) = Bs (H + Hc) / (|H + Hc| + a) with a = Hc (Bs / Br - 1); their mean is the first
// magnetisation curve. Held nodes (a small capacitor each, charged by a behavioural current
// that either pulls it onto a value or is zero) keep the turning points.
constexpr std::string_view kCoreText =
    R"(* corefit's hysteretic core: the model's branches with the turning points held inside.
*   Hc (A/m), Br (T), Bs (T): the model's parameters; A (m^2), Lm (m), Lg (m), N: the core.
*   Hrev (A/m): how far H must turn back before a reversal counts (0: 1e-6 Hc); raise it
*   above the Newton noise of H when the gap is long.
*   Nodes: w1 w2 the winding (v = N A dB/dt), b the induction B (T), h the field H (A/m).
* J is the polarisation and B = J + mu0 H; H comes from the winding current and the gap,
* N I = H Lm + B Lg / mu0. From the demagnetised state J follows the first magnetisation
* curve, the mean of the two branches, until H first turns back. From then on each branch
* is the major branch shifted so that it passes through the turning point it leaves, and J
* is kept between the major branches. A symmetric loop through +-Hm is thus the model's
* loop, its branches shifted towards each other until they meet at the tips. A biased loop
* would climb by the same amount every cycle under the shifts alone; kept between the major
* branches it closes once its tip meets the major branch, within a few cycles.
* Needs .options method=gear (trapezoidal integration rings on the held nodes) and uic.
.subckt corefit_core w1 w2 b h params: Hc=1 Br=0.1 Bs=0.4 A=1e-4 Lm=0.1 Lg=0 N=10 Hrev=0
.param sa={Hc*(Bs/Br-1)}
.param mu0=1.25663712e-06
.param hr={max(Hrev,1e-6*Hc)}
.param hr2={2*hr}
.param ch=1e-15
.func jup(x) {Bs*(x-Hc)/(abs(x-Hc)+sa)}
.func jdn(x) {Bs*(x+Hc)/(abs(x+Hc)+sa)}
* the winding: v = d(N A B)/dt through a 1 F capacitor
Vsense w1 w3 0
Bl l 0 V={N*A}*V(b)
Cl l ld 1
Vl ld 0 0
Hw w3 w2 Vl 1
* the field, the induction and the two major branches at H
Bh h 0 V=({N}*I(Vsense)-V(b)*{Lg/mu0})/{Lm}
Bb b 0 V=V(j)+{mu0}*V(h)
Bu u 0 V=jup(V(h))
Bn n 0 V=jdn(V(h))
* the direction: a play operator p of half-width hr; q = 1 while H pushes it up, -1 while H
* pushes it down, 0 while H turns within 2 hr of its extreme, where J passes over from one
* branch to the other in proportion, so that it never jumps
Cp p 0 {ch}
Bp 0 p I=max(V(h)-{hr}-V(p),0)+min(V(h)+{hr}-V(p),0)
Bq q 0 V=V(h)-V(p)>{0.999*hr} ? 1 : (V(p)-V(h)>{0.999*hr} ? -1 : 0)
Bal al 0 V=min(max((V(h)-V(p)+{hr})/{hr2},0),1)
* the first magnetisation curve while H has never turned back: x the largest |H|, z the
* largest turn back from it; v = 1 before any turn, be the curve's weight, 0 from 2 hr on
Cx x 0 {ch}
Bx 0 x I=max(abs(V(h))-V(x),0)
Cz z 0 {ch}
Bz 0 z I=max(V(x)-abs(V(h))-V(z),0)
Bv v 0 V=V(z)<{1e-3*hr} ? 1 : 0
Bbe be 0 V=1-min(max(V(z)/{hr2},0),1)
* the shifts: the rising branch's (cu) follows J - J_up while H falls and holds from the
* minimum on; the falling branch's (ed) follows J_down - J while H rises; on the first
* magnetisation curve both follow it
Ccu cu 0 {ch}
Bcu 0 cu I=V(q)<-0.5 ? V(j)-V(u)-V(cu) : (V(v)>0.5&&V(q)>0.5 ? V(j)-V(u)-V(cu) : 0)
Ced ed 0 {ch}
Bed 0 ed I=V(q)>0.5 ? V(n)-V(j)-V(ed) : (V(v)>0.5&&V(q)<-0.5 ? V(n)-V(j)-V(ed) : 0)
* the branches kept between the major ones, and J
Brise r 0 V=min(V(u)+V(cu),V(n))
Bfall f 0 V=max(V(n)-V(ed),V(u))
Bj j 0 V=V(be)*(V(u)+V(n))/2+(1-V(be))*(V(al)*V(r)+(1-V(al))*V(f))
.ends corefit_core
)";

// The core's parameters as an instance line gives them, in one order for both simulators.
std::string CoreParameters(const Candidate& c, const Core& core) {
  return "Hc=" + NetlistNumber(c.Hc) + " Br=" + NetlistNumber(c.Br) + " Bs=" + NetlistNumber(c.Bs) +
         " A=" + NetlistNumber(core.A) + " Lm=" + NetlistNumber(core.Lm) +
         " Lg=" + NetlistNumber(core.Lg) + " N=" + NetlistNumber(core.N);
}

// One wound core with its winding between `top` and ground, its B and H on nodes `b` and `h`.
std::string WoundCore(const Candidate& c, const Core& core, Simulator simulator,
                      const std::string& name, const std::string& top, const std::string& b,
                      const std::string& h, const std::string& sense) {
  switch (simulator) {
    case Simulator::kNgspice:
      // The node order follows the .subckt line: the two winding ends, then b and h. The
      // subcircuit senses its own current, so `sense` is not needed here.
      return "X" + name + " " + top + " 0 " + b + " " + h + " " + std::string(kCoreSubcircuit) +
             " " + CoreParameters(c, core) + "\n";
    case Simulator::kLtspice: {
      // The simulator's own core; B from the winding's flux and H from the current and gap.
      const std::string na = NetlistNumber(core.N * core.A);
      // The inductor offers no B or H node, so two sources rebuild them. B is the time integral of
      // the winding voltage over N A, and H is (N I - B Lg / mu0) / Lm. `sense` must name a source
      // in series with the winding, or the current would be the wrong one.
      return "L" + name + " " + top + " 0 " + CoreParameters(c, core) + " Rser=0\n" + "B" + b +
             " " + b + " 0 V=idt(V(" + top + "))/" + na + "\n" + "B" + h + " " + h + " 0 V=(" +
             NetlistNumber(core.N) + "*I(" + sense + ")-V(" + b + ")*" +
             NetlistNumber(core.Lg / Mu0()) + ")/" + NetlistNumber(core.Lm) + "\n";
    }
  }
  // Reached only by a value outside the enumeration, since both cases return.
  throw std::logic_error("unknown simulator");
}

double Period(const LossFigure& f) {
  return 1 / f.frequency;
}

// Indices count from 0 and names from 1, so index 0 with the stem "BC" gives "BC1".
std::string Label(const std::string& stem, std::size_t index) {
  return stem + std::to_string(index + 1);
}

}  // namespace

namespace {

// Writes the shortest text that reads back to the same value in Real's own precision, with a point
// as the decimal sign whatever the locale. A value widened before it gets here could show digits
// that its own type does not hold.
template <class Real>
std::string Shortest(Real value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace

std::string NetlistNumber(double value) {
  return Shortest(value);
}

// This overload keeps a Stored value from being converted to double on the way to Shortest.
std::string NetlistNumber(Stored value) {
  return Shortest(value);
}

// Works out what the bench should show for one figure. The figure must have passed Uncheckable
// first, as both callers see to: the peak field has to exist and lie above Hc.
LossBenchModel ModelOfLossBench(const Candidate& c, const LossFigure& figure, const Core& core) {
  const Stored mu0 = Mu0();
  // The model works in Stored precision, so the datasheet's doubles are rounded once here and the
  // rounded values are used throughout.
  const Stored peak = static_cast<Stored>(figure.peak);
  const Stored frequency = static_cast<Stored>(figure.frequency);
  const Stored hm = ModelField(c, peak);
  // Remanence and coercivity are taken from the loop whose tips lie at +-hm, not from the major
  // loop, because that is the loop the bench drives.
  const PeakLoop loop = LoopThroughPeak(MakeLoop(c), mu0, hm);
  LossBenchModel m;
  m.peak_field = hm;
  // The figure's peak is treated as polarisation, so the induction adds mu0 H to it.
  m.peak_induction = static_cast<double>(peak) + static_cast<double>(mu0) * hm;
  // Ampere's law around the core and gap, N I = H Lm + B Lg / mu0. With hm = 100 A/m, Lm = 0.1 m,
  // no gap and N = 10 the peak current is 1 A.
  m.peak_current = (hm * core.Lm + m.peak_induction * core.Lg / mu0) / core.N;
  m.loss = ModelLossAtPeak(c, peak, frequency);
  // Loss is power per volume, so dividing by the frequency gives the energy of one cycle: 50000
  // W/m^3 at 1000 Hz is 50 J/m^3.
  m.energy = m.loss / static_cast<double>(frequency);
  m.remanence = static_cast<double>(loop.remanence);
  m.coercivity = static_cast<double>(loop.coercivity);
  return m;
}

std::string Uncheckable(const Candidate& c, const LossFigure& figure) {
  // The branches approach Bs without reaching it, so a peak equal to Bs is turned down too, and
  // before any field is asked for. The negated comparisons here and below also turn down values
  // that are not numbers.
  if (!(figure.peak < c.Bs)) return "its peak induction is not below the model's Bs";
  const Stored hm = ModelField(c, static_cast<Stored>(figure.peak));
  if (!(hm > c.Hc)) return "the model's peak field there is not above Hc";
  return {};
}

// This is the first magnetisation curve, the mean of the two branches plus mu0 H, which the rising
// current of the curve bench follows.
double ModelInductionAt(const Candidate& c, double field) {
  return static_cast<double>(MeanInduction(MakeLoop(c), Mu0(), field));
}

std::string CoreSubcircuit() {
  return std::string(kCoreText);
}

// For ngspice the shared core is defined once here, and each MaterialSubcircuit refers to it by
// name. The LTspice head holds only comments, since its materials use the built-in inductor.
std::string LibraryHead(Simulator simulator) {
  switch (simulator) {
    case Simulator::kNgspice:
      return "* corefit library: the fitted materials as subcircuits (ngspice).\n"
             "* .include this file; a subcircuit per material below, after the core they share.\n" +
             CoreSubcircuit();
    case Simulator::kLtspice:
      return "* corefit library: the fitted materials as subcircuits (LTspice, with its\n"
             "* hysteretic inductor). Written to the syntax LTspice documents; corefit cannot run\n"
             "* LTspice and has not run this file. .include it; a subcircuit per material below.\n";
  }
  throw std::logic_error("unknown simulator");
}

std::string MaterialSubcircuit(const std::string& name, const std::string& title,
                               const Candidate& c, Simulator simulator) {
  // The default core supplies the values that an instance gets when it names no dimensions of its
  // own.
  const Core core;
  const std::string defaults = "A=" + NetlistNumber(core.A) + " Lm=" + NetlistNumber(core.Lm) +
                               " Lg=" + NetlistNumber(core.Lg) + " N=" + NetlistNumber(core.N);
  // The fitted Hc, Br and Bs are written as numbers, while A, Lm, Lg and N are passed on from the
  // wrapper's parameters. A user can thus change the core's size on the instance line but not the
  // material.
  const std::string model = "Hc=" + NetlistNumber(c.Hc) + " Br=" + NetlistNumber(c.Br) +
                            " Bs=" + NetlistNumber(c.Bs) + " A={A} Lm={Lm} Lg={Lg} N={N}";
  std::string text = "*\n* " + title + "\n";
  switch (simulator) {
    case Simulator::kNgspice:
      text += ".subckt " + name + " w1 w2 b h params: " + defaults + "\n";
      text += "Xcore w1 w2 b h " + std::string(kCoreSubcircuit) + " " + model + "\n";
      break;
    case Simulator::kLtspice:
      // The LTspice form has only the two winding nodes, without b and h, so an instance line for
      // one simulator does not fit the other.
      text += ".subckt " + name + " w1 w2 params: " + defaults + "\n";
      text += "L1 w1 w2 " + model + " Rser=0\n";
      break;
  }
  return text + ".ends " + name + "\n";
}

// The row number keeps names apart when two materials reduce to the same letters, and the prefix
// makes the name start with a letter. Row 3 with "A-1 x" gives "corefit_3_A_1_x"; an empty
// material gives "corefit_3". Each byte outside ASCII letters and digits becomes one underscore.
std::string SubcircuitName(std::string_view material, std::size_t row) {
  std::string name = "corefit_" + std::to_string(row);
  if (!material.empty()) name += "_";
  for (const char ch : material) {
    const bool plain =
        (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    name += plain ? ch : '_';
  }
  return name;
}

// Builds the text from top to bottom: title, core, one bench per chosen loss figure, the curve
// bench, then the analysis lines. The benches share one transient run, so each adds to `stop` and
// `max_step`, and the .tran line can be written only after the last of them.
std::string Deck(const Candidate& c, const Datasheet& sheet, const BenchOptions& options,
                 Simulator simulator, BenchSelection selection) {
  using Kind = BenchSelection::Kind;
  const bool all = selection.kind == Kind::kAll;
  std::vector<std::size_t> figures;
  for (std::size_t i = 0; i < sheet.losses.size(); ++i) {
    if (all || (selection.kind == Kind::kLoss && selection.figure == i)) figures.push_back(i);
  }
  const bool curve = !sheet.curve.empty() && (all || selection.kind == Kind::kCurve);
  const Core& core = options.core;
  const double steps = options.steps_per_period;

  std::string deck;
  // SPICE takes the first line of a netlist as its title and does not run it, so this line has to
  // stay ahead of all circuit lines.
  deck += "* corefit bench: Hc=" + NetlistNumber(c.Hc) + " A/m, Br=" + NetlistNumber(c.Br) +
          " T, Bs=" + NetlistNumber(c.Bs) + " T\n";
  switch (simulator) {
    case Simulator::kNgspice:
      deck += "* Run: ngspice -b FILE\n";
      deck += CoreSubcircuit();
      break;
    case Simulator::kLtspice:
      deck +=
          "* For LTspice, with its hysteretic inductor (Hc= Br= Bs= A= Lm= Lg= N=). Written to\n"
          "* the syntax LTspice documents; corefit cannot run LTspice and has not run this file.\n"
          "* Rser=0 removes the series resistance LTspice would add; switch off \"Supply a min.\n"
          "* inductor damping if no Rpar is given\" (Control Panel, Hacks!), which adds a loss.\n";
      break;
  }
  deck += "* The core: A=" + NetlistNumber(core.A) + " m^2, Lm=" + NetlistNumber(core.Lm) +
          " m, Lg=" + NetlistNumber(core.Lg) + " m, N=" + NetlistNumber(core.N) +
          "; volume A Lm = " + NetlistNumber(core.A * core.Lm) + " m^3\n";

  // A zero here means that no bench has set a time yet; the curve part below relies on that.
  double stop = 0, max_step = 0;
  for (const std::size_t i : figures) {
    const LossFigure& f = sheet.losses[i];
    if (const std::string why = Uncheckable(c, f); !why.empty()) {
      deck += "*\n* Loss figure " + std::to_string(i + 1) + ": no bench, since " + why + ".\n";
      // The figure leaves a note in the deck and no circuit, and the later figures keep their own
      // numbers.
      continue;
    }
    const LossBenchModel m = ModelOfLossBench(c, f, core);
    const double period = Period(f);
    const double volume = core.A * core.Lm;
    const std::string k = std::to_string(i + 1);
    deck += "*\n* Loss figure " + k + ": " + NetlistNumber(f.loss) + " W/m^3 at " +
            NetlistNumber(f.peak) + " T and " + NetlistNumber(f.frequency) + " Hz.\n";
    deck +=
        "* The sine current reaches the model's peak field Hm = " + NetlistNumber(m.peak_field) +
        " A/m,\n* where B = " + NetlistNumber(m.peak_induction) + " T.\n";
    deck += "* E" + k + ": the energy of the second cycle (J); em" + k + ": the model's; D" + k +
            ": their relative difference.\n";
    deck +=
        "* BR" + k + ", HC" + k + ": the loop's B at H = 0 and H at B = 0 on its falling branch.\n";
    // The simulator integrates power into joules for the whole core, so the model's energy per
    // volume is multiplied by A Lm: 50 J/m^3 in 1e-5 m^3 is 5e-4 J.
    deck += ".param f" + k + "=" + NetlistNumber(f.frequency) + " ipk" + k + "=" +
            NetlistNumber(m.peak_current) + " em" + k + "=" + NetlistNumber(m.energy * volume) +
            "\n";
    deck += "I" + k + " 0 w" + k + " SIN(0 {ipk" + k + "} {f" + k + "})\n";
    // A source of 0 V in series serves as an ammeter; the power source below and the LTspice field
    // source read its current.
    deck += "Vm" + k + " w" + k + " c" + k + " 0\n";
    deck += WoundCore(c, core, simulator, "core" + k, "c" + k, "b" + k, "h" + k, "Vm" + k);
    // The instantaneous power v i appears as a voltage on a node of its own, so that .meas can
    // integrate it.
    deck += "Bp" + k + " p" + k + " 0 V=V(w" + k + ")*I(Vm" + k + ")\n";
    // Only the second cycle is measured. The first one starts from the demagnetised state and runs
    // up the first magnetisation curve, so it is not yet the closed loop.
    const std::string from = NetlistNumber(period), to = NetlistNumber(2 * period);
    deck += ".meas tran E" + k + " INTEG V(p" + k + ") FROM=" + from + " TO=" + to + "\n";
    // ngspice takes the expression of PARAM in quotes, LTspice as it stands.
    const std::string difference = "(E" + k + "-em" + k + ")/em" + k;
    deck += ".meas tran D" + k + " PARAM" +
            (simulator == Simulator::kNgspice ? "='" + difference + "'" : " " + difference) + "\n";
    deck += ".meas tran BPK" + k + " MAX V(b" + k + ") FROM=" + from + " TO=" + to + "\n";
    deck += ".meas tran HPK" + k + " MAX V(h" + k + ") FROM=" + from + " TO=" + to + "\n";
    // The second cycle starts with H at zero and rising. The first fall through zero after that
    // comes half a period later, on the falling branch, where B is the positive remanence.
    deck +=
        ".meas tran BR" + k + " FIND V(b" + k + ") WHEN V(h" + k + ")=0 TD=" + from + " FALL=1\n";
    // B reaches zero later than H does on the same branch, so the H found here is negative; Check
    // turns its sign.
    deck +=
        ".meas tran HC" + k + " FIND V(h" + k + ") WHEN V(b" + k + ")=0 TD=" + from + " FALL=1\n";
    if (options.print_loop) deck += ".print tran V(h" + k + ") V(b" + k + ")\n";
    stop = std::max(stop, 2 * period);
    // The longest figure sets the length of the run and the shortest period sets its step. With
    // 1000 steps per period, figures at 1 kHz and 100 kHz together need 2 ms at 10 ns, or 200,000
    // steps, while a deck for one figure needs 2000.
    max_step = max_step == 0 ? period / steps : std::min(max_step, period / steps);
  }

  if (curve) {
    double top = 0;
    for (const CurvePoint& p : sheet.curve) top = std::max(top, p.field);
    // The ramp goes a quarter past the highest field, so that H crosses the last point instead of
    // just touching it at the end: 1000 A/m gives a ramp to 1250 A/m.
    top *= 1.25;
    // Beside loss benches the ramp takes as long as they do and keeps their step. Alone it lasts 1
    // s, divided into the steps of one period.
    const double sweep = stop > 0 ? stop : 1;
    if (max_step == 0) max_step = sweep / steps;
    stop = sweep;
    const double b_top = ModelInductionAt(c, top);
    // The same law as for the loss benches turns the top field into a current, with the gap's
    // share taken from the model's induction there.
    const double current = (top * core.Lm + b_top * core.Lg / Mu0()) / core.N;
    deck += "*\n* The first magnetisation curve: the current rises from 0 to H = " +
            NetlistNumber(top) + " A/m.\n* BC<i>: B at the i-th curve point's field.\n";
    deck += "Is 0 ws PWL(0 0 " + NetlistNumber(sweep) + " " + NetlistNumber(current) + ")\n";
    deck += "Vms ws cs 0\n";
    deck += WoundCore(c, core, simulator, "sweep", "cs", "bs", "hs", "Vms");
    for (std::size_t i = 0; i < sheet.curve.size(); ++i) {
      // The crossing is looked for in H and not in time, so the points come out right even when a
      // gap keeps H from rising evenly with the current.
      deck += ".meas tran " + Label("BC", i) +
              " FIND V(bs) WHEN V(hs)=" + NetlistNumber(sheet.curve[i].field) + "\n";
    }
  }

  deck += "*\n.options method=gear reltol=1e-5 vntol=1e-9\n";
  // The step is given twice: first as the interval of the printed output and last as the ceiling
  // on the solver's own step. With uic the run starts from zero state instead of a computed
  // operating point, which is the demagnetised core that the benches assume.
  deck += ".tran " + NetlistNumber(max_step) + " " + NetlistNumber(stop) + " 0 " +
          NetlistNumber(max_step) + " uic\n";
  deck += ".end\n";
  return deck;
}

}  // namespace corefit::spice
