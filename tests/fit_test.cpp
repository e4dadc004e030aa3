// Fitting one material through the library: the dialogue's checks and entered data, the search
// library's results, and what is derived from the best candidate.
#include "fit/fit.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/material.h"
#include "tests/support/support.h"
#include "text/error.h"

namespace corefit {
namespace {

using testing::Bits;

struct FitCase {
  const char* what;
  testing::Datasheet datasheet;
  bool fitted;
  std::vector<WarningCode> warnings;
};

TEST(FitMaterial, IsTheDialoguesSearchAndItsBestCandidate) {
  const FitCase cases[] = {
      {"ferrite", testing::kFerrite, true, {}},
      {"steel", testing::kSteel, true, {}},
      {"no fit", testing::kNoFit, false, {WarningCode::kNoFit}},
      {"collapsed Bs",
       testing::kCollapsedBs,
       true,
       {WarningCode::kPoorFit, WarningCode::kCollapsedRange}},
  };
  for (const FitCase& c : cases) {
    const EnteredData data = testing::Enter(c.datasheet);
    const BoundsScanResult scan = BoundsScan(data);
    const FineSearchResult fine = FineSearch(data, scan.bounds, [](Stored) {});
    const FitResult r = FitMaterial(testing::Material(c.datasheet), 3);

    for (int i = 1; i <= 3; ++i) EXPECT_EQ(Bits(r.data.PointB(i)), Bits(data.PointB(i))) << c.what;
    for (int i = 1; i <= 2; ++i) EXPECT_EQ(Bits(r.data.PointH(i)), Bits(data.PointH(i))) << c.what;
    EXPECT_EQ(r.data.LossMeasured, data.LossMeasured);
    EXPECT_EQ(r.data.Frequency, data.Frequency);

    EXPECT_EQ(r.bounds_scan.bounds, scan.bounds) << c.what;
    EXPECT_EQ(r.bounds_scan.accepted, scan.accepted) << c.what;
    EXPECT_EQ(r.fine_search.best, fine.best) << c.what;
    EXPECT_EQ(r.fine_search.evaluated, fine.evaluated) << c.what;
    EXPECT_EQ(r.best.Bs, fine.best.BestBs);
    EXPECT_EQ(r.best.Br, fine.best.BestBr);
    EXPECT_EQ(r.best.Hc, fine.best.BestHc);
    EXPECT_EQ(r.fitted, c.fitted) << c.what;

    std::vector<WarningCode> codes;
    for (const Warning& w : r.warnings) {
      codes.push_back(w.code);
      EXPECT_FALSE(w.text.empty());
    }
    EXPECT_EQ(codes, c.warnings) << c.what;

    if (!r.fitted) {
      EXPECT_EQ(r.result_line, "Bs= 0 Br= 0 Hc= 0");
      EXPECT_EQ(r.simulator_line, "");
      continue;
    }
    EXPECT_EQ(Bits(r.evaluation.FitError), Bits(fine.best.BestError)) << c.what;
    EXPECT_EQ(Bits(r.knee.model), Bits(r.evaluation.PointH(5)));
    EXPECT_EQ(Bits(r.saturation.model), Bits(r.evaluation.PointH(4)));
    EXPECT_EQ(Bits(r.loss.model), Bits(r.evaluation.Loss.LossModel));
    EXPECT_EQ(r.knee.entered, c.datasheet.knee_h);
    EXPECT_EQ(r.saturation.entered, c.datasheet.sat_h);
    EXPECT_EQ(r.loss.entered, c.datasheet.loss_p);
    // The fit error is the root of the summed squares of the three deviations.
    const double d1 = r.knee.deviation, d2 = r.saturation.deviation, d3 = r.loss.deviation;
    EXPECT_NEAR(std::sqrt(d1 * d1 + d2 * d2 + d3 * d3), r.evaluation.FitError, 1e-6);
    EXPECT_GT(r.initial_permeability, 1);
    EXPECT_GT(r.permeability_at_hc, r.initial_permeability) << "the loop is steepest at Hc";
    EXPECT_TRUE(r.simulator_placeholders);
    EXPECT_EQ(r.simulator_line.rfind("L1 n1 n2 Hc=", 0), 0u);
  }
}

TEST(FitMaterial, ResultAndSimulatorLines) {
  MaterialInput in = testing::Material(testing::kFerrite);
  const FitResult plain = FitMaterial(in, 1);
  EXPECT_EQ(plain.result_line,
            "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705");
  EXPECT_EQ(plain.simulator_line,
            "L1 n1 n2 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=<area m2> Lm=<path m> "
            "Lg=<gap m> N=<turns>");
  in.core = CoreGeometry{{5.2e-5f, ""}, {0.057f, ""}, {0.0005f, ""}, {20, ""}};
  const FitResult with_core = FitMaterial(in, 1);
  EXPECT_FALSE(with_core.simulator_placeholders);
  EXPECT_EQ(with_core.simulator_line,
            "L1 n1 n2 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=5.2e-05 Lm=0.057 Lg=0.0005 N=20");
  EXPECT_NEAR(static_cast<double>(plain.br_over_bs), 0.09148971 / 0.47673348, 1e-7);
}

TEST(CheckCurve, TheDialoguesTwoChecksInItsOrder) {
  const Stored nan = std::numeric_limits<Stored>::quiet_NaN();
  const struct {
    Stored knee_b, knee_h, sat_b, sat_h;
    CurveCheck expected;
  } cases[] = {
      {0.3f, 20, 0.45f, 200, CurveCheck::kInOrder},
      {0.3f, 20, 0.3f, 20, CurveCheck::kInOrder},  // equal values pass
      {0.45f, 20, 0.3f, 200, CurveCheck::kSaturationBelowKneeInduction},
      {0.3f, 200, 0.45f, 100, CurveCheck::kSaturationBelowKneeField},
      {0.45f, 200, 0.3f, 100, CurveCheck::kSaturationBelowKneeInduction},  // induction first
      {0.3f, 20, nan, 200, CurveCheck::kSaturationBelowKneeInduction},     // less-than with NaN
      {-0.5f, -20, -0.4f, -10, CurveCheck::kInOrder},
  };
  for (const auto& c : cases) {
    MaterialInput in = testing::Material(testing::kFerrite);
    in.knee_b.value = c.knee_b;
    in.knee_h.value = c.knee_h;
    in.sat_b.value = c.sat_b;
    in.sat_h.value = c.sat_h;
    EXPECT_EQ(CheckCurve(in), c.expected) << c.knee_b << " " << c.sat_b;
    if (c.expected != CurveCheck::kInOrder) {
      EXPECT_THROW(FitMaterial(in, 1), Error);
    }
  }
  MaterialInput in = testing::Material(testing::kFerrite);
  in.sat_b = {0.2f, "200 mT"};
  in.knee_b = {0.3f, "0.3 T"};
  EXPECT_EQ(CurveCheckText(CheckCurve(in), in),
            "the saturation induction 200 mT is below the knee induction 0.3 T");
}

}  // namespace
}  // namespace corefit
