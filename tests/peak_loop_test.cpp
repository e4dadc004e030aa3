// The loop through a peak field and the initial permeability, against the branches written out
// here again, a root found by bisection, the loop's area by Simpson's rule and the model's loss.
#include "model/peak_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace corefit {
namespace {

std::string Describe(const Candidate& c, Extended Hmax = 0) {
  return "Hc=" + std::to_string(c.Hc) + " Br=" + std::to_string(c.Br) +
         " Bs=" + std::to_string(c.Bs) + " Hmax=" + std::to_string(static_cast<double>(Hmax));
}

// Square and round loops, soft and hard.
const std::vector<Candidate> kCandidates = {
    {.Hc = 12, .Br = 0.12f, .Bs = 0.48f},  {.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f},
    {.Hc = 15, .Br = 0.2f, .Bs = 0.5f},    {.Hc = 30, .Br = 0.4f, .Bs = 0.5f},
    {.Hc = 80, .Br = 1.2f, .Bs = 1.9f},    {.Hc = 1, .Br = 0.05f, .Bs = 0.45f},
    {.Hc = 0.2f, .Br = 0.3f, .Bs = 0.31f},
};

// The model's branches as the test writes them: J_down(H) = Bs (H + Hc) / (|H + Hc| + a) with
// a = Hc (Bs / Br - 1), J_up(H) = -J_down(-H).
struct Branches {
  long double Hc, Br, Bs, a, mu0;
  explicit Branches(const Candidate& c)
      : Hc(c.Hc), Br(c.Br), Bs(c.Bs), a(Hc * (Bs / Br - 1)), mu0(MakeConstants().Mu0) {}
  long double Down(long double H) const { return Bs * (H + Hc) / (std::fabs(H + Hc) + a); }
  long double Up(long double H) const { return -Down(-H); }
};

// The peak fields tried for each candidate, in increasing order: below, at and above Hc, up to
// far in saturation, and the 1200 A/m of a ferrite datasheet.
std::vector<Extended> PeakFields(const Candidate& c) {
  std::vector<Extended> fields = {0.3L * c.Hc,  1.0L * c.Hc,   2.5L * c.Hc,
                                  10.0L * c.Hc, 100.0L * c.Hc, 1200};
  std::sort(fields.begin(), fields.end());
  fields.erase(std::unique(fields.begin(), fields.end()), fields.end());
  return fields;
}

TEST(PeakLoop, BranchesShiftedByTheHalfGapMeetAtBothTips) {
  for (const Candidate& c : kCandidates) {
    const Branches b(c);
    for (const Extended Hmax : PeakFields(c)) {
      const PeakLoop p = LoopThroughPeak(MakeLoop(c), MakeConstants().Mu0, Hmax);
      const long double tolerance = c.Bs * 1e-17L;
      EXPECT_NEAR(b.Up(Hmax) + p.shift, b.Down(Hmax) - p.shift, tolerance) << Describe(c, Hmax);
      EXPECT_NEAR(b.Up(-Hmax) + p.shift, b.Down(-Hmax) - p.shift, tolerance) << Describe(c, Hmax);
      EXPECT_NEAR(p.tip, b.Down(Hmax) - p.shift, tolerance) << Describe(c, Hmax);
    }
  }
}

TEST(PeakLoop, RemanenceAndCoercivityAreWhereTheFallingBranchCrossesTheAxes) {
  for (const Candidate& c : kCandidates) {
    const Branches b(c);
    for (const Extended Hmax : PeakFields(c)) {
      const PeakLoop p = LoopThroughPeak(MakeLoop(c), MakeConstants().Mu0, Hmax);
      const auto induction = [&](long double H) { return b.Down(H) - p.shift + b.mu0 * H; };
      EXPECT_NEAR(p.remanence, induction(0), c.Br * 1e-15L) << Describe(c, Hmax);
      // B = 0 by bisection over -Hmax .. 0, where the falling branch rises from -tip to Br(Hmax).
      long double lo = -Hmax, hi = 0;
      ASSERT_LT(induction(lo), 0) << Describe(c, Hmax);
      ASSERT_GE(induction(hi), 0) << Describe(c, Hmax);
      for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        (induction(mid) < 0 ? lo : hi) = mid;
      }
      EXPECT_NEAR(p.coercivity, -hi, c.Hc * 1e-12L) << Describe(c, Hmax);
      EXPECT_GT(p.coercivity, 0) << Describe(c, Hmax);
      EXPECT_LT(p.coercivity, c.Hc) << Describe(c, Hmax);
    }
  }
}

TEST(PeakLoop, GrowsTowardsTheSaturatedLoopAndVanishesAtZeroField) {
  for (const Candidate& c : kCandidates) {
    const Branches b(c);
    const Loop l = MakeLoop(c);
    const Stored Mu0 = MakeConstants().Mu0;
    PeakLoop last = LoopThroughPeak(l, Mu0, c.Hc * 1e-9L);
    EXPECT_NEAR(last.remanence, 0, c.Br * 1e-8L) << Describe(c);
    EXPECT_NEAR(last.coercivity, 0, c.Hc * 1e-8L) << Describe(c);
    for (const Extended Hmax : PeakFields(c)) {
      const PeakLoop p = LoopThroughPeak(l, Mu0, Hmax);
      if (Hmax <= c.Hc * 1e-9L) continue;
      EXPECT_GT(p.remanence, last.remanence) << Describe(c, Hmax);
      EXPECT_GT(p.coercivity, last.coercivity) << Describe(c, Hmax);
      last = p;
    }
    // Far in saturation: Br, and the field where the saturated falling branch has
    // B = J_down(H) + Mu0 H = 0 (by bisection; J_down alone is 0 at -Hc).
    const PeakLoop saturated = LoopThroughPeak(l, Mu0, c.Hc * 1e12L);
    EXPECT_NEAR(saturated.remanence, c.Br, c.Br * 1e-9L) << Describe(c);
    long double lo = -2 * b.Hc, hi = 0;
    for (int i = 0; i < 200; ++i) {
      const long double mid = (lo + hi) / 2;
      (b.Down(mid) + b.mu0 * mid < 0 ? lo : hi) = mid;
    }
    const long double Hcb = -hi;
    EXPECT_NEAR(saturated.coercivity, Hcb, c.Hc * 1e-9L) << Describe(c);
  }
}

// The loss formula is the energy of this loop: its area, the integral of the gap between the
// shifted branches over -Hmax .. Hmax, is the model's loss per cycle at the peak field Hmax.
TEST(PeakLoop, AreaIsTheModelsLossPerCycle) {
  const Stored frequency = 1000;
  for (const Candidate& c : kCandidates) {
    const Branches b(c);
    for (const Extended fraction : {1.5L, 4.0L, 30.0L}) {
      const Stored Hmax = Store(c.Hc * fraction);
      const PeakLoop p = LoopThroughPeak(MakeLoop(c), MakeConstants().Mu0, Hmax);
      const auto gap = [&](long double H) { return (b.Down(H) - p.shift) - (b.Up(H) + p.shift); };
      long double area = 0;
      const long double cuts[] = {-Hmax, -b.Hc, b.Hc, Hmax};
      for (int piece = 0; piece < 3; ++piece) {
        const int n = 20000;
        const long double a = cuts[piece], h = (cuts[piece + 1] - a) / n;
        long double sum = gap(a) + gap(cuts[piece + 1]);
        for (int i = 1; i < n; ++i) sum += gap(a + i * h) * (i % 2 ? 4 : 2);
        area += sum * h / 3;
      }
      const CoreLoss loss = ModelLoss(c, Hmax, frequency);
      const long double per_cycle = loss.LossModel / static_cast<long double>(frequency);
      const long double rounding = (2 * (std::fabs(loss.LossTermA) + std::fabs(loss.LossTermB) +
                                         std::fabs(loss.LossTermC) + std::fabs(loss.LossTermD)) +
                                    std::fabs(per_cycle)) *
                                   0x1p-24L;
      EXPECT_NEAR(per_cycle, area, rounding + area * 1e-9L) << Describe(c, Hmax);
    }
  }
}

TEST(InitialPermeability, IsTheSlopeOfTheFirstMagnetisationCurveAtTheOrigin) {
  for (const Candidate& c : kCandidates) {
    const Branches b(c);
    const long double closed = 1 + b.Br * (b.Bs - b.Br) / (b.Hc * b.Bs * b.mu0);
    EXPECT_NEAR(ModelInitialPermeability(c, MakeConstants().Mu0), closed, closed * 1e-15L)
        << Describe(c);
    // The mean curve (J_up + J_down) / 2 + Mu0 H, differenced about 0 (it is smooth there).
    const auto mean = [&](long double H) { return (b.Up(H) + b.Down(H)) / 2 + b.mu0 * H; };
    const long double h = b.Hc * 1e-4L;
    const long double slope = (mean(h) - mean(-h)) / (2 * h) / b.mu0;
    EXPECT_NEAR(slope, closed, closed * 1e-6L) << Describe(c);
  }
}

}  // namespace
}  // namespace corefit
