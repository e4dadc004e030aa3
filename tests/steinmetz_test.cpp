#include "fit/steinmetz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace corefit {
namespace {

// Figures made by P = k f^alpha B^beta, each loss stored as a figure is.
std::vector<LossFigure> Made(long double k, long double alpha, long double beta,
                             const std::vector<std::pair<Stored, Stored>>& points) {
  std::vector<LossFigure> figures;
  for (const auto& [f, B] : points) {
    figures.push_back({.LossMeasured = Store(k * std::pow(static_cast<long double>(f), alpha) *
                                             std::pow(static_cast<long double>(B), beta)),
                       .PeakB = B,
                       .Frequency = f});
  }
  return figures;
}

// The stored losses are off by up to 2^-24: the exponents follow to about that over the spread
// of ln f and ln B.
constexpr long double kStoredPrecision = 2e-6L;

TEST(Steinmetz, RecoversChosenCoefficients) {
  struct Case {
    long double k, alpha, beta;
    std::vector<std::pair<Stored, Stored>> points;
  };
  for (const Case& c : std::vector<Case>{
           {3.2, 1.35, 2.6, {{100000, 0.2f}, {200000, 0.2f}, {200000, 0.1f}}},
           {0.05, 1.8, 2.9, {{25000, 0.1f}, {100000, 0.2f}, {400000, 0.05f}, {50000, 0.3f}}},
           {12, 1.1, 2.0, {{50, 1.0f}, {400, 1.5f}, {1000, 0.5f}}},
       }) {
    const std::vector<LossFigure> figures = Made(c.k, c.alpha, c.beta, c.points);
    const SteinmetzFit fit = FitSteinmetz(figures);
    ASSERT_TRUE(fit.fitted) << fit.reason;
    ASSERT_TRUE(fit.alpha && fit.beta && fit.k);
    EXPECT_NEAR(*fit.alpha, c.alpha, kStoredPrecision);
    EXPECT_NEAR(*fit.beta, c.beta, kStoredPrecision);
    EXPECT_NEAR(std::log(*fit.k), std::log(c.k), 20 * kStoredPrecision);
    for (const long double d : fit.deviations) EXPECT_LT(std::fabs(d), 2e-7L);
    EXPECT_TRUE(SteinmetzWarnings(fit, figures).empty());
  }
}

TEST(Steinmetz, OneExponentAtOneInductionOrOneFrequency) {
  const std::vector<LossFigure> one_b = Made(3.2, 1.35, 2.6, {{100000, 0.2f}, {200000, 0.2f}});
  const SteinmetzFit a = FitSteinmetz(one_b);
  ASSERT_TRUE(a.fitted) << a.reason;
  ASSERT_TRUE(a.alpha);
  EXPECT_FALSE(a.beta);
  EXPECT_FALSE(a.k);
  EXPECT_NEAR(*a.alpha, 1.35L, kStoredPrecision);
  // It holds at that induction: the loss at 150 kHz is the power law's.
  EXPECT_NEAR(
      SteinmetzLoss(a, 150000, 0.2L) / (3.2L * std::pow(150000.0L, 1.35L) * std::pow(0.2L, 2.6L)),
      1, 1e-6L);

  const std::vector<LossFigure> one_f =
      Made(3.2, 1.35, 2.6, {{100000, 0.1f}, {100000, 0.2f}, {100000, 0.25f}});
  const SteinmetzFit b = FitSteinmetz(one_f);
  ASSERT_TRUE(b.fitted) << b.reason;
  EXPECT_FALSE(b.alpha);
  ASSERT_TRUE(b.beta);
  EXPECT_NEAR(*b.beta, 2.6L, kStoredPrecision);
}

// With more figures than unknowns the residuals of ln P are those of least squares: they sum to
// zero and are orthogonal to ln f and ln B.
TEST(Steinmetz, LeastSquaresInLogarithms) {
  const std::vector<LossFigure> figures = {
      {.LossMeasured = 80000, .PeakB = 0.1f, .Frequency = 100000},
      {.LossMeasured = 550000, .PeakB = 0.2f, .Frequency = 100000},
      {.LossMeasured = 1300000, .PeakB = 0.2f, .Frequency = 200000},
      {.LossMeasured = 250000, .PeakB = 0.1f, .Frequency = 200000},
      {.LossMeasured = 40000, .PeakB = 0.05f, .Frequency = 300000},
  };
  const SteinmetzFit fit = FitSteinmetz(figures);
  ASSERT_TRUE(fit.fitted) << fit.reason;
  long double sum = 0, by_f = 0, by_b = 0;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const long double r = std::log1p(fit.deviations[i]);
    sum += r;
    by_f += r * std::log(static_cast<long double>(figures[i].Frequency));
    by_b += r * std::log(static_cast<long double>(figures[i].PeakB));
  }
  EXPECT_NEAR(sum, 0, 1e-15L);
  EXPECT_NEAR(by_f, 0, 1e-13L);
  EXPECT_NEAR(by_b, 0, 1e-14L);
  EXPECT_GT(std::fabs(fit.deviations[0]), 1e-3L);  // the figures are not a power law
}

TEST(Steinmetz, TooFewFiguresSayWhy) {
  struct Case {
    std::vector<LossFigure> figures;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {{}, "one loss figure only"},
           {{{100000, 0.2f, 100000}}, "one loss figure only"},
           {{{100000, 0.2f, 100000}, {120000, 0.2f, 100000}}, "one frequency and one induction"},
           {{{550000, 0.2f, 100000}, {230000, 0.1f, 200000}}, "cannot be told"},
           // In line on the log-log plane: B halves each time f doubles.
           {{{550000, 0.2f, 100000}, {230000, 0.1f, 200000}, {90000, 0.05f, 400000}},
            "cannot be told"},
       }) {
    const SteinmetzFit fit = FitSteinmetz(c.figures);
    EXPECT_FALSE(fit.fitted) << c.says;
    EXPECT_NE(fit.reason.find(c.says), std::string::npos) << fit.reason;
  }
}

TEST(Steinmetz, ExponentsOutsideWhatMaterialsShowAreWarned) {
  struct Case {
    long double alpha, beta;
    std::size_t warnings;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{{0.6, 2.5, 1, "frequency exponent alpha = 0.6"},
                                         {3.4, 2.5, 1, "frequency exponent alpha = 3.4"},
                                         {1.4, 1.2, 1, "induction exponent beta = 1.2"},
                                         {1.4, 4.0, 1, "induction exponent beta = 4"},
                                         {0.5, 4.0, 2, "frequency exponent"},
                                         {1.0, 1.5, 0, ""},
                                         {3.0, 3.5, 0, ""}}) {
    const std::vector<LossFigure> figures =
        Made(1, c.alpha, c.beta, {{100000, 0.2f}, {200000, 0.2f}, {200000, 0.1f}});
    const SteinmetzFit fit = FitSteinmetz(figures);
    ASSERT_TRUE(fit.fitted);
    // The stored figures move the exponents by about 1e-6: nudge the edges inwards.
    SteinmetzFit exact = fit;
    exact.alpha = c.alpha;
    exact.beta = c.beta;
    const std::vector<std::string> w = SteinmetzWarnings(exact, figures);
    ASSERT_EQ(w.size(), c.warnings) << c.alpha << " " << c.beta;
    if (c.warnings > 0) {
      EXPECT_NE(w[0].find(c.says), std::string::npos) << w[0];
      EXPECT_NE(w[0].find("200000 Hz"), std::string::npos) << w[0];
    }
  }
}

const Candidate kFerrite{.Hc = 2.8f, .Br = 0.0915f, .Bs = 0.4767f};

// Where a band ends inside the model's range, the model's loss differs from the Steinmetz fit by
// exactly the bound.
TEST(LossBand, EdgesWhereTheCurvesDifferByTheBound) {
  const std::vector<LossFigure> figures =
      Made(3.2, 1.35, 2.6, {{100000, 0.2f}, {200000, 0.2f}, {200000, 0.1f}});
  const SteinmetzFit fit = FitSteinmetz(figures);
  ASSERT_TRUE(fit.fitted);
  for (const double bound : {0.25, 0.1, 0.5}) {
    const LossBands bands = MakeLossBands(kFerrite, fit, figures, bound);
    const auto difference = [&](long double f, long double B) {
      return ModelLossAtPeak(kFerrite, Store(B), Store(f)) / SteinmetzLoss(fit, f, B) - 1;
    };
    ASSERT_EQ(bands.frequency.size(), 2u);  // 0.2 T and 0.1 T
    int edges = 0;
    for (const FrequencyBand& b : bands.frequency) {
      if (!b.band) continue;
      // alpha > 1: the model is the higher at the low edge, the lower at the high one.
      EXPECT_NEAR(difference(b.band->low, b.induction), bound, 1e-5) << b.induction;
      EXPECT_NEAR(difference(b.band->high, b.induction), -bound, 1e-5) << b.induction;
      const long double mid = std::sqrt(b.band->low * b.band->high);
      EXPECT_LT(std::fabs(difference(mid, b.induction)), bound);
      edges += 2;
    }
    ASSERT_EQ(bands.induction.size(), 2u);  // 100 kHz and 200 kHz
    for (const InductionBand& b : bands.induction) {
      for (const Band& band : b.bands) {
        for (const auto& [edge, at_range_end] : {std::pair{band.low, band.low_is_range_end},
                                                 std::pair{band.high, band.high_is_range_end}}) {
          if (at_range_end) continue;
          EXPECT_NEAR(std::fabs(difference(b.frequency, edge)), bound, 1e-5)
              << b.frequency << " " << static_cast<double>(edge);
          ++edges;
        }
      }
    }
    EXPECT_GE(edges, 4) << bound;
  }
}

TEST(LossBand, NoneWithoutTheExponent) {
  const std::vector<LossFigure> one_b = Made(3.2, 1.35, 2.6, {{100000, 0.2f}, {200000, 0.2f}});
  const LossBands bands = MakeLossBands(kFerrite, FitSteinmetz(one_b), one_b);
  EXPECT_EQ(bands.frequency.size(), 1u);
  EXPECT_TRUE(bands.induction.empty());
  EXPECT_NE(bands.induction_reason.find("one induction"), std::string::npos);

  const std::vector<LossFigure> single = Made(3.2, 1.35, 2.6, {{100000, 0.2f}});
  const LossBands none = MakeLossBands(kFerrite, FitSteinmetz(single), single);
  EXPECT_TRUE(none.frequency.empty() && none.induction.empty());
  EXPECT_NE(none.frequency_reason.find("one loss figure only"), std::string::npos);

  for (const double bad : {0.0, 1.0, -0.25, 2.0}) EXPECT_TRUE(BandBoundProblem(bad)) << bad;
  EXPECT_FALSE(BandBoundProblem(0.25));
}

constexpr WoundCore kCore{.A = 52e-6L, .Lm = 57e-3L, .Lg = 0.5e-3L, .N = 20};

// The mean power of V(t)^2 / R over a period of the sine flux, summed here sample by sample,
// per volume A Lm.
TEST(Resistance, LossIsTheMeanOfVSquaredOverR) {
  const long double f = 100000, B = 0.2L, R = 1000;
  const long double pi = std::numbers::pi_v<long double>;
  const int samples = 1000;
  long double sum = 0;
  for (int i = 0; i < samples; ++i) {
    const long double t = (i + 0.5L) / samples / f;
    const long double V = kCore.N * kCore.A * B * 2 * pi * f * std::cos(2 * pi * f * t);
    sum += V * V / R;
  }
  const long double per_volume = sum / samples / (kCore.A * kCore.Lm);
  EXPECT_NEAR(ResistanceCoefficient(kCore, f, B) / R / per_volume, 1, 1e-15L);
}

// Two figures at one induction, W f + c f^2 / R solved here by hand: P / f = W + (c / f) / R at
// both frequencies.
TEST(Resistance, TwoFiguresAtOneInductionExactly) {
  const long double pi = std::numbers::pi_v<long double>;
  const long double W = 2.0L, R = 50000;  // J/m^3 per cycle, ohm
  const Stored B = 0.2f;
  const auto c_per_f2 = 2 * pi * pi * kCore.N * kCore.N * kCore.A * B * B / kCore.Lm;
  const auto figure = [&](Stored f) {
    const long double hysteresis = W * f, resistance = c_per_f2 * f * f / R;
    return LossFigure{.LossMeasured = Store(hysteresis + resistance), .PeakB = B, .Frequency = f};
  };
  const LossFigure first = figure(100000), second = figure(200000);
  ASSERT_TRUE(TwoFrequenciesAtOneInduction(std::vector{first, second}));
  // The same by hand from the two stored losses.
  const long double q1 = first.LossMeasured / 100000.0L, q2 = second.LossMeasured / 200000.0L;
  const long double g = (q2 - q1) / (c_per_f2 * (200000 - 100000));
  const long double w = q1 - c_per_f2 * 100000 * g;

  const ResistanceFit fit = ExactResistance(kCore, first, second);
  ASSERT_TRUE(fit.found) << fit.reason;
  EXPECT_TRUE(fit.exact);
  EXPECT_NEAR(fit.R * g, 1, 1e-15L);
  EXPECT_NEAR(*fit.hysteresis_energy / w, 1, 1e-15L);
  EXPECT_NEAR(fit.R / R, 1, 1e-5L);  // from the stored losses
  EXPECT_NEAR(*fit.hysteresis_energy / W, 1, 1e-5L);
  ASSERT_EQ(fit.splits.size(), 2u);
  for (const LossSplit& s : fit.splits) EXPECT_NEAR(s.deviation, 0, 1e-15L);
  EXPECT_FALSE(fit.warning);
}

TEST(Resistance, LeastSquaresWithTheModelFixed) {
  const long double R = 400;
  std::vector<LossFigure> figures;
  std::vector<Extended> model;
  for (const auto& [f, B] :
       std::vector<std::pair<Stored, Stored>>{{100000, 0.2f}, {200000, 0.1f}, {50000, 0.25f}}) {
    const Extended hysteresis = ModelLossAtPeak(kFerrite, B, f);
    model.push_back(hysteresis);
    figures.push_back({.LossMeasured = Store(hysteresis + ResistanceCoefficient(kCore, f, B) / R),
                       .PeakB = B,
                       .Frequency = f});
  }
  const ResistanceFit fit = LeastSquaresResistance(kCore, figures, model);
  ASSERT_TRUE(fit.found) << fit.reason;
  EXPECT_FALSE(fit.exact);
  EXPECT_NEAR(fit.R / R, 1, 1e-6L);
  for (const LossSplit& s : fit.splits) EXPECT_NEAR(s.deviation, 0, 1e-6L);
}

// Zero or negative resistances are refused with the reason, and a resistance that carries most
// of the lowest figure's loss is warned of.
TEST(Resistance, RefusedOrWarned) {
  const LossFigure at100{.LossMeasured = 500000, .PeakB = 0.2f, .Frequency = 100000};
  struct Case {
    LossFigure second;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           // The loss per cycle falls with frequency, or stays: R would be negative or infinite.
           {{.LossMeasured = 800000, .PeakB = 0.2f, .Frequency = 200000}, "does not grow"},
           {{.LossMeasured = 1000000, .PeakB = 0.2f, .Frequency = 200000}, "does not grow"},
           // Growing as f^3: W would be negative.
           {{.LossMeasured = 4000000, .PeakB = 0.2f, .Frequency = 200000}, "whole loss"},
       }) {
    const ResistanceFit fit = ExactResistance(kCore, at100, c.second);
    EXPECT_FALSE(fit.found) << c.says;
    EXPECT_NE(fit.reason.find(c.says), std::string::npos) << fit.reason;
  }
  // The model already above the figures.
  const std::vector<LossFigure> figures{at100};
  const std::vector<Extended> above{600000};
  const ResistanceFit none = LeastSquaresResistance(kCore, figures, above);
  EXPECT_FALSE(none.found);
  EXPECT_NE(none.reason.find("already meets or exceeds"), std::string::npos);

  // Growing nearly as f^2: the resistance carries most of the loss already at 100 kHz.
  const ResistanceFit steep =
      ExactResistance(kCore, at100, {.LossMeasured = 1900000, .PeakB = 0.2f, .Frequency = 200000});
  ASSERT_TRUE(steep.found) << steep.reason;
  ASSERT_TRUE(steep.warning);
  EXPECT_NE(steep.warning->find("stretched too far"), std::string::npos);
  EXPECT_NE(steep.warning->find("100000 Hz"), std::string::npos) << *steep.warning;
}

}  // namespace
}  // namespace corefit
