// The rules of what a fit is worth, at their boundaries: parameter sets chosen so that each
// boundary is known exactly, and the stored values at it, one step above and one step below.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fit/validity.h"
#include "fit/value_rules.h"
#include "fit/verdict.h"

namespace corefit {
namespace {

// The next single-precision value above x, so Up(3) is about 3.0000002. Both arguments have type
// Stored, which selects the single-precision nextafter; with a double argument the step would be
// far smaller and vanish when rounded back.
Stored Up(Stored x) {
  return std::nextafter(x, std::numeric_limits<Stored>::infinity());
}
Stored Down(Stored x) {
  return std::nextafter(x, -std::numeric_limits<Stored>::infinity());
}

// Bs Br / (Bs + Br), the mean curve at Hc, for parameter sets where it is a stored real.
struct Threshold {
  Candidate candidate;
  Stored peak_b;  // Bs Br / (Bs + Br) exactly
};
// The inductions are sums of a few powers of two, so product, sum and quotient carry no rounding:
// 0.25 * 0.75 / 1 is exactly 0.1875. Hc does not enter the threshold. A new row needs the same
// exactness, or the one-step checks below would test the rounding of the table instead.
const Threshold kExactThresholds[] = {
    {{.Hc = 10, .Br = 0.25f, .Bs = 0.75f}, 0.1875f},           // 0.1875 / 1
    {{.Hc = 3, .Br = 0.125f, .Bs = 0.375f}, 0.09375f},         // (3/64) / (1/2)
    {{.Hc = 40, .Br = 0.5f, .Bs = 1.5f}, 0.375f},              // 0.75 / 2
    {{.Hc = 2.5f, .Br = 0.0625f, .Bs = 0.4375f}, 0.0546875f},  // (7/256) / (1/2)
};

TEST(PeakFieldAboveHc, IsFalseAtTheMeanCurvesValueAtHcAndBelowIt) {
  for (const Threshold& t : kExactThresholds) {
    SCOPED_TRACE(t.peak_b);
    EXPECT_FALSE(PeakFieldAboveHc(t.candidate, t.peak_b));  // Hm = Hc: the loss is 0 / 0
    // The comparison is strict, and a single step of the stored value must already change the
    // answer.
    EXPECT_TRUE(PeakFieldAboveHc(t.candidate, Up(t.peak_b)));
    EXPECT_FALSE(PeakFieldAboveHc(t.candidate, Down(t.peak_b)));
  }
}

TEST(PeakFieldAboveHc, DecidesAThresholdThatNoStoredRealHolds) {
  // Bs = 0.5, Br = 0.25: Bs Br / (Bs + Br) = 1/6. The stored real nearest 1/6 lies above it (its
  // significand 0xAAAAAB rounds 0xAAAAAA.AA... up), the next one down below it.
  const Candidate c{.Hc = 8, .Br = 0.25f, .Bs = 0.5f};
  const Stored nearest = 1.0f / 6.0f;
  // A 24-bit significand times 6 fits in Extended without rounding, so this comparison truly tells
  // on which side of 1/6 the stored value lies.
  ASSERT_GT(static_cast<Extended>(nearest) * 6, 1.0L);
  // A rule that first rounded the threshold to a stored real would compare this value with itself
  // and answer false.
  EXPECT_TRUE(PeakFieldAboveHc(c, nearest));
  EXPECT_FALSE(PeakFieldAboveHc(c, Down(nearest)));
}

TEST(PeakFieldAboveHc, AgreesWithTheModelsOwnPeakField) {
  // Away from the rounding at the boundary, the stored field the model computes at Bpk lies
  // above Hc exactly when the rule says so.
  for (const Threshold& t : kExactThresholds) {
    // The factors come no nearer to the threshold than one part in a thousand, far more than the
    // rounding of a stored real.
    for (const double factor : {0.5, 0.9, 0.999, 1.001, 1.1, 1.5, 2.0}) {
      const Stored peak_b = Store(static_cast<Extended>(t.peak_b) * factor);
      // Only inductions below Bs are compared; written as a negation, the test would pass over a
      // NaN too. The first set at factor 2 gives 0.375 against Bs = 0.75 and is compared.
      if (!(peak_b < t.candidate.Bs)) continue;
      SCOPED_TRACE(peak_b);
      EXPECT_EQ(PeakFieldAboveHc(t.candidate, peak_b),
                ModelField(t.candidate, peak_b) > t.candidate.Hc);
    }
  }
}

TEST(PeakFieldAboveHc, IsFalseOutsideTheCandidatesAFitCanGive) {
  const Stored nan = std::numeric_limits<Stored>::quiet_NaN();
  const Stored peak_b = 0.3f;
  EXPECT_FALSE(PeakFieldAboveHc({.Hc = 0, .Br = 0.1f, .Bs = 0.5f}, peak_b));
  EXPECT_FALSE(PeakFieldAboveHc({.Hc = 5, .Br = 0.5f, .Bs = 0.5f}, peak_b));  // Br = Bs
  EXPECT_FALSE(PeakFieldAboveHc({.Hc = 5, .Br = 0.6f, .Bs = 0.5f}, peak_b));
  EXPECT_FALSE(PeakFieldAboveHc({.Hc = 5, .Br = 0, .Bs = 0.5f}, peak_b));
  EXPECT_FALSE(PeakFieldAboveHc({.Hc = nan, .Br = 0.1f, .Bs = 0.5f}, peak_b));
  EXPECT_FALSE(PeakFieldAboveHc({.Hc = 5, .Br = 0.1f, .Bs = 0.5f}, nan));
  // The control: with a valid candidate the threshold is 0.05 / 0.6, about 0.083, so the same peak
  // induction passes.
  EXPECT_TRUE(PeakFieldAboveHc({.Hc = 5, .Br = 0.1f, .Bs = 0.5f}, peak_b));
}

TEST(ExactSign, KeepsWhatTheExtendedSumRoundsAway) {
  const Extended big = 18446744073709551616.0L;  // 2^64: big + 1 needs a 65-bit significand
  struct Case {
    std::vector<Extended> terms;
    // No value when a term is NaN or infinite; an empty list has the sign 0.
    std::optional<int> sign;
  };
  const Case cases[] = {
      {{}, 0},
      {{big, 1, -big}, 1},
      {{big, -1, -big}, -1},
      {{1, big, -big}, 1},
      {{big, -big}, 0},
      {{1e300L, -1e300L, -1e-300L}, -1},
      {{0.1875L, -0.1875L, 0}, 0},
      {{0.25L, 0.5L, -0.75L}, 0},
      {{1, std::numeric_limits<Extended>::quiet_NaN()}, std::nullopt},
      {{std::numeric_limits<Extended>::infinity(), -1}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExactSign(c.terms), c.sign) << c.terms.size() << " terms";
  }
  // The naive sum of the first case is 0: the test above is not one that rounding passes.
  volatile Extended naive = big;
  naive = naive + 1;
  EXPECT_EQ(naive - big, 0.0L);
}

// Here the boundary itself counts as true, unlike the strict rule for Hc. A NaN also gives true,
// because it is not below Bs.
TEST(PeakAtOrAboveBs, IsTrueFromBsUp) {
  const Candidate c{.Hc = 3, .Br = 0.1f, .Bs = 0.45f};
  EXPECT_TRUE(PeakAtOrAboveBs(c, c.Bs));
  EXPECT_TRUE(PeakAtOrAboveBs(c, Up(c.Bs)));
  EXPECT_FALSE(PeakAtOrAboveBs(c, Down(c.Bs)));
  EXPECT_TRUE(PeakAtOrAboveBs(c, 0.9f));
  EXPECT_TRUE(PeakAtOrAboveBs(c, std::numeric_limits<Stored>::quiet_NaN()));
}

// There is no tolerance: inductions one step apart already count as different.
TEST(SameInduction, OnlyForEqualStoredInductions) {
  EXPECT_TRUE(SameInduction(0.45f, 0.45f));
  EXPECT_FALSE(SameInduction(0.45f, Up(0.45f)));
}

// Areas are in square metres and lengths in metres, so the limits are 0.01 and 2. A value equal to
// its limit is still accepted.
TEST(CoreSize, AboveAHundredSquareCentimetresOrTwoMetres) {
  EXPECT_FALSE(CoreAreaTooLarge(0.01f));
  EXPECT_TRUE(CoreAreaTooLarge(Up(0.01f)));
  EXPECT_FALSE(CoreAreaTooLarge(Down(0.01f)));
  EXPECT_TRUE(CoreAreaTooLarge(52));  // 52 mm^2 typed without its unit
  EXPECT_FALSE(CorePathTooLong(2));
  EXPECT_TRUE(CorePathTooLong(Up(2)));
  EXPECT_FALSE(CorePathTooLong(Down(2)));
  EXPECT_TRUE(CorePathTooLong(57));
}

// Blanks around the number do not count as a unit, nor does the exponent's "e"; empty text counts
// as having none. A unit is recognised with or without a blank before it.
TEST(WithoutUnit, OnlyForABareNumber) {
  for (const char* text : {"52", " 5.7 ", "1e-2", "0.01", ""})
    EXPECT_TRUE(WithoutUnit(text)) << text;
  for (const char* text : {"52mm2", "52 mm2", "5.7cm", "1 m"})
    EXPECT_FALSE(WithoutUnit(text)) << text;
}

TEST(WarningTexts, NameTheValuesAndWhatIsWrong) {
  const Candidate c{.Hc = 12.2f, .Br = 0.09536236f, .Bs = 0.32822594f};
  const std::string below = LossBelowHcText(c, 0.05f, 8.634946f);
  // Only fragments are compared, leaving the rest of the wording free. The last one is the
  // threshold for this candidate: 0.32822594 * 0.09536236 / 0.4235883 is about 0.073893 T, above
  // the peak of 0.05 T.
  for (const char* part : {"Hm = 8.6349 A/m", "Hc = 12.2 A/m", "0.05 T",
                           "outside the loop the formula describes", "= 0.073893 T"}) {
    EXPECT_NE(below.find(part), std::string::npos) << part << " in " << below;
  }
  const std::string above = PeakAboveBsText(c, 0.9f);
  EXPECT_NE(above.find("0.9 T is not below the model's Bs = 0.32823 T"), std::string::npos)
      << above;
  EXPECT_NE(SameInductionText(0.45f).find("both lie at 0.45 T"), std::string::npos);
  EXPECT_NE(CoreAreaText(52, "52").find("\"52\" has no unit and so is 52 m2"), std::string::npos);
  EXPECT_NE(CoreAreaText(52, "52").find("52mm2"), std::string::npos);
  EXPECT_NE(CorePathText(57, " 57").find("Did you mean mm?"), std::string::npos);
}

// Neither the order nor the number of warnings matters, only the most severe one. Without a fit
// the verdict is kNoFit, even if the warnings are mild or there are none.
TEST(MakeVerdict, FollowsTheWorstWarning) {
  using S = Severity;
  struct Case {
    bool fitted;
    std::vector<Severity> warnings;
    Verdict verdict;
  };
  const Case cases[] = {
      {true, {}, Verdict::kGood},
      {true, {S::kCheck}, Verdict::kCheck},
      {true, {S::kCheck, S::kCheck}, Verdict::kCheck},
      {true, {S::kInvalid}, Verdict::kInvalid},
      {true, {S::kCheck, S::kInvalid, S::kCheck}, Verdict::kInvalid},
      {true, {S::kNoResult}, Verdict::kNoFit},
      {false, {}, Verdict::kNoFit},
      {false, {S::kCheck}, Verdict::kNoFit},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeVerdict(c.fitted, c.warnings), c.verdict) << c.fitted << " " << c.warnings.size();
  }
  EXPECT_TRUE(Usable(Verdict::kGood));
  EXPECT_TRUE(Usable(Verdict::kCheck));
  EXPECT_FALSE(Usable(Verdict::kInvalid));
  EXPECT_FALSE(Usable(Verdict::kNoFit));
  EXPECT_EQ(VerdictName(Verdict::kNoFit), "no_fit");
  EXPECT_EQ(VerdictName(Verdict::kInvalid), "invalid");
}

TEST(BrokenRule, NamesTheValueAndWhatItMustBe) {
  using R = ValueRule;
  struct Case {
    ValueRule rule;
    Stored value;
    const char* text;
    std::optional<std::string> reason;  // after "the value "
  };
  const Stored nan = std::numeric_limits<Stored>::quiet_NaN();
  // The entered text matters as well as the value: a stored 0 typed as "0.000 kHz" is called zero,
  // but typed as "1e-50" it is said to round to zero. Negative zero counts as zero, so kPositive
  // refuses it as zero and kNotNegative accepts it. The induction limit of 3 is itself allowed.
  const Case cases[] = {
      {R::kPositive, 100, "100", std::nullopt},
      {R::kPositive, 1e-45f, "1e-45", std::nullopt},
      {R::kPositive, 0, "0", "\"0\" is zero: it must be above zero"},
      {R::kPositive, -0.0f, "-0", "\"-0\" is zero: it must be above zero"},
      {R::kPositive, 0, "0.000 kHz", "\"0.000 kHz\" is zero: it must be above zero"},
      {R::kPositive, 0, "1e-50",
       "\"1e-50\" rounds to zero in single precision: it must be above zero"},
      {R::kPositive, 0, "0.5e-60 T",
       "\"0.5e-60 T\" rounds to zero in single precision: it must be above zero"},
      {R::kPositive, -100000, "-100000", "\"-100000\" is negative: it must be above zero"},
      {R::kPositive, nan, "", "\"nan\" is not a number"},
      {R::kInduction, 3, "3", std::nullopt},
      {R::kInduction, Up(3), "3.0000002",
       "\"3.0000002\" is above 3 T: no magnetic material saturates above about 2.5 T: were "
       "induction and field swapped?"},
      {R::kInduction, 20, "20 kG",
       "\"20 kG\" (20 T) is above 3 T: no magnetic material saturates above about 2.5 T: were "
       "induction and field swapped?"},
      {R::kInduction, -0.3f, "-0.3", "\"-0.3\" is negative: it must be above zero"},
      {R::kNotNegative, 0, "0", std::nullopt},
      {R::kNotNegative, -0.0f, "-0", std::nullopt},
      {R::kNotNegative, -0.5f, "-0.5mm", "\"-0.5mm\" is negative: it must be zero or above"},
      {R::kTurns, 1, "1", std::nullopt},
      {R::kTurns, 20, "20", std::nullopt},
      {R::kTurns, 0, "0", "\"0\" is zero: the number of turns is a whole number, at least 1"},
      {R::kTurns, -3, "-3",
       "\"-3\" is negative: the number of turns is a whole number, at least 1"},
      {R::kTurns, 2.5f, "2.5",
       "\"2.5\" is not a whole number: the number of turns is a whole number, at least 1"},
      {R::kTurns, 0.5f, "0.5",
       "\"0.5\" is not a whole number: the number of turns is a whole number, at least 1"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> reason = BrokenRule(c.rule, "the value", c.value, c.text);
    // An empty reason means that the value keeps the rule, and BrokenRule must then return nothing
    // rather than an empty string.
    if (!c.reason) {
      EXPECT_EQ(reason, std::nullopt) << c.text;
    } else {
      EXPECT_EQ(reason, "the value " + *c.reason) << c.text;
    }
  }
}

}  // namespace
}  // namespace corefit
