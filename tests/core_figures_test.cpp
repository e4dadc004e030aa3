#include "fit/core_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "model/core.h"

namespace corefit {
namespace {

// The model's curves written out here from the loop's closed forms, apart from the program's.
struct ClosedForm {
  long double Hc, Br, Bs, a, mu0;
  explicit ClosedForm(const Candidate& c)
      : Hc(c.Hc), Br(c.Br), Bs(c.Bs), a(Hc * (Bs / Br - 1)), mu0(MakeConstants().Mu0) {}
  long double Shape(long double x) const { return Bs * x / (std::fabs(x) + a); }
  long double Slope(long double x) const {
    return Bs * a / ((std::fabs(x) + a) * (std::fabs(x) + a));
  }
  long double Rising(long double H) const { return Shape(H - Hc) + mu0 * H; }
  long double Falling(long double H) const { return Shape(H + Hc) + mu0 * H; }
  // The first magnetisation curve: the mean of the two branches.
  long double Mean(long double H) const { return (Shape(H - Hc) + Shape(H + Hc)) / 2 + mu0 * H; }
  long double Permeability(long double H) const {
    return 1 + (Slope(H - Hc) + Slope(H + Hc)) / 2 / mu0;
  }
  // Initial permeability from M'(0) = Br (Bs - Br) / (Hc Bs).
  long double Initial() const { return 1 + Br * (Bs - Br) / (Hc * Bs) / mu0; }
};

// The README's core: 52 mm2, 57 mm, a 0.5 mm gap and 20 turns.
constexpr WoundCore kGapped{.A = 52e-6L, .Lm = 57e-3L, .Lg = 0.5e-3L, .N = 20};
constexpr WoundCore kUngapped{.A = 52e-6L, .Lm = 57e-3L, .Lg = 0, .N = 20};

const Candidate kFerrite{.Hc = 2.8f, .Br = 0.0915f, .Bs = 0.4767f};
const Candidate kRoundFerrite{.Hc = 15, .Br = 0.2f, .Bs = 0.5f};
const Candidate kSteel{.Hc = 80, .Br = 1.2f, .Bs = 1.9f};

std::vector<Candidate> Candidates() {
  return {kFerrite, kRoundFerrite, kSteel};
}

std::string Describe(const Candidate& c) {
  return "Hc=" + std::to_string(c.Hc) + " Br=" + std::to_string(c.Br) +
         " Bs=" + std::to_string(c.Bs);
}

long double Relative(long double actual, long double expected) {
  return std::fabs(actual - expected) / std::fabs(expected);
}

TEST(CoreInductance, UngappedIsTheTextbookForm) {
  for (const Candidate& c : Candidates()) {
    const ClosedForm m(c);
    const CoreFigures f = MakeCoreFigures(c, kUngapped, {});
    const WoundCore& k = kUngapped;
    const long double textbook = m.mu0 * m.Initial() * k.N * k.N * k.A / k.Lm;
    EXPECT_LT(Relative(f.inductance, textbook), 1e-15L) << Describe(c);
    EXPECT_LT(Relative(f.al, textbook / (k.N * k.N) * 1e9L), 1e-15L) << Describe(c);
    EXPECT_LT(Relative(f.volume, 52e-6L * 57e-3L), 1e-18L);
  }
}

// A gap a thousand times Lm / mu_i: the gap alone sets L, to within (Lm / mu_i) / Lg.
TEST(CoreInductance, LongGapIsTheGapAlone) {
  for (const Candidate& c : Candidates()) {
    const ClosedForm m(c);
    WoundCore core = kUngapped;
    core.Lg = 1000 * core.Lm / m.Initial();
    ASSERT_LT(core.Lg, core.Lm);
    const long double gap_only = m.mu0 * core.N * core.N * core.A / core.Lg;
    const CoreFigures f = MakeCoreFigures(c, core, {});
    EXPECT_LT(f.inductance, gap_only) << Describe(c);
    EXPECT_LT(Relative(f.inductance, gap_only), 1.001e-3L) << Describe(c);
    EXPECT_GT(Relative(f.inductance, gap_only), 0.999e-3L / 1.001L) << Describe(c);
  }
}

// For a field H chosen here, the induction B from the closed form: the program's current for B
// is (H Lm + B Lg / Mu0) / N.
TEST(CoreCurrent, ForAnInductionFollowsAmperesLaw) {
  for (const Candidate& c : Candidates()) {
    const ClosedForm m(c);
    for (const long double H : {0.5L * c.Hc, 1.0L * c.Hc, 3.0L * c.Hc, 20.0L * c.Hc}) {
      const Stored B = Store(m.Mean(H));
      // The stored induction moves H by at most its rounding over the curve's slope.
      const long double dH = std::fabs(B - m.Mean(H)) / (m.mu0 * m.Permeability(H));
      const LossFigure figure{.LossMeasured = 1000, .PeakB = B, .Frequency = 1000};
      const CoreFigures f = MakeCoreFigures(c, kGapped, std::span(&figure, 1));
      const long double expected =
          (H * kGapped.Lm + static_cast<long double>(B) * kGapped.Lg / m.mu0) / kGapped.N;
      EXPECT_NEAR(f.losses[0].current, expected, (dH + 1e-9L * H) * kGapped.Lm / kGapped.N)
          << Describe(c) << " H=" << static_cast<double>(H);
    }
    // Bs / 2, the same way: the field solves the closed form's mean curve.
    const CoreFigures f = MakeCoreFigures(c, kGapped, {});
    EXPECT_NEAR(m.Mean(f.half_bs_field), m.Bs / 2, 1e-15L) << Describe(c);
    EXPECT_NEAR(f.half_bs_current,
                (f.half_bs_field * kGapped.Lm + m.Bs / 2 * kGapped.Lg / m.mu0) / kGapped.N, 1e-12L);
  }
}

// L(I) is the slope of the flux linkage against the current (a central difference here), it
// rises a little from I = 0 to the current of H = Hc, where the mean curve is steepest, and falls
// monotonically from there on.
TEST(CoreInductance, AlongTheFirstCurveIsTheSlopeAndFallsBeyondHc) {
  const Stored Mu0 = MakeConstants().Mu0;
  for (const WoundCore& core : {kGapped, kUngapped}) {
    for (const Candidate& c : Candidates()) {
      const Loop loop = MakeLoop(c);
      const WindingPoint at_hc = FirstCurvePoint(loop, core, Mu0, c.Hc);
      const long double L0 = SmallSignalInductance(loop, core, Mu0);
      const std::vector<WindingPoint> curve = InductanceCurve(c, core, 40 * at_hc.I, 400);
      ASSERT_EQ(curve.size(), 400u);
      EXPECT_EQ(curve.front().I, 0);
      for (std::size_t k = 1; k + 1 < curve.size(); ++k) {
        const long double h = 1e-7L * curve[k].H;
        const WindingPoint below = FirstCurvePoint(loop, core, Mu0, curve[k].H - h);
        const WindingPoint above = FirstCurvePoint(loop, core, Mu0, curve[k].H + h);
        const long double slope = (above.flux_linkage - below.flux_linkage) / (above.I - below.I);
        EXPECT_LT(Relative(curve[k].L, slope), 1e-6L) << Describe(c) << " k=" << k;
        if (curve[k].H >= c.Hc) {
          EXPECT_LE(curve[k + 1].L, curve[k].L) << Describe(c) << " k=" << k;
        } else {
          EXPECT_GE(curve[k].L, L0 * (1 - 1e-15L)) << Describe(c);
          EXPECT_LE(curve[k].L, at_hc.L * (1 + 1e-15L)) << Describe(c);
        }
      }
      EXPECT_LT(curve.back().L, 0.05L * at_hc.L) << Describe(c);
    }
  }
}

TEST(CoreSaturation, CurrentIsWhereTheInductanceFallsToTheFraction) {
  for (const double fraction : {0.5, 0.8, 0.2}) {
    for (const Candidate& c : Candidates()) {
      const ClosedForm m(c);
      const CoreFigures f = MakeCoreFigures(c, kGapped, {}, fraction);
      ASSERT_TRUE(f.saturation) << Describe(c);
      const WoundCore& k = kGapped;
      const auto inductance = [&](long double H) {
        return m.mu0 * k.N * k.N * k.A / (k.Lm / m.Permeability(H) + k.Lg);
      };
      EXPECT_GT(f.saturation->field, c.Hc);
      EXPECT_LT(Relative(inductance(f.saturation->field), fraction * inductance(0)), 1e-12L)
          << Describe(c) << " fraction " << fraction;
      EXPECT_NEAR(f.saturation->induction, m.Mean(f.saturation->field), 1e-15L);
      EXPECT_LT(
          Relative(f.saturation->current,
                   (f.saturation->field * k.Lm + f.saturation->induction * k.Lg / m.mu0) / k.N),
          1e-15L);
    }
  }
}

// With a gap as long as the path, L never falls below Mu0 N^2 A / (Lm + Lg), above half of L(0).
TEST(CoreSaturation, NoneWhenTheGapHoldsTheInductanceUp) {
  WoundCore core = kGapped;
  core.Lg = core.Lm;
  const CoreFigures f = MakeCoreFigures(kFerrite, core, {}, 0.5);
  EXPECT_FALSE(f.saturation);
  ASSERT_FALSE(f.warnings.empty());
  EXPECT_EQ(f.warnings.back().code, WarningCode::kNoSaturationCurrent);
  EXPECT_NE(f.warnings.back().text.find("larger saturation fraction"), std::string::npos);
  // A fraction above L(inf) / L(0), just over one half here, finds it again.
  EXPECT_TRUE(MakeCoreFigures(kFerrite, core, {}, 0.6).saturation);
  EXPECT_FALSE(MakeCoreFigures(kFerrite, core, {}, 0.4).saturation);
}

TEST(CoreLoss, WattsAreTheFitsLossTimesTheVolume) {
  const EnteredData data = [] {
    EnteredData d;
    d.PointB(3) = 0.2f;
    d.Frequency = 100000;
    d.LossMeasured = 100000;
    return d;
  }();
  for (const Candidate& c : Candidates()) {
    const Stored fit_loss = EvaluateCandidate(data, c).Loss.LossModel;
    const LossFigure figure{.LossMeasured = 100000, .PeakB = 0.2f, .Frequency = 100000};
    const CoreFigures f = MakeCoreFigures(c, kGapped, std::span(&figure, 1));
    EXPECT_EQ(f.losses[0].model_loss, fit_loss) << Describe(c);
    EXPECT_LT(Relative(f.losses[0].watts, fit_loss * (52e-6L * 57e-3L)), 1e-18L);
    EXPECT_LT(Relative(f.losses[0].entered_watts, 100000 * (52e-6L * 57e-3L)), 1e-18L);
  }
}

TEST(CoreLoss, SaturationBelowTheFiguresCurrentIsNoted) {
  // Ungapped, the ferrite saturates (half its L) far below the current 0.4 T needs.
  const LossFigure figure{.LossMeasured = 100000, .PeakB = 0.4f, .Frequency = 100000};
  const CoreFigures f = MakeCoreFigures(kFerrite, kUngapped, std::span(&figure, 1));
  ASSERT_TRUE(f.saturation);
  ASSERT_GT(f.losses[0].current, f.saturation->current);
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0].code, WarningCode::kSaturationBelowPeak);
  // At 0.1 T it does not.
  const LossFigure low{.LossMeasured = 100000, .PeakB = 0.1f, .Frequency = 100000};
  EXPECT_TRUE(MakeCoreFigures(kFerrite, kGapped, std::span(&low, 1)).warnings.empty());
}

// An operating point at a loss figure's induction and frequency is that figure's model loss.
TEST(OperatingPoint, AtAnInductionIsTheModelsLoss) {
  for (const Candidate& c : Candidates()) {
    const Stored B = Store(0.6L * c.Bs);
    const OperatingResult r = EvaluateOperatingPoint(
        c, kGapped, {.kind = OperatingPoint::Kind::kInduction, .value = B, .frequency = 50000});
    ASSERT_TRUE(r.loss) << Describe(c);
    EXPECT_EQ(*r.loss, ModelLossAtPeak(c, B, 50000));
    EXPECT_EQ(r.peak_h, ModelField(c, B));
    EXPECT_TRUE(r.above_hc && r.below_bs);
    EXPECT_LT(Relative(*r.watts, *r.loss * (52e-6L * 57e-3L)), 1e-18L);
    // The peak current for that induction gives the induction back.
    const OperatingResult back = EvaluateOperatingPoint(
        c, kGapped,
        {.kind = OperatingPoint::Kind::kCurrent, .value = Store(*r.current), .frequency = 50000});
    EXPECT_NEAR(back.peak_b, B, 1e-6 * B) << Describe(c);
    EXPECT_TRUE(back.warnings.empty());
  }
}

// Bad cores and operating points: a reason that names the value, or a note where the point
// lies outside the model's loss.
TEST(CoreInput, BadCoresAndOperatingPoints) {
  struct CoreCase {
    WoundCore core;
    const char* named;
  };
  for (const CoreCase& k : std::vector<CoreCase>{
           {{.A = 0, .Lm = 0.057L, .Lg = 0, .N = 20}, "cross-section"},
           {{.A = -52e-6L, .Lm = 0.057L, .Lg = 0, .N = 20}, "cross-section"},
           {{.A = 52e-6L, .Lm = 0, .Lg = 0, .N = 20}, "path length"},
           {{.A = 52e-6L, .Lm = -0.057L, .Lg = 0, .N = 20}, "path length"},
           {{.A = 52e-6L, .Lm = 0.057L, .Lg = -1e-3L, .N = 20}, "gap length"},
           {{.A = 52e-6L, .Lm = 0.057L, .Lg = 0, .N = 0}, "turns"},
           {{.A = 52e-6L, .Lm = NAN, .Lg = 0, .N = 20}, "path length"},
       }) {
    const std::optional<std::string> problem = CoreProblem(k.core);
    ASSERT_TRUE(problem) << k.named;
    EXPECT_NE(problem->find(k.named), std::string::npos) << *problem;
  }
  EXPECT_FALSE(CoreProblem(kGapped));
  EXPECT_FALSE(CoreProblem(kUngapped));

  // A gap longer than the path (a rod core's air path) is computed: the gap sets L.
  WoundCore rod = kGapped;
  rod.Lg = 0.06L;
  const CoreFigures f = MakeCoreFigures(kFerrite, rod, {});
  const long double gap_only = MakeConstants().Mu0 * rod.N * rod.N * rod.A / rod.Lg;
  EXPECT_LT(Relative(f.inductance, gap_only), 1e-3L);

  using Kind = OperatingPoint::Kind;
  struct PointCase {
    OperatingPoint point;
    bool with_core;
    const char* named;
  };
  for (const PointCase& p : std::vector<PointCase>{
           {{Kind::kInduction, 0, 100000}, true, "peak induction"},
           {{Kind::kInduction, -0.1f, 100000}, true, "peak induction"},
           {{Kind::kInduction, 4, 100000}, true, "above 3 T"},
           {{Kind::kCurrent, 0, 100000}, true, "peak current"},
           {{Kind::kInduction, 0.1f, 0}, true, "frequency"},
           {{Kind::kInduction, 0.1f, -5}, false, "frequency"},
           {{Kind::kCurrent, 2.5f, 100000}, false, "needs the core"},
       }) {
    const std::optional<std::string> problem = OperatingPointProblem(p.point, p.with_core);
    ASSERT_TRUE(problem) << p.named;
    EXPECT_NE(problem->find(p.named), std::string::npos) << *problem;
  }
  EXPECT_FALSE(OperatingPointProblem({Kind::kCurrent, 2.5f, 100000}, true));

  // Above Bs, and below the induction where Hm reaches Hc: a note, no loss.
  struct OutsideCase {
    OperatingPoint point;
    WarningCode code;
  };
  for (const OutsideCase& o : std::vector<OutsideCase>{
           {{Kind::kInduction, 0.5f, 100000}, WarningCode::kAtAboveBs},
           {{Kind::kInduction, 0.4767f, 100000}, WarningCode::kAtAboveBs},
           {{Kind::kInduction, 0.05f, 100000}, WarningCode::kAtBelowHc},
           {{Kind::kCurrent, 1e-4f, 100000}, WarningCode::kAtBelowHc},
       }) {
    const OperatingResult r = EvaluateOperatingPoint(kFerrite, kGapped, o.point);
    EXPECT_FALSE(r.loss) << o.point.value;
    EXPECT_FALSE(r.watts);
    ASSERT_EQ(r.warnings.size(), 1u) << o.point.value;
    EXPECT_EQ(r.warnings[0].code, o.code) << r.warnings[0].text;
  }
  // A current so high that B passes Bs.
  const OperatingResult saturated =
      EvaluateOperatingPoint(kFerrite, kUngapped, {Kind::kCurrent, 1e5f, 100000});
  EXPECT_FALSE(saturated.below_bs);
  EXPECT_FALSE(saturated.loss);
}

// The loop table's points lie on the model's branches, the table closes on the fields +-Hm, and
// the integral of H dB along it is the model's loss per cycle.
TEST(LoopTable, PointsOnTheBranchesAndClosing) {
  for (const Candidate& c : Candidates()) {
    const ClosedForm m(c);
    const Stored B = Store(0.5L * c.Bs);
    const OperatingPoint point{
        .kind = OperatingPoint::Kind::kInduction, .value = B, .frequency = 1};
    const int points = 2001;
    const std::vector<LoopRow> rows = OperatingLoop(c, kGapped, point, points);
    ASSERT_EQ(rows.size(), 2u * points);
    const long double Hm = ModelField(c, B);
    EXPECT_EQ(rows.front().H, Hm);
    EXPECT_EQ(rows[points - 1].H, -Hm);
    EXPECT_EQ(rows[points].H, -Hm);
    EXPECT_EQ(rows.back().H, Hm);
    long double energy = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      const LoopRow& r = rows[k];
      const bool falling = k < static_cast<std::size_t>(points);
      EXPECT_EQ(r.branch, falling ? Branch::kFalling : Branch::kRising);
      EXPECT_NEAR(r.B, falling ? m.Falling(r.H) : m.Rising(r.H), 1e-15L);
      ASSERT_TRUE(r.I && r.flux_linkage);
      EXPECT_NEAR(*r.I, (r.H * kGapped.Lm + r.B * kGapped.Lg / m.mu0) / kGapped.N, 1e-12L);
      EXPECT_NEAR(*r.flux_linkage, kGapped.N * kGapped.A * r.B, 1e-15L);
      if (k > 0 && rows[k - 1].branch == r.branch) {
        energy += (rows[k - 1].H + r.H) / 2 * (r.B - rows[k - 1].B);
      }
    }
    const Stored loss = ModelLossAtPeak(c, B, 1);
    EXPECT_LT(Relative(energy, loss), 1e-4L) << Describe(c);
  }
  // Without a core, no current; above Bs, no loop.
  const std::vector<LoopRow> bare =
      OperatingLoop(kFerrite, std::nullopt, {OperatingPoint::Kind::kInduction, 0.2f, 1}, 3);
  ASSERT_EQ(bare.size(), 6u);
  EXPECT_FALSE(bare[0].I);
  EXPECT_TRUE(
      OperatingLoop(kFerrite, kGapped, {OperatingPoint::Kind::kInduction, 0.6f, 1}, 11).empty());
}

TEST(CoreInput, SaturationFraction) {
  for (const double bad : {0.0, 1.0, -0.5, 1.5, static_cast<double>(NAN)}) {
    EXPECT_TRUE(SaturationFractionProblem(bad)) << bad;
  }
  EXPECT_FALSE(SaturationFractionProblem(0.5));
}

}  // namespace
}  // namespace corefit
