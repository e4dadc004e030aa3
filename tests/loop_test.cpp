#include "model/loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "search/pool.h"
#include "search/search.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Datasheet;
using testing::Enter;

Candidate Fit(const Datasheet& d) {
  const EnteredData data = Enter(d);
  const BoundsScanResult scan = BoundsScan(data, DefaultWorkers());
  const BestResult best = FineSearch(
                              data, scan.bounds, [](Stored) {}, DefaultWorkers())
                              .best;
  return {best.BestHc, best.BestBr, best.BestBs};
}

std::string Describe(const Candidate& c) {
  return "Hc=" + std::to_string(c.Hc) + " Br=" + std::to_string(c.Br) +
         " Bs=" + std::to_string(c.Bs);
}

// Fitted loops and a few by hand, square and round, soft and hard.
std::vector<Candidate> Candidates() {
  static const std::vector<Candidate> fitted = {Fit(testing::kFerrite), Fit(testing::kSteel)};
  std::vector<Candidate> all = fitted;
  for (const Candidate c :
       {Candidate{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f},
        Candidate{.Hc = 15, .Br = 0.2f, .Bs = 0.5f}, Candidate{.Hc = 30, .Br = 0.4f, .Bs = 0.5f},
        Candidate{.Hc = 80, .Br = 1.2f, .Bs = 1.9f},
        Candidate{.Hc = 1, .Br = 0.05f, .Bs = 0.45f}}) {
    all.push_back(c);
  }
  return all;
}

TEST(Loop, BranchesPassThroughRemanenceAndCoerciveForce) {
  const Stored Mu0 = MakeConstants().Mu0;
  for (const Candidate& c : Candidates()) {
    const Loop l = MakeLoop(c);
    // To the extended format's rounding of a and the division.
    EXPECT_NEAR(FallingInduction(l, Mu0, 0), c.Br, c.Br * 0x1p-60L) << Describe(c);
    EXPECT_EQ(RisingBranch(l, c.Hc), 0) << Describe(c);
    // On the induction the rising branch crosses zero at Hc less the field's own Mu0 Hc, so
    // within Mu0 Hc / slope of Hc.
    EXPECT_EQ(RisingInduction(l, Mu0, c.Hc), Mu0 * static_cast<Extended>(c.Hc)) << Describe(c);
    // Odd symmetry: the rising branch is the falling one turned about the origin.
    for (const Extended H : {0.0L, 0.5L * c.Hc, 3.0L * c.Hc, 40.0L * c.Hc}) {
      EXPECT_EQ(RisingInduction(l, Mu0, H), -FallingInduction(l, Mu0, -H)) << Describe(c);
    }
    // Both tend to +-Bs and the falling branch lies above the rising one.
    EXPECT_NEAR(FallingBranch(l, 1e9L), c.Bs, 1e-6) << Describe(c);
    EXPECT_NEAR(RisingBranch(l, -1e9L), -c.Bs, 1e-6) << Describe(c);
    for (const Extended H : {-5.0L * c.Hc, 0.0L, 2.0L * c.Hc}) {
      EXPECT_GT(FallingBranch(l, H), RisingBranch(l, H)) << Describe(c);
    }
  }
}

// The stored model field is the mean curve's inverse up to its own rounding: at the stored
// field, M differs from B by at most the slope times half a unit in the last place of the field,
// plus the extended evaluation's own error.
TEST(Loop, MeanCurveAtTheModelFieldIsThePolarisation) {
  for (const Candidate& c : Candidates()) {
    const Loop l = MakeLoop(c);
    const Extended threshold = static_cast<Extended>(c.Bs) * c.Br / (c.Bs + c.Br);
    int checked = 0;
    for (int k = -99; k <= 99; ++k) {
      // B from -threshold (below which E2 does not solve the equation) to just below Bs.
      const Extended lo = -threshold, hi = static_cast<Extended>(c.Bs) * 0.999L;
      const Stored B = Store(lo + (hi - lo) * (k + 99) / 198);
      if (!(B > lo) || B == 0) continue;
      const Stored H = ModelField(c, B);
      ASSERT_TRUE(std::isfinite(H)) << Describe(c) << " B=" << B;
      const Extended ulp = std::nextafter(std::fabs(H), INFINITY) - std::fabs(H);
      const Extended tolerance = MeanSlope(l, H) * ulp + std::fabs(B) * 1e-15L;
      EXPECT_NEAR(MeanCurve(l, H), B, tolerance) << Describe(c) << " B=" << B << " H=" << H;
      ++checked;
    }
    EXPECT_GT(checked, 150) << Describe(c);
  }
}

TEST(Loop, LossAtTheEnteredPeakIsTheFitsModelLoss) {
  for (const Datasheet& d : {testing::kFerrite, testing::kSteel, testing::kCollapsedBs}) {
    const EnteredData data = Enter(d);
    std::vector<Candidate> candidates = Candidates();
    candidates.push_back(Fit(d));
    for (const Candidate& c : candidates) {
      const Stored expected = EvaluateCandidate(data, c).Loss.LossModel;
      const Stored actual = ModelLossAtPeak(c, data.PointB(3), data.Frequency);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << Describe(c);
      } else {
        EXPECT_EQ(actual, expected) << Describe(c);
      }
    }
  }
}

// The loss per cycle is the area between the branches over -Hm .. Hm, less the two open ends
// 2 Hm (J_down(Hm) - J_up(Hm)): the shaded area of the report is what the loss is made of.
TEST(Loop, LossPerCycleIsTheAreaBetweenTheBranchesLessTheOpenEnds) {
  const Stored frequency = 1000;
  for (const Candidate& c : Candidates()) {
    const Loop l = MakeLoop(c);
    const Extended threshold = static_cast<Extended>(c.Bs) * c.Br / (c.Bs + c.Br);
    for (const Extended fraction : {0.5L, 0.9L}) {
      const Stored peak = Store(threshold + (c.Bs - threshold) * fraction);
      const Stored Hm = ModelField(c, peak);
      ASSERT_GT(Hm, c.Hc) << Describe(c);
      // Simpson's rule on the difference of the branches, in pieces split at -Hc and +Hc where
      // the branches have their corners.
      const auto gap = [&](Extended H) { return FallingBranch(l, H) - RisingBranch(l, H); };
      Extended area = 0;
      const Extended cuts[] = {-static_cast<Extended>(Hm), -static_cast<Extended>(c.Hc),
                               static_cast<Extended>(c.Hc), static_cast<Extended>(Hm)};
      for (int piece = 0; piece < 3; ++piece) {
        const int n = 20000;
        const Extended a = cuts[piece], h = (cuts[piece + 1] - a) / n;
        Extended sum = gap(a) + gap(cuts[piece + 1]);
        for (int i = 1; i < n; ++i) sum += gap(a + i * h) * (i % 2 ? 4 : 2);
        area += sum * h / 3;
      }
      const Extended open_ends = 2 * Hm * gap(Hm);
      const CoreLoss loss = ModelLoss(c, Hm, frequency);
      ASSERT_EQ(loss.LossModel, ModelLossAtPeak(c, peak, frequency));
      const Extended per_cycle = loss.LossModel / Extended{frequency};
      // Each of the four stored terms is rounded to single precision, and so is the result.
      const Extended rounding = (2 * (std::fabs(loss.LossTermA) + std::fabs(loss.LossTermB) +
                                      std::fabs(loss.LossTermC) + std::fabs(loss.LossTermD)) +
                                 std::fabs(per_cycle)) *
                                0x1p-24L;
      EXPECT_NEAR(per_cycle, area - open_ends, rounding + std::fabs(area) * 1e-9L)
          << Describe(c) << " peak=" << peak;
    }
  }
}

}  // namespace
}  // namespace corefit
