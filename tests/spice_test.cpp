// The core's netlists in ngspice: the simulated loss per cycle and the first magnetisation curve
// against the model, the convergence with the step, independence of frequency and gap, a biased
// drive, the netlists' text, and the messages when ngspice is missing or fails.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "error/error.h"
#include "model/loop.h"
#include "spice/check.h"
#include "spice/netlist.h"

namespace corefit::spice {
namespace {

// A fitted material: its parameters and the datasheet the benches check.
struct FitCase {
  const char* name;
  Candidate fit;
  Datasheet sheet;
};

// The first magnetisation curve written out here: the mean of the two branches
// Bs (H -+ Hc) / (|H -+ Hc| + a), a = Hc (Bs / Br - 1), plus mu0 H.
double MeanCurveInduction(const Candidate& c, double h) {
  const double hc = c.Hc, br = c.Br, bs = c.Bs, a = hc * (bs / br - 1);
  const double up = bs * (h - hc) / (std::fabs(h - hc) + a);
  const double down = bs * (h + hc) / (std::fabs(h + hc) + a);
  return (up + down) / 2 + 1.25663712e-6 * h;
}

// A datasheet the model makes from chosen parameters: its curve points lie on the mean curve
// and its loss is the model's at the peak induction.
FitCase ModelMade() {
  const Candidate c{.Hc = 12.0f, .Br = 0.25f, .Bs = 0.5f};
  FitCase made{"model-made", c, {}};
  for (const double h : {30.0, 60.0, 400.0})
    made.sheet.curve.push_back({MeanCurveInduction(c, h), h});
  made.sheet.losses.push_back({ModelLossAtPeak(c, 0.3f, 25000), 0.3, 25000});
  return made;
}

// The README ferrite with its grid fit, a model-made datasheet, and a transformer steel with
// its grid fit.
const FitCase kCases[] = {
    {"ferrite",
     {.Hc = 2.8f, .Br = 0.09148971f, .Bs = 0.4767335f},
     {.losses = {{100000, 0.2, 100000}}, .curve = {{0.3, 20}, {0.45, 200}}}},
    ModelMade(),
    {"steel",
     {.Hc = 37.880016f, .Br = 0.76118714f, .Bs = 1.7307954f},
     {.losses = {{10000, 1.5, 50}}, .curve = {{1.3, 150}, {1.7, 2500}}}},
};

class Bench : public ::testing::TestWithParam<FitCase> {};

TEST_P(Bench, LossPerCycleMatchesTheModelsClosedForm) {
  const FitCase& fit = GetParam();
  const CheckResult r = Check(fit.fit, {.losses = fit.sheet.losses, .curve = {}}, {});
  ASSERT_EQ(r.losses.size(), 1u);
  const LossCheck& l = r.losses[0];
  const double expected = ModelLossAtPeak(fit.fit, static_cast<Stored>(fit.sheet.losses[0].peak),
                                          static_cast<Stored>(fit.sheet.losses[0].frequency)) /
                          fit.sheet.losses[0].frequency;
  EXPECT_NEAR(l.energy.simulated / expected - 1, 0, kLossBound) << l.energy.simulated;
  EXPECT_TRUE(LossWithinBound(l));
  // The bench reached the model's peak: B = Bpk + mu0 Hm.
  EXPECT_NEAR(l.peak_induction.simulated, fit.sheet.losses[0].peak + 1.25663712e-6 * l.peak_field,
              1e-4);
  // The loop's remanence and coercive field at that peak.
  EXPECT_NEAR(l.remanence.Difference(), 0, 1e-3);
  EXPECT_NEAR(l.coercivity.Difference(), 0, 1e-3);
  EXPECT_GT(l.coercivity.simulated, 0);
  EXPECT_LT(l.coercivity.simulated, fit.fit.Hc);
}

TEST_P(Bench, CurvePointsLieOnTheMeanOfTheBranches) {
  const FitCase& fit = GetParam();
  const CheckResult r = Check(fit.fit, {.losses = {}, .curve = fit.sheet.curve}, {});
  ASSERT_EQ(r.curve.size(), fit.sheet.curve.size());
  for (const CurveCheck& p : r.curve) {
    const double expected = MeanCurveInduction(fit.fit, p.point.field);
    EXPECT_NEAR(p.induction.simulated / expected - 1, 0, kCurveBound) << p.point.field;
    EXPECT_TRUE(CurveWithinBound(p));
  }
}

INSTANTIATE_TEST_SUITE_P(Fits, Bench, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    if (ch == '-') ch = '_';
  }
  return name;
});

double LossDifference(const Candidate& c, const LossFigure& f, int steps, const Core& core = {}) {
  CheckOptions options;
  options.bench.steps_per_period = steps;
  options.bench.core = core;
  return Check(c, {.losses = {f}, .curve = {}}, options).losses[0].energy.Difference();
}

// Halving the step shrinks the difference from the closed form: it is the integration's error,
// not a coincidence at one step.
TEST(Convergence, DifferenceShrinksWithTheStep) {
  const FitCase& ferrite = kCases[0];
  const LossFigure& f = ferrite.sheet.losses[0];
  const double coarse = std::fabs(LossDifference(ferrite.fit, f, 500));
  const double middle = std::fabs(LossDifference(ferrite.fit, f, 1000));
  const double fine = std::fabs(LossDifference(ferrite.fit, f, 2000));
  EXPECT_GT(coarse, middle);
  EXPECT_GT(middle, fine);
  EXPECT_LT(fine, kLossBound / 10);
}

// The core has no rate dependence: the energy per cycle is the same at 10 kHz and 100 kHz.
TEST(Independence, EnergyPerCycleIsTheSameAtTenAndOneHundredKilohertz) {
  const FitCase& ferrite = kCases[0];
  const Datasheet sheet{.losses = {{100000, 0.2, 100000}, {10000, 0.2, 10000}}, .curve = {}};
  const CheckResult r = Check(ferrite.fit, sheet, {});
  ASSERT_EQ(r.losses.size(), 2u);
  EXPECT_NEAR(r.losses[0].energy.simulated / r.losses[1].energy.simulated - 1, 0, 1e-4);
  EXPECT_NEAR(r.losses[0].loss.simulated / r.losses[1].loss.simulated, 10, 1e-3);
}

// At a fixed peak induction the gap changes the current needed, not the loss per volume.
TEST(Independence, EnergyPerCycleDoesNotDependOnTheGap) {
  const FitCase& ferrite = kCases[0];
  const LossFigure& f = ferrite.sheet.losses[0];
  const double without = LossDifference(ferrite.fit, f, kDefaultStepsPerPeriod);
  const double with = LossDifference(ferrite.fit, f, kDefaultStepsPerPeriod,
                                     {.A = 1e-4, .Lm = 0.1, .Lg = 5e-4, .N = 10});
  EXPECT_NEAR(with, without, 2e-4);
  EXPECT_LT(std::fabs(with), kLossBound);
}

// A sine on a bias, H = 3 + 8 sin(2 pi f t) A/m: the shifts alone would move the loop by the
// same amount every cycle; the core's loop closes and stays between the major branches, with a
// loss below that of the symmetric loop through the larger extreme.
TEST(BiasedDrive, LoopStaysBoundedAndCloses) {
  const Candidate ferrite = kCases[0].fit;
  const Core core;
  const double f = 100000, period = 1 / f;
  const double low = -5, high = 11;
  const double bias = (high + low) / 2 * core.Lm / core.N;
  const double swing = (high - low) / 2 * core.Lm / core.N;
  std::ostringstream deck;
  deck << "biased drive\n" << CoreSubcircuit();
  deck << "I1 0 w SIN(" << bias << " " << swing << " " << f << ")\n"
       << "Vm w c 0\nX1 c 0 b h corefit_core Hc=2.8 Br=0.09148971 Bs=0.4767335\n"
       << "Bp p 0 V=V(w)*I(Vm)\n";
  for (int cycle = 3; cycle <= 8; ++cycle) {
    deck << ".meas tran B" << cycle << " FIND V(b) AT=" << cycle * period << "\n";
  }
  deck << ".meas tran E INTEG V(p) FROM=" << 7 * period << " TO=" << 8 * period << "\n"
       << ".meas tran BMAX MAX V(b) FROM=" << period << " TO=" << 8 * period << "\n"
       << ".meas tran BMIN MIN V(b) FROM=" << period << " TO=" << 8 * period << "\n"
       << ".options method=gear reltol=1e-5 vntol=1e-9\n"
       << ".tran " << period / 1000 << " " << 8 * period << " 0 " << period / 1000 << " uic\n"
       << ".end\n";
  const auto m = RunDeck(deck.str(), "ngspice", {"b3", "b4", "b8", "e", "bmax", "bmin"});
  // Closed: the same induction at the same phase of the later cycles.
  EXPECT_NEAR(m.at("b4"), m.at("b3"), 1e-5);
  EXPECT_NEAR(m.at("b8"), m.at("b3"), 1e-5);
  // Bounded by the major branches at the extremes of H.
  const Loop loop = MakeLoop(ferrite);
  const Stored mu0 = MakeConstants().Mu0;
  EXPECT_LE(m.at("bmax"), static_cast<double>(FallingInduction(loop, mu0, high)) + 1e-6);
  EXPECT_GE(m.at("bmin"), static_cast<double>(RisingInduction(loop, mu0, low)) - 1e-6);
  // A loss, and less than that of the symmetric loop through +-11 A/m.
  const double energy = m.at("e") / (core.A * core.Lm);
  const double symmetric = ModelLossAtPeak(
      ferrite, static_cast<Stored>(MeanCurveInduction(ferrite, high) - 1.25663712e-6 * high), 1);
  EXPECT_GT(energy, 0);
  EXPECT_LT(energy, symmetric);
  RecordProperty("biased_loop_energy", std::to_string(energy));
  RecordProperty("symmetric_loop_energy", std::to_string(symmetric));
}

// A voltage drive through a resistor with a decaying amplitude, turning at a new extreme every
// half cycle: B stays between the major branches all the way and ends near the origin.
TEST(AnyDrive, DecayingVoltageDriveStaysBetweenTheMajorBranches) {
  const double f = 10000, period = 1 / f;
  std::ostringstream deck;
  deck << "decaying drive\n" << CoreSubcircuit();
  // 40 V peak at 10 kHz through 10 ohm drives the ferrite core far into saturation (to about
  // 400 A/m, where the resistor limits the current), then decays.
  deck << "V1 s 0 SIN(0 40 " << f << " 0 " << f / 3 << ")\nR1 s w 10\n"
       << "X1 w 0 b h corefit_core Hc=2.8 Br=0.09148971 Bs=0.4767335\n"
       << ".param sa={2.8*(0.4767335/0.09148971-1)}\n"
       << "Bup up 0 V=V(b)-0.4767335*(V(h)-2.8)/(abs(V(h)-2.8)+{sa})-1.25663712e-6*V(h)\n"
       << "Bdn dn 0 V=V(b)-0.4767335*(V(h)+2.8)/(abs(V(h)+2.8)+{sa})-1.25663712e-6*V(h)\n"
       << ".meas tran ABOVE MAX V(dn)\n.meas tran BELOW MIN V(up)\n"
       << ".meas tran HMAX MAX V(h)\n.meas tran BEND FIND V(b) AT=" << 12 * period << "\n"
       << ".options method=gear reltol=1e-5 vntol=1e-9\n"
       << ".tran " << period / 1000 << " " << 12 * period << " 0 " << period / 1000 << " uic\n"
       << ".end\n";
  const auto m = RunDeck(deck.str(), "ngspice", {"above", "below", "hmax", "bend"});
  EXPECT_GT(m.at("hmax"), 200) << "the drive does not saturate the core";
  EXPECT_LE(m.at("above"), 1e-6);
  EXPECT_GE(m.at("below"), -1e-6);
  EXPECT_LT(std::fabs(m.at("bend")), 0.1);
}

// Where the model's loss means nothing there is nothing to compare: no bench, no ngspice run.
TEST(Uncheckable, FigureAboveBsOrWithItsPeakFieldBelowHcIsSkipped) {
  const FitCase& ferrite = kCases[0];
  const Datasheet sheet{.losses = {{100000, 0.5, 100000}, {100, 0.01, 100000}}, .curve = {}};
  const CheckResult r =
      Check(ferrite.fit, sheet, {.bench = {}, .program = "corefit-no-such-simulator"});
  ASSERT_EQ(r.losses.size(), 2u);
  EXPECT_NE(r.losses[0].skipped.find("not below the model's Bs"), std::string::npos);
  EXPECT_NE(r.losses[1].skipped.find("not above Hc"), std::string::npos);
  EXPECT_TRUE(LossWithinBound(r.losses[0]));
  EXPECT_EQ(Deck(ferrite.fit, sheet, {}, Simulator::kNgspice).find("SIN("), std::string::npos);
}

// The check warns for each figure past its bound, and only for those; the loop's remanence and
// coercive field have no bound.
TEST(Warnings, OneSentenceForEachFigurePastItsBound) {
  CheckResult r;
  LossCheck within;
  within.energy = within.loss = {1.0, 1.0009};
  within.remanence = {0.05, 0.06};
  within.coercivity = within.peak_induction = {1, 1};
  LossCheck past = within;
  past.energy = past.loss = {1.0, 1.002};
  LossCheck skipped;
  skipped.skipped = "its peak induction is not below the model's Bs";
  r.losses = {within, past, skipped};
  r.curve = {{{0.3, 20}, {0.3, 0.3018}}, {{0.45, 200}, {0.45, 0.4515}}};
  const std::vector<std::string> w = CheckWarnings(r);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NE(w[0].find("energy per cycle of loss figure 2 differs from the model's by +0.200 %"),
            std::string::npos)
      << w[0];
  EXPECT_NE(w[1].find("loss per volume of loss figure 2"), std::string::npos) << w[1];
  EXPECT_NE(w[2].find("Loss figure 3 was not simulated: its peak induction"), std::string::npos)
      << w[2];
  EXPECT_NE(w[3].find("induction at 20 A/m differs from the model's by +0.600 %"),
            std::string::npos)
      << w[3];
  EXPECT_TRUE(LossWithinBound(within));
  EXPECT_FALSE(LossWithinBound(past));
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The netlists of the README ferrite as stored, read and checked by hand.
TEST(Netlists, TextForTheFerriteIsTheStoredCopy) {
  const FitCase& ferrite = kCases[0];
  for (const SimulatorInfo& s : kSimulators) {
    const std::string path =
        std::string(COREFIT_SOURCE_DIR) + "/tests/data/ferrite-" + std::string(s.name) + ".cir";
    EXPECT_EQ(Deck(ferrite.fit, ferrite.sheet, {}, s.id), Slurp(path)) << path;
  }
}

// The deck written for all benches runs in ngspice as it stands and measures what the check does.
TEST(Netlists, WholeDeckRunsInNgspice) {
  const FitCase& ferrite = kCases[0];
  const auto m = RunDeck(Deck(ferrite.fit, ferrite.sheet, {}, Simulator::kNgspice), "ngspice",
                         {"e1", "d1", "br1", "hc1", "bc1", "bc2"});
  EXPECT_LT(std::fabs(m.at("d1")), kLossBound);
  EXPECT_NEAR(m.at("bc1") / MeanCurveInduction(ferrite.fit, 20), 1, kCurveBound);
}

// A library entry is the same core: a loss bench on it measures the model's energy per cycle.
TEST(Netlists, LibraryEntryRunsAsTheCore) {
  const FitCase& ferrite = kCases[0];
  const std::string name = SubcircuitName(
      "N87 / 25 \xc2\xb0"
      "C",
      3);
  EXPECT_EQ(name, "corefit_3_N87___25___C");
  const LossBenchModel m = ModelOfLossBench(ferrite.fit, ferrite.sheet.losses[0], {});
  const double period = 1e-5;
  std::ostringstream deck;
  deck << "library entry\n"
       << LibraryHead(Simulator::kNgspice)
       << MaterialSubcircuit(name, "N87", ferrite.fit, Simulator::kNgspice) << "I1 0 w SIN(0 "
       << m.peak_current << " 100000)\nVm w c 0\nX1 c 0 b h " << name
       << "\nBp p 0 V=V(w)*I(Vm)\n.meas tran E INTEG V(p) FROM=" << period << " TO=" << 2 * period
       << "\n.options method=gear reltol=1e-5 vntol=1e-9\n.tran " << period / 2000 << " "
       << 2 * period << " 0 " << period / 2000 << " uic\n.end\n";
  const auto e = RunDeck(deck.str(), "ngspice", {"e"});
  EXPECT_NEAR(e.at("e") / (m.energy * 1e-5), 1, kLossBound);
  EXPECT_NE(
      MaterialSubcircuit(name, "N87", ferrite.fit, Simulator::kLtspice)
          .find("L1 w1 w2 Hc=2.8 Br=0.09148971 Bs=0.4767335 A={A} Lm={Lm} Lg={Lg} N={N} Rser=0"),
      std::string::npos);
}

TEST(Messages, MissingNgspiceNamesTheDebianPackage) {
  try {
    RunDeck("t\n.end\n", "corefit-no-such-simulator", {});
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("corefit-no-such-simulator is not installed"),
              std::string::npos)
        << e.what();
    EXPECT_NE(e.hint().find("Debian package ngspice"), std::string::npos) << e.hint();
  }
}

TEST(Messages, FailingNgspiceIsQuotedInItsOwnWords) {
  try {
    RunDeck("bad deck\nX1 a b no_such_subcircuit\n.tran 1u 10u\n.end\n", "ngspice", {"x"});
    FAIL() << "no error";
  } catch (const Error& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("the circuit simulator ngspice"), std::string::npos) << what;
    EXPECT_NE(what.find("no_such_subcircuit"), std::string::npos) << what;
  }
}

}  // namespace
}  // namespace corefit::spice
