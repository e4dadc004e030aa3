#include "fit/circuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/support/material.h"

namespace corefit {
namespace {

const CoreGeometry kCore{{5.2e-5f, "52mm2"}, {0.057f, "57mm"}, {0.0005f, "0.5mm"}, {20, "20"}};

MaterialInput Ferrite(std::vector<LossInput> more, bool with_core) {
  MaterialInput in = testing::Material(testing::kFerrite);
  in.more_losses = std::move(more);
  if (with_core) in.core = kCore;
  return in;
}

// Two figures at 0.2 T: the resistance meets them with the model refitted to the hysteresis part
// W f1, where P / f = W + (c / f) / R at both frequencies is solved here by hand.
TEST(Circuit, ResistanceAndRefitMeetTwoFiguresAtOneInduction) {
  const MaterialInput in = Ferrite({{{260000, ""}, {0.2f, ""}, {200000, ""}}}, true);
  const FitResult fit = FitMaterial(in, 2);
  const CircuitFigures& c = fit.circuit;
  ASSERT_TRUE(c.resistance) << c.resistance_reason;
  ASSERT_TRUE(c.resistance->refitted);

  const long double pi = std::numbers::pi_v<long double>;
  const long double A = 5.2e-5f, Lm = 0.057f, N = 20, B = 0.2f;
  const long double c_per_f2 = 2 * pi * pi * N * N * A * B * B / Lm;
  const long double q1 = 100000 / 100000.0L, q2 = 260000 / 200000.0L;
  const long double g = (q2 - q1) / (c_per_f2 * 100000);
  const long double W = q1 - c_per_f2 * 100000 * g;
  EXPECT_NEAR(c.resistance->fit.R * g, 1, 1e-12L);
  EXPECT_NEAR(ModelLossAtPeak(*c.resistance->refitted, 0.2f, 100000) / (W * 100000), 1, 1e-4L);
  ASSERT_EQ(c.resistance->fit.splits.size(), 2u);
  for (const LossSplit& s : c.resistance->fit.splits) {
    EXPECT_LT(std::fabs(s.deviation), 1e-4L) << s.figure.Frequency;
  }
  EXPECT_EQ(c.resistance->resistor_line.rfind("R1 n1 n2 ", 0), 0u);
  // alpha alone, with the frequency band at 0.2 T.
  ASSERT_TRUE(c.steinmetz.fitted);
  EXPECT_NEAR(*c.steinmetz.alpha, std::log2(2.6L), 1e-6L);
  EXPECT_EQ(c.bands.frequency.size(), 1u);
  ASSERT_TRUE(c.core);
  EXPECT_EQ(c.core->losses.size(), 2u);
}

// Figures made from an exact fit of the ferrite plus a chosen resistance: the joint least squares
// finds that resistance again, and model plus resistance meet every figure.
TEST(Circuit, ResistanceTogetherWithTheModelInLeastSquares) {
  const FitResult exact = FitMaterial(Ferrite({}, true), 2, {.refine = true});
  ASSERT_TRUE(exact.refined && exact.refined->fit.fitted);
  const Candidate model = exact.chosen.parameters;
  const WoundCore core = MakeWoundCore(kCore);
  const long double R = 200000;
  std::vector<LossInput> more;
  for (const auto& [B, f] :
       std::vector<std::pair<Stored, Stored>>{{0.2f, 200000}, {0.15f, 300000}}) {
    const Stored P = Store(ModelLossAtPeak(model, B, f) + ResistanceCoefficient(core, f, B) / R);
    more.push_back({{P, ""}, {B, ""}, {f, ""}});
  }
  MaterialInput in = Ferrite(more, true);
  // The first figure gains the resistance's loss too.
  in.loss_p.value =
      Store(ModelLossAtPeak(model, 0.2f, 100000) + ResistanceCoefficient(core, 100000, 0.2f) / R);
  const CircuitFigures c = FitMaterial(in, 2).circuit;
  ASSERT_TRUE(c.resistance) << c.resistance_reason;
  EXPECT_FALSE(c.resistance->fit.exact);
  EXPECT_NEAR(c.resistance->fit.R / R, 1, 2e-3L);
  ASSERT_EQ(c.resistance->fit.splits.size(), 3u);
  for (const LossSplit& s : c.resistance->fit.splits) {
    EXPECT_LT(std::fabs(s.deviation), 1e-3L) << s.figure.Frequency;
  }
}

TEST(Circuit, OneFigureHasNoSteinmetzAndNoResistance) {
  const FitResult fit = FitMaterial(Ferrite({}, true), 2);
  const CircuitFigures& c = fit.circuit;
  EXPECT_FALSE(c.steinmetz.fitted);
  EXPECT_NE(c.steinmetz.reason.find("one loss figure only"), std::string::npos);
  EXPECT_FALSE(c.resistance);
  EXPECT_NE(c.resistance_reason.find("one loss figure only"), std::string::npos);
  ASSERT_TRUE(c.core);
  EXPECT_GT(c.core->inductance, 0);
}

TEST(Circuit, WithoutACoreNoCoreFigures) {
  const MaterialInput in = Ferrite(
      {{{260000, ""}, {0.2f, ""}, {200000, ""}}, {{45000, ""}, {0.1f, ""}, {200000, ""}}}, false);
  CircuitOptions options;
  options.operating_points = {{OperatingPoint::Kind::kInduction, 0.15f, 150000}};
  const CircuitFigures c = FitMaterial(in, 2, {}, options).circuit;
  EXPECT_FALSE(c.core);
  EXPECT_FALSE(c.resistance);
  EXPECT_TRUE(c.steinmetz.fitted && c.steinmetz.alpha && c.steinmetz.beta);
  EXPECT_EQ(c.bands.frequency.size(), 2u);
  EXPECT_EQ(c.bands.induction.size(), 2u);
  ASSERT_EQ(c.operating.size(), 1u);
  EXPECT_TRUE(c.operating[0].loss);
  EXPECT_FALSE(c.operating[0].watts);
}

// The circuit figures' warnings are the chosen fit's, and make its verdict check.
TEST(Circuit, WarningsJoinTheChosenFit) {
  CircuitOptions below_hc;  // an operating point where the model gives no loss
  below_hc.operating_points = {{OperatingPoint::Kind::kInduction, 0.05f, 100000}};
  const FitResult fit = FitMaterial(Ferrite({}, true), 2, {}, below_hc);
  std::vector<WarningCode> codes;
  for (const Warning& w : fit.chosen.warnings) codes.push_back(w.code);
  EXPECT_NE(std::find(codes.begin(), codes.end(), WarningCode::kAtBelowHc), codes.end());
  EXPECT_EQ(fit.chosen.verdict, Verdict::kCheck);
  // The same material on the README core has none, and stays good.
  const FitResult plain = FitMaterial(Ferrite({}, true), 2);
  EXPECT_EQ(plain.chosen.verdict, Verdict::kGood);
}

TEST(Circuit, BadOptionsNamed) {
  struct Case {
    CircuitOptions options;
    bool with_core;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 0.25, {}}, true, "saturation fraction"},
           {{1.2, 0.25, {}}, true, "saturation fraction"},
           {{0.5, 1.5, {}}, true, "band's bound"},
           {{0.5, 0.25, {{OperatingPoint::Kind::kCurrent, 2.5f, 100000}}}, false, "needs the core"},
       }) {
    const std::optional<std::string> problem = CircuitOptionsProblem(c.options, c.with_core);
    ASSERT_TRUE(problem) << c.says;
    EXPECT_NE(problem->find(c.says), std::string::npos) << *problem;
  }
  EXPECT_FALSE(CircuitOptionsProblem({}, false));
}

}  // namespace
}  // namespace corefit
