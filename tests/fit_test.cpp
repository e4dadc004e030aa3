// Fitting one material through the library: the dialogue's checks and entered data, the search
// library's results, and what is derived from the best candidate.
#include "fit/fit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "error/error.h"
#include "tests/support/material.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Bits;

struct FitCase {
  const char* what;
  testing::Datasheet datasheet;
  bool fitted;
  std::vector<WarningCode> warnings;
  Verdict verdict;
};

// The ferrite with a loss figure at 0.9 T, above its saturation (a slip for 0.09 T).
constexpr testing::Datasheet kPeakAboveBs = [] {
  testing::Datasheet d = testing::kFerrite;
  d.loss_b = 0.9f;
  return d;
}();
// The ferrite with its knee point at the saturation induction.
constexpr testing::Datasheet kSameInduction = [] {
  testing::Datasheet d = testing::kFerrite;
  d.knee_b = d.sat_b;
  return d;
}();

TEST(FitMaterial, IsTheDialoguesSearchAndItsBestCandidate) {
  const FitCase cases[] = {
      {"ferrite", testing::kFerrite, true, {}, Verdict::kGood},
      {"steel", testing::kSteel, true, {}, Verdict::kGood},
      {"no fit", testing::kNoFit, false, {WarningCode::kNoFit}, Verdict::kNoFit},
      // The coarse scan's Hc runs into its end at 100 A/m, above the model's field at 0.1 T.
      {"collapsed Bs",
       testing::kCollapsedBs,
       true,
       {WarningCode::kLossBelowHc, WarningCode::kPoorFit, WarningCode::kCollapsedRange},
       Verdict::kInvalid},
      {"peak above Bs", kPeakAboveBs, true, {WarningCode::kPeakAboveBs}, Verdict::kInvalid},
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
    EXPECT_EQ(r.verdict, c.verdict) << c.what;

    if (!r.fitted) {
      EXPECT_EQ(r.result_line, "Bs= 0 Br= 0 Hc= 0");
      EXPECT_EQ(r.simulator_line, "");
      continue;
    }
    // The named fields against the model evaluated here, point by point, at the best candidate:
    // the field at each entered induction, the peak field and the loss at the loss figure.
    const Candidate best{.Hc = fine.best.BestHc, .Br = fine.best.BestBr, .Bs = fine.best.BestBs};
    const Stored knee_model = ModelField(best, data.PointB(2));
    const Stored sat_model = ModelField(best, data.PointB(1));
    const Stored peak_h = ModelField(best, c.datasheet.loss_b);
    const Stored loss_model = ModelLoss(best, peak_h, c.datasheet.loss_f).LossModel;
    EXPECT_EQ(Bits(r.knee.model), Bits(knee_model)) << c.what;
    EXPECT_EQ(Bits(r.saturation.model), Bits(sat_model)) << c.what;
    EXPECT_EQ(Bits(r.peak_h), Bits(peak_h)) << c.what;
    EXPECT_EQ(Bits(r.loss.model), Bits(loss_model)) << c.what;
    EXPECT_EQ(r.knee.entered, c.datasheet.knee_h);
    EXPECT_EQ(r.saturation.entered, c.datasheet.sat_h);
    EXPECT_EQ(r.loss.entered, c.datasheet.loss_p);
    // The deviations are the model against the datasheet: (model - entered) / entered.
    const Stored d_knee = Store((Extended(knee_model) - c.datasheet.knee_h) / c.datasheet.knee_h);
    const Stored d_sat = Store((Extended(sat_model) - c.datasheet.sat_h) / c.datasheet.sat_h);
    const Stored d_loss = Store((Extended(loss_model) - c.datasheet.loss_p) / c.datasheet.loss_p);
    EXPECT_EQ(Bits(r.knee.deviation), Bits(d_knee)) << c.what;
    EXPECT_EQ(Bits(r.saturation.deviation), Bits(d_sat)) << c.what;
    EXPECT_EQ(Bits(r.loss.deviation), Bits(d_loss)) << c.what;
    // The fit error is the root of the summed squares of the three deviations, and the search's.
    const double d1 = d_knee, d2 = d_sat, d3 = d_loss;
    EXPECT_NEAR(std::sqrt(d1 * d1 + d2 * d2 + d3 * d3), fine.best.BestError, 1e-6);
    EXPECT_EQ(Bits(r.evaluation.FitError), Bits(fine.best.BestError)) << c.what;
    EXPECT_GT(r.initial_permeability, 1);
    EXPECT_GT(r.permeability_at_hc, r.initial_permeability) << "the loop is steepest at Hc";
    EXPECT_TRUE(r.simulator_placeholders);
    EXPECT_EQ(r.simulator_line.rfind("L1 n1 n2 Hc=", 0), 0u);
  }
}

TEST(FitMaterial, WarnsOfEqualInductionsAndOfACoreWithoutUnits) {
  const FitResult same = FitMaterial(testing::Material(kSameInduction), 3);
  std::vector<WarningCode> codes;
  for (const Warning& w : same.warnings) codes.push_back(w.code);
  EXPECT_NE(std::find(codes.begin(), codes.end(), WarningCode::kSameInduction), codes.end());
  EXPECT_NE(same.verdict, Verdict::kGood);

  MaterialInput in = testing::Material(testing::kFerrite);
  const auto core_warnings = [&](CoreGeometry core) {
    in.core = core;
    const FitResult r = FitMaterial(in, 3);
    std::vector<std::string> texts;
    for (const Warning& w : r.warnings) {
      if (w.code == WarningCode::kCoreSize) texts.push_back(w.text);
    }
    EXPECT_EQ(r.verdict, texts.empty() ? Verdict::kGood : Verdict::kCheck);
    return texts;
  };
  // 52 mm^2 and 57 mm typed without their units; with them; and the largest plain values taken.
  EXPECT_EQ(core_warnings({{52, "52"}, {57, "57"}, {0, "0"}, {20, "20"}}).size(), 2u);
  EXPECT_EQ(core_warnings({{5.2e-5f, "52mm2"}, {0.057f, "57 mm"}, {0, "0"}, {20, "20"}}).size(),
            0u);
  EXPECT_EQ(core_warnings({{0.01f, "0.01"}, {2, "2"}, {0, "0"}, {20, "20"}}).size(), 0u);
  EXPECT_EQ(core_warnings({{52, "52 m2"}, {57, "57m"}, {0, "0"}, {20, "20"}}).size(), 0u);
}

TEST(FitMaterial, ResultAndSimulatorLines) {
  MaterialInput in = testing::Material(testing::kFerrite);
  const FitResult plain = FitMaterial(in, 1);
  EXPECT_EQ(plain.result_line,
            "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705");
  EXPECT_EQ(plain.simulator_line,
            "L1 n1 n2 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=<area m2> Lm=<path m> "
            "Lg=<gap m> N=<turns>");
  EXPECT_EQ(plain.simulator_value,
            "Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=<area m2> Lm=<path m> Lg=<gap m> "
            "N=<turns>");
  in.core = CoreGeometry{{5.2e-5f, ""}, {0.057f, ""}, {0.0005f, ""}, {20, ""}};
  const FitResult with_core = FitMaterial(in, 1);
  EXPECT_FALSE(with_core.simulator_placeholders);
  EXPECT_EQ(with_core.simulator_line,
            "L1 n1 n2 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=5.2e-05 Lm=0.057 Lg=0.0005 N=20");
  EXPECT_NEAR(static_cast<double>(plain.br_over_bs), 0.09148971 / 0.47673348, 1e-7);
}

// The warning rules at their exact boundaries: a rule that is off by one value of a float here
// cannot be caught through a whole fit.
TEST(WarningRules, HoldExactlyAtTheirBoundaries) {
  // Br / Bs = 2/3 exactly (0.5 and 0.75 are exact) is not above 2/3; the next float is.
  EXPECT_FALSE(IsSquareLoop({.Hc = 3, .Br = 0.5f, .Bs = 0.75f}));
  EXPECT_TRUE(IsSquareLoop({.Hc = 3, .Br = std::nextafter(0.5f, 1.0f), .Bs = 0.75f}));
  EXPECT_FALSE(IsSquareLoop({.Hc = 3, .Br = 0.5f, .Bs = std::nextafter(0.75f, 1.0f)}));
  EXPECT_TRUE(IsSquareLoop({.Hc = 3, .Br = 0.5f, .Bs = std::nextafter(0.75f, 0.0f)}));
  // 2 and 3 are exact as well, and so is the boundary far from 1.
  EXPECT_FALSE(IsSquareLoop({.Hc = 3, .Br = 2e6f, .Bs = 3e6f}));
  EXPECT_TRUE(IsSquareLoop({.Hc = 3, .Br = std::nextafter(2e6f, 3e6f), .Bs = 3e6f}));

  // The stored error 0.2f lies above the decimal 0.2, so it already warns; the float below not.
  EXPECT_TRUE(IsPoorFit(0.2f));
  EXPECT_FALSE(IsPoorFit(std::nextafter(0.2f, 0.0f)));
  EXPECT_FALSE(IsPoorFit(std::numeric_limits<Stored>::quiet_NaN()));

  EXPECT_TRUE(IsCollapsedRange(0.25f, 0.25f));
  EXPECT_FALSE(IsCollapsedRange(0.25f, std::nextafter(0.25f, 1.0f)));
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
