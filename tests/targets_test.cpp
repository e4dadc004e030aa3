// The fit of further targets: datasheets made from chosen parameters with the model's formulas
// written out here again (the curve by bisection on the mean curve, the loop at a peak field, µi
// in closed form), recovered exactly and, with noise on the curve, within the least-squares
// bound the test derives; contradictory datasheets and the notes they give.
#include "fit/targets.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fit/refine.h"
#include "search/pool.h"
#include "search/search.h"

namespace corefit {
namespace {

// The model as this test writes it, in long double: J_down(H) = Bs (H + Hc) / (|H + Hc| + a),
// a = Hc (Bs / Br - 1), J_up(H) = -J_down(-H), the mean curve M = (J_up + J_down) / 2.
struct TestModel {
  long double Hc, Br, Bs, a, mu0;
  explicit TestModel(const Candidate& c)
      : Hc(c.Hc), Br(c.Br), Bs(c.Bs), a(Hc * (Bs / Br - 1)), mu0(MakeConstants().Mu0) {}
  long double Down(long double H) const { return Bs * (H + Hc) / (std::fabs(H + Hc) + a); }
  long double Up(long double H) const { return -Down(-H); }
  long double Mean(long double H) const { return (Up(H) + Down(H)) / 2; }

  // Root of f (increasing) on lo .. hi by bisection.
  template <class F>
  static long double Root(F&& f, long double lo, long double hi) {
    for (int i = 0; i < 200; ++i) {
      const long double mid = (lo + hi) / 2;
      (f(mid) < 0 ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
  }
  // The field of the first magnetisation curve at polarisation J (0 < J < Bs).
  long double Field(long double J) const {
    long double hi = Hc + a;
    while (Mean(hi) < J) hi *= 2;
    return Root([&](long double H) { return Mean(H) - J; }, 0, hi);
  }
  // The loop through +-Hmax: branches shifted by half their gap at Hmax.
  long double Shift(long double Hmax) const { return (Down(Hmax) - Up(Hmax)) / 2; }
  long double RemanenceAt(long double Hmax) const { return Down(0) - Shift(Hmax); }
  long double CoercivityAt(long double Hmax) const {
    const long double s = Shift(Hmax);
    return -Root([&](long double H) { return Down(H) - s + mu0 * H; }, -Hmax, 0);
  }
  long double InitialPermeability() const { return 1 + Br * (Bs - Br) / (Hc * Bs * mu0); }
};

constexpr long double kHmax = 1200;

// A datasheet made by the model from `truth`: the knee and saturation points and one loss
// figure at 70 % of Bs (above the mean curve at Hc, Bs Br / (Bs + Br), for every loop tried, so
// that its peak field lies above Hc; its loss is the program's own, since the grid needs one), a
// curve of `points` points from 5 % to 95 % of Bs, the loop's Br and Hc at 1200 A/m and µi.
struct Sheet {
  EnteredData data;
  Targets targets;
};

Sheet MakeSheet(const Candidate& truth, int points) {
  const TestModel m(truth);
  Sheet s;
  EnteredData& d = s.data;
  d.PointB(1) = Store(0.92L * m.Bs);
  d.PointB(2) = Store(0.6L * m.Bs);
  d.PointB(3) = Store(0.7L * m.Bs);
  d.PointH(1) = Store(m.Field(d.PointB(1)));
  d.PointH(2) = Store(m.Field(d.PointB(2)));
  d.Frequency = 100000;
  d.LossMeasured = ModelLoss(truth, ModelField(truth, d.PointB(3)), d.Frequency).LossModel;
  for (int k = 0; k < points; ++k) {
    const long double J = m.Bs * (0.05L + 0.9L * k / (points - 1));
    const long double H = m.Field(J);
    s.targets.curve.push_back({.B = Store(J + m.mu0 * H), .H = Store(H)});
  }
  s.targets.remanence = LoopTarget{.value = Store(m.RemanenceAt(kHmax)), .Hmax = Store(kHmax)};
  s.targets.coercivity = LoopTarget{.value = Store(m.CoercivityAt(kHmax)), .Hmax = Store(kHmax)};
  s.targets.initial_permeability = Store(m.InitialPermeability());
  return s;
}

BestResult Grid(const EnteredData& data) {
  return FineSearch(
             data, BoundsScan(data, DefaultWorkers()).bounds, [](Stored) {}, DefaultWorkers())
      .best;
}

TargetFit Fit(const Sheet& s) {
  const BestResult grid = Grid(s.data);
  return RefineTargets(s.data, {}, s.targets, Refine(s.data, {}, grid), grid);
}

double Relative(Stored got, long double want) {
  return static_cast<double>(std::fabs(got - want) / std::fabs(want));
}

std::string Describe(const Candidate& c) {
  return "Hc=" + std::to_string(c.Hc) + " Br=" + std::to_string(c.Br) +
         " Bs=" + std::to_string(c.Bs);
}

bool Has(const TargetFit& f, TargetFinding finding) {
  for (const TargetNote& n : f.notes) {
    if (n.finding == finding) return true;
  }
  return false;
}

// Ferrites soft and hard, a round and a square loop, and a steel.
const Candidate kTruths[] = {
    {.Hc = 12, .Br = 0.12f, .Bs = 0.48f},
    {.Hc = 15, .Br = 0.2f, .Bs = 0.5f},
    {.Hc = 4, .Br = 0.3f, .Bs = 0.42f},
    {.Hc = 60, .Br = 0.9f, .Bs = 1.6f},
};

TEST(RefineTargets, RecoversTheParametersOfADatasheetTheModelMade) {
  for (const Candidate& truth : kTruths) {
    const Sheet s = MakeSheet(truth, 20);
    const TargetFit f = Fit(s);
    ASSERT_TRUE(f.refined) << Describe(truth);
    EXPECT_LE(f.best.FitError, 1e-5) << Describe(truth);
    const Candidate& got = f.best.parameters;
    // To single precision: within 8 units in the last place (a relative 2^-24 each) of the
    // stored parameters, as far as the stored figures' own rounding lets the fit tell them apart.
    const double ulps = 8 * 0x1p-24;
    EXPECT_LE(Relative(got.Hc, truth.Hc), ulps) << Describe(truth) << " got " << Describe(got);
    EXPECT_LE(Relative(got.Br, truth.Br), ulps) << Describe(truth) << " got " << Describe(got);
    EXPECT_LE(Relative(got.Bs, truth.Bs), ulps) << Describe(truth) << " got " << Describe(got);
    EXPECT_TRUE(f.notes.empty()) << Describe(truth) << ": " << f.notes.front().text;
    // Every target is listed: two points, one loss figure, the curve, Br, Hc and µi.
    EXPECT_EQ(f.best.deviations.size(), 2u + 1 + 20 + 3) << Describe(truth);
    EXPECT_EQ(f.best.curve.points, 20) << Describe(truth);
    EXPECT_LE(f.best.curve.rms, 1e-5) << Describe(truth);
  }
}

// The weighted residuals r_i = sqrt(w_i) (entered_i - model_i) / entered_i of the test's model,
// in the order of the targets, at parameters exp(x) = (Hc, Br, Bs): what the linearised least
// squares needs to bound the effect of noise. The loss figure is left out: the derivative below
// needs only its sensitivity, taken from the program's loss, which the model tests check.
std::vector<long double> Residuals(const Sheet& s, const std::array<long double, 3>& x) {
  const Candidate c{
      .Hc = Store(std::exp(x[0])), .Br = Store(std::exp(x[1])), .Bs = Store(std::exp(x[2]))};
  const TestModel m(c);
  std::vector<long double> r;
  const auto add = [&](long double entered, long double model, long double weight) {
    r.push_back(std::sqrt(weight) * (entered - model) / entered);
  };
  add(s.data.PointH(1), m.Field(s.data.PointB(1)), 1);
  add(s.data.PointH(2), m.Field(s.data.PointB(2)), 1);
  add(s.data.LossMeasured,
      ModelLoss(c, ModelField(c, s.data.PointB(3)), s.data.Frequency).LossModel, 1);
  const long double n = s.targets.curve.size();
  for (const CurvePoint& p : s.targets.curve) add(p.H, m.Field(p.B - m.mu0 * p.H), 1 / n);
  add(s.targets.remanence->value, m.RemanenceAt(s.targets.remanence->Hmax), 1);
  add(s.targets.coercivity->value, m.CoercivityAt(s.targets.coercivity->Hmax), 1);
  add(*s.targets.initial_permeability, m.InitialPermeability(), 1);
  return r;
}

// Noise of 1 % on every curve field, each +1 % or -1 % by a fixed pseudo-random pattern. The
// linearised least-squares estimate moves the parameters by dx = -(J^T J)^-1 J^T e for a change
// e of the residuals, so |dx_j| <= sum_i |G_ji| |e_i| with G = (J^T J)^-1 J^T; the test takes J
// from its own model by central differences, bounds e_i by the weighted 1 %, and allows twice
// the bound for what the linearisation leaves out.
TEST(RefineTargets, StaysWithinTheDerivedBoundWithOnePercentNoiseOnTheCurve) {
  for (const Candidate& truth : kTruths) {
    Sheet s = MakeSheet(truth, 20);
    std::uint32_t state = 12345;
    for (CurvePoint& p : s.targets.curve) {
      state = state * 1664525u + 1013904223u;
      p.H = Store(p.H * (state >> 31 ? 1.01L : 0.99L));
    }
    const std::array<long double, 3> x0 = {std::log(static_cast<long double>(truth.Hc)),
                                           std::log(static_cast<long double>(truth.Br)),
                                           std::log(static_cast<long double>(truth.Bs))};
    // Noise on the entered field changes residual i by at most 1 % / 0.99 of its weight's root.
    Sheet clean = MakeSheet(truth, 20);
    const std::vector<long double> r0 = Residuals(clean, x0);
    const std::size_t n = r0.size();
    std::vector<std::array<long double, 3>> J(n);
    for (int j = 0; j < 3; ++j) {
      std::array<long double, 3> xp = x0, xm = x0;
      xp[j] += 1e-4L;
      xm[j] -= 1e-4L;
      const std::vector<long double> rp = Residuals(clean, xp), rm = Residuals(clean, xm);
      for (std::size_t i = 0; i < n; ++i) J[i][j] = (rp[i] - rm[i]) / 2e-4L;
    }
    // (J^T J)^-1 by the adjugate.
    long double A[3][3] = {};
    for (std::size_t i = 0; i < n; ++i) {
      for (int j = 0; j < 3; ++j) {
        for (int k = 0; k < 3; ++k) A[j][k] += J[i][j] * J[i][k];
      }
    }
    const long double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                            A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                            A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    ASSERT_GT(std::fabs(det), 0) << Describe(truth);
    long double inverse[3][3];
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) {
        const int j1 = (k + 1) % 3, j2 = (k + 2) % 3, k1 = (j + 1) % 3, k2 = (j + 2) % 3;
        inverse[j][k] = (A[j1][k1] * A[j2][k2] - A[j1][k2] * A[j2][k1]) / det;
      }
    }
    std::array<long double, 3> bound{};
    const long double curve_noise = std::sqrt(1.0L / 20) * (0.01L / 0.99L);
    for (std::size_t i = 3; i < 3 + 20; ++i) {
      for (int j = 0; j < 3; ++j) {
        long double g = 0;
        for (int k = 0; k < 3; ++k) g += inverse[j][k] * J[i][k];
        bound[j] += std::fabs(g) * curve_noise;
      }
    }
    const TargetFit f = Fit(s);
    ASSERT_TRUE(f.refined) << Describe(truth);
    const Candidate& got = f.best.parameters;
    const long double moved[3] = {std::log(got.Hc / static_cast<long double>(truth.Hc)),
                                  std::log(got.Br / static_cast<long double>(truth.Br)),
                                  std::log(got.Bs / static_cast<long double>(truth.Bs))};
    for (int j = 0; j < 3; ++j) {
      EXPECT_LE(std::fabs(moved[j]), 2 * bound[j] + 1e-6L)
          << Describe(truth) << " parameter " << j << " got " << Describe(got);
    }
    // The noise shows in the curve's deviations and in nothing it cannot explain.
    EXPECT_GT(f.best.curve.rms, 0.002) << Describe(truth);
    EXPECT_LE(f.best.curve.rms, 0.0101) << Describe(truth);
    EXPECT_FALSE(Has(f, TargetFinding::kMuIUnreachable)) << Describe(truth);
  }
}

TEST(RefineTargets, SaysWhatContradictsTheModel) {
  const Candidate truth{.Hc = 12, .Br = 0.12f, .Bs = 0.48f};
  struct Case {
    std::string what;
    void (*spoil)(Sheet&);
    TargetFinding finding;
  };
  const Case cases[] = {
      {"µi half the model's",
       [](Sheet& s) { s.targets.initial_permeability = *s.targets.initial_permeability / 2; },
       TargetFinding::kMuIUnreachable},
      {"two inductions swapped",
       [](Sheet& s) { std::swap(s.targets.curve[8].B, s.targets.curve[9].B); },
       TargetFinding::kCurveNotMonotonic},
      {"a point above Bs", [](Sheet& s) { s.targets.curve.push_back({.B = 0.53f, .H = 3000}); },
       TargetFinding::kPointAboveSaturation},
  };
  for (const Case& c : cases) {
    Sheet s = MakeSheet(truth, 20);
    c.spoil(s);
    const TargetFit f = Fit(s);
    ASSERT_TRUE(f.refined) << c.what;
    EXPECT_TRUE(Has(f, c.finding)) << c.what;
  }
  // The µi note says what pulls against it, with both fits' figures.
  Sheet s = MakeSheet(truth, 20);
  s.targets.initial_permeability = *s.targets.initial_permeability / 2;
  const TargetFit f = Fit(s);
  ASSERT_EQ(f.notes.size(), 1u);
  const std::string& text = f.notes.front().text;
  EXPECT_NE(text.find("Fitted without it"), std::string::npos) << text;
  EXPECT_NE(text.find("pull against µi"), std::string::npos) << text;
}

// Without further targets the fit error is the refine step's own to the bit, and a curve
// weighs as one figure however many points it has.
TEST(ScoreTargets, IsTheRefineStepsScoreAndWeighsACurveAsOneFigure) {
  const Candidate truth{.Hc = 12, .Br = 0.12f, .Bs = 0.48f};
  const Sheet s = MakeSheet(truth, 20);
  const std::vector<LossFigure> figures = AllLossFigures(s.data, {});
  const Candidate off{.Hc = 13, .Br = 0.11f, .Bs = 0.5f};
  EXPECT_EQ(ScoreTargets(s.data, figures, Targets{}, off).FitError,
            ScoreCandidate(s.data, figures, off).FitError);

  Targets once;
  once.curve = s.targets.curve;
  Targets twice = once;
  twice.curve.insert(twice.curve.end(), once.curve.begin(), once.curve.end());
  const TargetScore a = ScoreTargets(s.data, figures, once, off);
  const TargetScore b = ScoreTargets(s.data, figures, twice, off);
  EXPECT_NEAR(a.FitError, b.FitError, a.FitError * 1e-6);
  EXPECT_NEAR(a.curve.rms, b.curve.rms, a.curve.rms * 1e-12);
  // The curve weighs the kind's weight: doubling it counts the curve's squares twice.
  Targets heavy = once;
  heavy.weights[static_cast<std::size_t>(TargetKind::kCurve)] = 2;
  const double plain = ScoreCandidate(s.data, figures, off).FitError;
  const double curve_squares = Power<2>(a.FitError) - plain * plain;
  EXPECT_NEAR(Power<2>(ScoreTargets(s.data, figures, heavy, off).FitError),
              plain * plain + 2 * curve_squares, 1e-6 * Power<2>(a.FitError));
}

}  // namespace
}  // namespace corefit
