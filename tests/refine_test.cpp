// Refining the grid's best: exact fits recovered from datasheets the model made itself, the edge
// of the valid region, two exact fits, and several loss figures fitted together.
#include "fit/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fit/validity.h"
#include "search/pool.h"
#include "search/search.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Bits;

// A datasheet made by the model: polarisations at fractions of Bs for the saturation point, the
// knee point and the loss figure, with the model's own fields and loss there.
struct Made {
  Candidate truth;
  Stored saturation, knee, peak;  // fractions of Bs
  Stored frequency = 100000;
};

EnteredData MakeData(const Made& m) {
  const Candidate& c = m.truth;
  EnteredData d;
  d.PointB(1) = Store(static_cast<Extended>(m.saturation) * c.Bs);
  d.PointB(2) = Store(static_cast<Extended>(m.knee) * c.Bs);
  d.PointB(3) = Store(static_cast<Extended>(m.peak) * c.Bs);
  d.PointH(1) = ModelField(c, d.PointB(1));
  d.PointH(2) = ModelField(c, d.PointB(2));
  d.Frequency = m.frequency;
  d.LossMeasured = ModelLoss(c, ModelField(c, d.PointB(3)), m.frequency).LossModel;
  return d;
}

BestResult Grid(const EnteredData& data) {
  return FineSearch(
             data, BoundsScan(data, DefaultWorkers()).bounds, [](Stored) {}, DefaultWorkers())
      .best;
}

double Relative(Stored got, Stored want) {
  return std::fabs(static_cast<double>(got) - want) / std::fabs(static_cast<double>(want));
}

bool Has(const RefineResult& r, WarningCode code) {
  for (const Warning& w : r.warnings) {
    if (w.code == code) return true;
  }
  return false;
}

bool Near(const Candidate& got, const Candidate& want, double tolerance) {
  return Relative(got.Hc, want.Hc) <= tolerance && Relative(got.Br, want.Br) <= tolerance &&
         Relative(got.Bs, want.Bs) <= tolerance;
}

// The grid stops a grid step away from the exact fit; refining reaches it, to the resolution of
// the stored precision, and raises nothing.
TEST(Refine, RecoversTheParametersThatMadeTheDatasheet) {
  const Made cases[] = {
      {.truth = {.Hc = 3, .Br = 0.1f, .Bs = 0.48f},
       .saturation = 0.93f,
       .knee = 0.62f,
       .peak = 0.42f},
      {.truth = {.Hc = 15, .Br = 0.2f, .Bs = 0.5f}, .saturation = 0.9f, .knee = 0.6f, .peak = 0.4f},
      {.truth = {.Hc = 60, .Br = 0.9f, .Bs = 1.6f},
       .saturation = 0.95f,
       .knee = 0.75f,
       .peak = 0.8f,
       .frequency = 50},
      {.truth = {.Hc = 1.5f, .Br = 0.3f, .Bs = 0.4f},
       .saturation = 0.9f,
       .knee = 0.5f,
       .peak = 0.6f},
  };
  for (const Made& m : cases) {
    const EnteredData data = MakeData(m);
    const BestResult grid = Grid(data);
    const RefineResult r = Refine(data, {}, grid);
    const std::string what = "Hc " + std::to_string(m.truth.Hc);
    ASSERT_TRUE(r.refined) << what;
    EXPECT_LE(r.best.fit.FitError, kExactFitError) << what;
    EXPECT_LT(r.best.fit.FitError, grid.BestError) << what;
    EXPECT_TRUE(Near(r.best.fit.parameters, m.truth, 1e-4))
        << what << ": Hc " << r.best.fit.parameters.Hc << " Br " << r.best.fit.parameters.Br
        << " Bs " << r.best.fit.parameters.Bs;
    EXPECT_EQ(r.best.edge, RefineEdge::kNone) << what;
    EXPECT_TRUE(r.alternatives.empty()) << what;
    EXPECT_TRUE(r.warnings.empty()) << what << ": " << r.warnings.front().text;
    EXPECT_GT(r.evaluations, 0) << what;
  }
}

// Where Br is a few per cent of Bs the four loss terms cancel by a factor of thousands, and the
// stored loss carries that much rounding noise: no stored parameter set comes reliably within
// 1e-5, and a fit within that noise counts as exact.
TEST(Refine, CountsAFitWithinTheLossRoundingNoiseAsExact) {
  const Made m{.truth = {.Hc = 122, .Br = 0.09f, .Bs = 0.865f},
               .saturation = 0.756f,
               .knee = 0.324f,
               .peak = 0.112f};
  const EnteredData data = MakeData(m);
  const RefineResult r = Refine(data, {}, Grid(data));
  ASSERT_TRUE(r.refined);
  EXPECT_GT(r.best.fit.RoundingNoise, 1e-4);
  EXPECT_TRUE(IsExact(r.best.fit)) << r.best.fit.FitError;
  EXPECT_FALSE(Has(r, WarningCode::kNoExactFit));
  EXPECT_TRUE(Near(r.best.fit.parameters, m.truth, 1e-2));
  // The ferrite's terms cancel little: there the limit stays kExactFitError.
  const EnteredData ferrite = testing::Enter(testing::kFerrite);
  const ScoredCandidate s = ScoreCandidate(ferrite, AllLossFigures(ferrite, {}),
                                           {.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f});
  EXPECT_EQ(ExactBelow(s), kExactFitError);
}

// What counts as an exact fit, pinned by its numbers: a fit error up to 1e-5, or up to twice the
// rounding noise of the loss terms where that is larger. Each pair of rows sits just either side
// of a limit, so a limit ten times larger or smaller, or another factor on the noise, turns one.
TEST(IsExact, UpToOneInAHundredThousandOrTwiceTheRoundingNoise) {
  const struct {
    Stored fit_error;
    double noise;
    bool exact;
  } cases[] = {
      {0, 0, true},
      {0.99e-5f, 0, true},  // the fixed limit 1e-5
      {1.01e-5f, 0, false},
      {1.01e-5f, 4.9e-6, false},  // twice the noise below 1e-5: the fixed limit holds
      {1.9e-5f, 1e-5, true},      // twice the noise, 2e-5
      {2.1e-5f, 1e-5, false},
      {0.99e-3f, 5e-4, true},  // 1e-3 where the terms cancel by thousands
      {1.01e-3f, 5e-4, false},
      {std::numeric_limits<Stored>::infinity(), 0, false},
      {std::numeric_limits<Stored>::quiet_NaN(), 1, false},
  };
  for (const auto& c : cases) {
    ScoredCandidate s;
    s.FitError = c.fit_error;
    s.RoundingNoise = c.noise;
    EXPECT_EQ(IsExact(s), c.exact) << "fit error " << c.fit_error << ", noise " << c.noise;
  }
  for (const auto& [noise, below] : {std::pair{0.0, 1e-5}, std::pair{4e-6, 1e-5},
                                     std::pair{1e-5, 2e-5}, std::pair{5e-4, 1e-3}}) {
    ScoredCandidate s;
    s.RoundingNoise = noise;
    EXPECT_DOUBLE_EQ(ExactBelow(s), below) << "noise " << noise;
  }
}

// Two exact fits are two solutions only across a ridge: a midpoint fit error above ten times the
// exact limit (the cost is its square). The rows sit just either side of that for the fixed limit
// and for a noise-set one; a midpoint whose cost is not finite is a ridge.
TEST(PartedByRidge, AboveTenTimesTheExactLimitHalfWay) {
  const struct {
    double midpoint_error;
    double exact_below;
    bool parted;
  } cases[] = {
      {0, 1e-5, false},      {0.99e-4, 1e-5, false},
      {1.01e-4, 1e-5, true}, {0.99e-2, 1e-3, false},
      {1.01e-2, 1e-3, true}, {std::numeric_limits<double>::infinity(), 1e-5, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PartedByRidge(c.midpoint_error * c.midpoint_error, c.exact_below), c.parted)
        << "midpoint fit error " << c.midpoint_error << ", exact below " << c.exact_below;
  }
  EXPECT_TRUE(PartedByRidge(std::numeric_limits<double>::quiet_NaN(), 1e-5));
}

// With one loss figure the refined fit error is the program's own, EvaluateCandidate's, to the
// bit; the deviations are shown as (model - entered) / entered.
TEST(ScoreCandidate, IsTheModelsOwnEvaluation) {
  const EnteredData data = testing::Enter(testing::kFerrite);
  const Candidate c{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f};
  const Evaluation e = EvaluateCandidate(data, c);
  const std::vector<LossFigure> figures = AllLossFigures(data, {});
  const ScoredCandidate s = ScoreCandidate(data, figures, c);
  EXPECT_EQ(Bits(s.FitError), Bits(e.FitError));
  EXPECT_EQ(Bits(s.saturation.model), Bits(e.PointH(4)));
  EXPECT_EQ(Bits(s.knee.model), Bits(e.PointH(5)));
  ASSERT_EQ(s.losses.size(), 1u);
  EXPECT_EQ(Bits(s.losses[0].model), Bits(e.Loss.LossModel));
  EXPECT_EQ(Bits(s.peak_fields[0]), Bits(e.PointH(6)));
  // The model's 190.1 A/m against the entered 200 is below: negative. Its loss 102545 W/m^3
  // against 100000 is above: positive.
  EXPECT_EQ(s.saturation.deviation, -e.PointDeviation(1));
  EXPECT_LT(s.saturation.deviation, 0);
  EXPECT_EQ(s.losses[0].deviation, -e.LossDeviation);
  EXPECT_GT(s.losses[0].deviation, 0);

  // A second figure adds its square to the same sum.
  const LossFigure extra{.LossMeasured = 250000, .PeakB = 0.2f, .Frequency = 200000};
  const std::vector<LossFigure> two = AllLossFigures(data, std::vector{extra});
  const ScoredCandidate s2 = ScoreCandidate(data, two, c);
  const Stored hm = ModelField(c, extra.PeakB);
  const Stored loss2 = ModelLoss(c, hm, extra.Frequency).LossModel;
  const Stored d2 = RelativeDeviation(extra.LossMeasured, loss2);
  const Extended sum = PointSquares(e.PointDeviation(1), e.PointDeviation(2)) +
                       Power<2>(e.LossDeviation) + Power<2>(d2);
  EXPECT_EQ(Bits(s2.FitError), Bits(Store(std::sqrt(sum))));
  ASSERT_EQ(s2.losses.size(), 2u);
  EXPECT_EQ(Bits(s2.losses[1].model), Bits(loss2));
  EXPECT_EQ(s2.losses[1].deviation, -d2);
}

// The valid region's edges on stored values: Hm > Hc exactly when Bpk (Bs + Br) > Bs Br, and
// the peak induction below Bs.
TEST(ValidRegion, HasExactEdges) {
  EnteredData data = testing::Enter(testing::kFerrite);
  const std::vector<LossFigure> figures = AllLossFigures(data, {});
  // At Bpk = 0.2 and Bs = 0.5 the edge is Br = 0.5 * 0.2 / 0.3 = 1/3, between two stored reals.
  const Stored third = 1.0f / 3;
  const Stored below = third < 1.0 / 3 ? third : std::nextafter(third, 0.0f);
  const Stored above = std::nextafter(below, 1.0f);
  struct Case {
    const char* what;
    Candidate c;
    bool valid;
  };
  const Case cases[] = {
      {"inside", {.Hc = 3, .Br = 0.1f, .Bs = 0.5f}, true},
      {"Br just below the edge", {.Hc = 3, .Br = below, .Bs = 0.5f}, true},
      {"Br just above the edge", {.Hc = 3, .Br = above, .Bs = 0.5f}, false},
      {"Br at Bs", {.Hc = 3, .Br = 0.2f, .Bs = 0.2f}, false},
      {"Hc zero", {.Hc = 0, .Br = 0.1f, .Bs = 0.5f}, false},
      {"Br zero", {.Hc = 3, .Br = 0, .Bs = 0.5f}, false},
      {"Bs at the saturation polarisation", {.Hc = 3, .Br = 0.1f, .Bs = data.PointB(1)}, false},
      {"Bs just above it", {.Hc = 3, .Br = 0.1f, .Bs = std::nextafter(data.PointB(1), 1.0f)}, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(InValidRegion(data, figures, k.c), k.valid) << k.what;
  }
}

// The ferrite's curve with three times its loss at half the induction: the exact fit lies where
// Hm < Hc, so the best valid fit rests on the edge Hm = Hc, with a fit error that says the model
// cannot meet the datasheet. The grid's best lies outside, with a lower error that means nothing.
TEST(Refine, StopsAtTheEdgeWhereTheLossFormulaHolds) {
  testing::Datasheet d = testing::kFerrite;
  d.loss_p = 300000;
  d.loss_b = 0.1f;
  const EnteredData data = testing::Enter(d);
  const std::vector<LossFigure> figures = AllLossFigures(data, {});
  const BestResult grid = Grid(data);
  const Candidate grid_candidate{.Hc = grid.BestHc, .Br = grid.BestBr, .Bs = grid.BestBs};
  ASSERT_FALSE(PeakFieldAboveHc(grid_candidate, d.loss_b));

  const RefineResult r = Refine(data, {}, grid);
  ASSERT_TRUE(r.refined);
  const Candidate& c = r.best.fit.parameters;
  EXPECT_TRUE(InValidRegion(data, figures, c));
  EXPECT_EQ(r.best.edge, RefineEdge::kPeakFieldAtHc);
  EXPECT_EQ(r.best.edge_figure, 0);
  // A hair inside: the peak field just above Hc.
  const Stored hm = r.best.fit.peak_fields[0];
  EXPECT_GT(hm, c.Hc);
  EXPECT_LT(hm, c.Hc * 1.01f);
  EXPECT_GT(r.best.fit.FitError, 0.5);
  EXPECT_GT(r.best.fit.FitError, grid.BestError);
  EXPECT_TRUE(Has(r, WarningCode::kNoExactFit));
  EXPECT_TRUE(Has(r, WarningCode::kWorseThanGrid));
  EXPECT_FALSE(Has(r, WarningCode::kTwoSolutions));
  for (const Warning& w : r.warnings) {
    if (w.code == WarningCode::kNoExactFit) {
      EXPECT_NE(w.text.find("Hm = Hc"), std::string::npos) << w.text;
      EXPECT_NE(w.text.find("% of that loss figure"), std::string::npos) << w.text;
    }
  }

  // The best valid fit nearby: no valid step away from it does better.
  const Candidate steps[] = {
      {.Hc = c.Hc * 1.01f, .Br = c.Br, .Bs = c.Bs},  {.Hc = c.Hc * 0.99f, .Br = c.Br, .Bs = c.Bs},
      {.Hc = c.Hc, .Br = c.Br * 0.99f, .Bs = c.Bs},  {.Hc = c.Hc, .Br = c.Br, .Bs = c.Bs * 1.001f},
      {.Hc = c.Hc, .Br = c.Br, .Bs = c.Bs * 0.999f},
  };
  for (const Candidate& s : steps) {
    if (!InValidRegion(data, figures, s)) continue;
    EXPECT_GE(ScoreCandidate(data, figures, s).FitError, r.best.fit.FitError)
        << "Hc " << s.Hc << " Br " << s.Br << " Bs " << s.Bs;
  }
}

// A ferrite-like datasheet with its loss figure close to saturation has two exact fits in the
// valid region; refining reports both.
TEST(Refine, ReportsTwoExactFits) {
  const Made m{.truth = {.Hc = 9.6f, .Br = 0.33f, .Bs = 0.72f},
               .saturation = 0.925f,
               .knee = 0.215f,
               .peak = 0.919f};
  const EnteredData data = MakeData(m);
  const std::vector<LossFigure> figures = AllLossFigures(data, {});
  const RefineResult r = Refine(data, {}, Grid(data));
  ASSERT_TRUE(r.refined);
  ASSERT_EQ(r.alternatives.size(), 1u);
  EXPECT_TRUE(Has(r, WarningCode::kTwoSolutions));
  const Candidate& a = r.best.fit.parameters;
  const Candidate& b = r.alternatives[0].fit.parameters;
  for (const ScoredCandidate* s : {&r.best.fit, &r.alternatives[0].fit}) {
    EXPECT_LE(s->FitError, kExactFitError);
    EXPECT_TRUE(InValidRegion(data, figures, s->parameters));
  }
  // One of them is the truth; the other differs clearly in Br.
  EXPECT_TRUE(Near(a, m.truth, 1e-4) || Near(b, m.truth, 1e-4));
  EXPECT_GT(Relative(a.Br, b.Br), 0.2);
}

// Two loss figures at one induction and two frequencies. At fixed parameters the model's loss is
// proportional to f, so along the parameter sets that meet both curve points it is m f for some
// m; the loss deviations are m f_k / P_k - 1, and their least squares put m at
//   m* = (a1 + a2) / (a1^2 + a2^2),   a_k = f_k / P_k,
// with the curve points met exactly and the fit error |a1 - a2| / sqrt(a1^2 + a2^2). With the
// second figure 1.5 times what the model gives at its frequency, m* = 15/13 of the model's and
// the two deviations are +2/13 and -3/13.
TEST(Refine, SplitsTheDifferenceBetweenTwoLossFigures) {
  const Made m{.truth = {.Hc = 3, .Br = 0.1f, .Bs = 0.48f},
               .saturation = 0.93f,
               .knee = 0.62f,
               .peak = 0.42f};
  const EnteredData data = MakeData(m);
  const Stored hm = ModelField(m.truth, data.PointB(3));
  const Stored at_twice = ModelLoss(m.truth, hm, 2 * data.Frequency).LossModel;
  const LossFigure second{.LossMeasured = Store(1.5L * at_twice),
                          .PeakB = data.PointB(3),
                          .Frequency = 2 * data.Frequency};
  const RefineResult r = Refine(data, std::vector{second}, Grid(data));
  ASSERT_TRUE(r.refined);
  const ScoredCandidate& s = r.best.fit;
  ASSERT_EQ(s.losses.size(), 2u);
  // The fit error is flat at its minimum: it pins down the deviations only to the rounding noise
  // of the stored loss, some 1e-5, while its own value is the closed form's to single precision.
  EXPECT_NEAR(s.FitError, std::sqrt(13.0) / 13, 1e-6);
  EXPECT_NEAR(s.losses[0].deviation, 2.0 / 13, 3e-5);
  EXPECT_NEAR(s.losses[1].deviation, -3.0 / 13, 3e-5);
  EXPECT_NEAR(s.saturation.deviation, 0, 3e-5);
  EXPECT_NEAR(s.knee.deviation, 0, 3e-5);
  EXPECT_EQ(r.best.edge, RefineEdge::kNone);
  // An over-determined fit that misses is no warning by itself.
  EXPECT_TRUE(r.warnings.empty()) << r.warnings.front().text;
}

// On random datasheets: the refined fit always lies in the valid region, never loses to a grid
// best that lies there, and says so when it does lose.
TEST(Refine, StaysValidAndNeverLosesToAValidGridBest) {
  for (const testing::Datasheet& d : testing::RandomDatasheets(8, 19)) {
    const EnteredData data = testing::Enter(d);
    const std::vector<LossFigure> figures = AllLossFigures(data, {});
    const BestResult grid = Grid(data);
    const RefineResult r = Refine(data, {}, grid);
    if (!r.refined) continue;
    EXPECT_TRUE(InValidRegion(data, figures, r.best.fit.parameters));
    for (const RefinedFit& a : r.alternatives) {
      EXPECT_TRUE(InValidRegion(data, figures, a.fit.parameters));
    }
    const Candidate g{.Hc = grid.BestHc, .Br = grid.BestBr, .Bs = grid.BestBs};
    if (Lt(grid.BestError, 1) && InValidRegion(data, figures, g)) {
      EXPECT_LE(r.best.fit.FitError, grid.BestError);
    }
    EXPECT_EQ(Has(r, WarningCode::kWorseThanGrid),
              Lt(grid.BestError, 1) && Gt(r.best.fit.FitError, grid.BestError));
    EXPECT_LT(r.evaluations, 3000);
  }
}

// No grid fit: refining starts from its own points alone; a peak induction that is not positive
// leaves nothing to refine.
TEST(Refine, WithoutAGridFitAndWithoutAValidRegion) {
  const EnteredData ferrite = testing::Enter(testing::kFerrite);
  const RefineResult from_nothing = Refine(ferrite, {}, BestResult{});
  ASSERT_TRUE(from_nothing.refined);
  EXPECT_LE(from_nothing.best.fit.FitError, kExactFitError);
  EXPECT_FALSE(Has(from_nothing, WarningCode::kWorseThanGrid));

  EnteredData zero_peak = ferrite;
  zero_peak.PointB(3) = 0;
  const RefineResult none = Refine(zero_peak, {}, BestResult{});
  EXPECT_FALSE(none.refined);
  EXPECT_TRUE(none.warnings.empty());

  const LossFigure negative{.LossMeasured = 1000, .PeakB = -0.1f, .Frequency = 1000};
  EXPECT_FALSE(Refine(ferrite, std::vector{negative}, BestResult{}).refined);
}

}  // namespace
}  // namespace corefit
