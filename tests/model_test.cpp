#include "model/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "search/search.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using LongReal = long double;

constexpr Stored kInf = std::numeric_limits<Stored>::infinity();

// ---------------------------------------------------------------------------------------------
// Reference values of the model, worked out by hand to six significant digits.
//
// A reference value gives six significant digits of the stored result. The stored value then lies
// within half a unit of the sixth digit of the printed one: 5e-7 relative for a leading 9, 5e-6
// for a leading 1. The tolerance is exactly that half unit (with a hair of slack for ties such
// as 364502.5 printed as 364502), so a result one digit off in the sixth place fails.

LongReal HalfUnitOfSixthDigit(LongReal printed) {
  const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(printed))));
  return 0.5L * std::pow(10.0L, exponent - 5) * (1 + 1e-6L);
}

struct Expect {
  enum Kind { kUnstated, kDigits, kExact, kNotANumber } kind = kUnstated;
  LongReal value = 0;
};
Expect Digits(LongReal v) {
  return {Expect::kDigits, v};
}
Expect Exactly(LongReal v) {
  return {Expect::kExact, v};
}
Expect NotANumber() {
  return {Expect::kNotANumber, 0};
}

void Check(Stored actual, const Expect& e, const std::string& what) {
  switch (e.kind) {
    case Expect::kUnstated:
      break;
    case Expect::kDigits:
      EXPECT_NEAR(actual, e.value, HalfUnitOfSixthDigit(e.value)) << what;
      break;
    case Expect::kExact:
      EXPECT_EQ(actual, static_cast<Stored>(e.value)) << what;
      break;
    case Expect::kNotANumber:
      EXPECT_TRUE(std::isnan(actual)) << what << " = " << actual;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// The mean magnetisation curve of the model, in long double, straight from the branch
// definitions: a = Hc * (Bs / Br - 1), rising branch Jup(H) = Bs * (H - Hc) / (|H - Hc| + a),
// falling branch Jdown(H) = Bs * (H + Hc) / (|H + Hc| + a), mean M = (Jup + Jdown) / 2.

struct Branches {
  LongReal Hc, Br, Bs, a;
  explicit Branches(const Candidate& c) : Hc(c.Hc), Br(c.Br), Bs(c.Bs), a(Hc * (Bs / Br - 1)) {}

  LongReal Up(LongReal H) const { return Bs * (H - Hc) / (std::fabs(H - Hc) + a); }
  LongReal Down(LongReal H) const { return Bs * (H + Hc) / (std::fabs(H + Hc) + a); }
  LongReal Mean(LongReal H) const { return (Up(H) + Down(H)) / 2; }

  LongReal UpSlope(LongReal H) const {
    const LongReal d = std::fabs(H - Hc) + a;
    return Bs * a / (d * d);
  }
  LongReal DownSlope(LongReal H) const {
    const LongReal d = std::fabs(H + Hc) + a;
    return Bs * a / (d * d);
  }
  LongReal MeanSlope(LongReal H) const { return (UpSlope(H) + DownSlope(H)) / 2; }

  // Bs * Br / (Bs + Br), the mean curve's value at H = Hc.
  LongReal MeanAtHc() const { return Bs * Br / (Bs + Br); }

  // The outer expression solves (Bs - B) H^2 + a (Bs - 2B) H - (Hc^2 (Bs - B) + B a^2) = 0, the
  // inner one B H^2 + Bs a H - B (Hc + a)^2 = 0; both are the root (-q + sqrt(q^2 - 4pr)) / 2p.
  LongReal OuterRoot(LongReal B) const {
    return Root(Bs - B, a * (Bs - 2 * B), -(Hc * Hc * (Bs - B) + B * a * a));
  }
  LongReal InnerRoot(LongReal B) const { return Root(B, Bs * a, -B * (Hc + a) * (Hc + a)); }
  static LongReal Root(LongReal p, LongReal q, LongReal r) {
    return (-q + std::sqrt(q * q - 4 * p * r)) / (2 * p);
  }
};

// ---------------------------------------------------------------------------------------------
// Model field: reference values, with which of the two expressions is stored.

enum class Taken { kOuter, kInner };

struct FieldRow {
  Candidate c;
  Stored B;
  Expect field;
  Taken taken;
  // The outer expression's value where the reference gives it although it was replaced.
  LongReal rejected_outer = std::numeric_limits<LongReal>::quiet_NaN();
};

TEST(ModelField, ReferenceValues) {
  const LongReal minus_inf = -std::numeric_limits<LongReal>::infinity();
  const FieldRow rows[] = {
      {{.Hc = 15, .Br = 0.2f, .Bs = 0.5f}, 0.45f, Digits(203.496), Taken::kOuter},
      // B below Bs * Br / (Bs + Br) = 0.2222: the outer value lies below Hc and is replaced.
      {{.Hc = 30, .Br = 0.4f, .Bs = 0.5f}, 0.2f, Digits(29.2791), Taken::kInner, 29.3941},
      {{.Hc = 15, .Br = 0.2f, .Bs = 0.5f}, 0.1f, Digits(11.3541), Taken::kInner, 12.1235},
      // B = Bs: the outer divisor is zero, the outer value -inf, and the inner one is finite.
      {{.Hc = 1, .Br = 0.05f, .Bs = 0.45f}, 0.45f, Digits(5.84886), Taken::kInner, minus_inf},
      // B above Bs: no field reaches it; the outer value is negative and replaced.
      {{.Hc = 15, .Br = 0.2f, .Bs = 0.5f}, 0.55f, Digits(28.6423), Taken::kInner, -248.496},
      // Br = Bs: the outer value is Hc itself, and equality keeps it.
      {{.Hc = 20, .Br = 0.45f, .Bs = 0.45f}, 0.3f, Exactly(20), Taken::kOuter},
      {{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f}, 0.45f, Digits(190.100), Taken::kOuter},
      {{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f}, 0.3f, Digits(16.8678), Taken::kOuter},
      {{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f}, 0.2f, Digits(7.50371), Taken::kOuter},
  };
  for (const FieldRow& row : rows) {
    const Candidate& c = row.c;
    const std::string what = "Hc=" + std::to_string(c.Hc) + " Br=" + std::to_string(c.Br) +
                             " Bs=" + std::to_string(c.Bs) + " B=" + std::to_string(row.B);
    const Stored field = ModelField(c, row.B);
    Check(field, row.field, what);
    if (c.Br == c.Bs) continue;  // both quadratics degenerate to H = Hc

    // Which expression was stored: the stored field is the root of that expression's
    // quadratic. The roots are exact, the printed digits are of a stored real, so they agree
    // to the half unit of the sixth digit plus the store's half unit in the last place.
    const Branches m(c);
    const LongReal stored_root =
        row.taken == Taken::kOuter ? m.OuterRoot(row.B) : m.InnerRoot(row.B);
    EXPECT_NEAR(stored_root, row.field.value,
                HalfUnitOfSixthDigit(row.field.value) + std::ldexp(std::fabs(stored_root), -24))
        << what;
    if (std::isfinite(row.rejected_outer)) {
      // The replaced value is what the outer expression gives, and the stored field differs
      // from it, so a field that kept the outer value would fail above.
      EXPECT_NEAR(
          m.OuterRoot(row.B), row.rejected_outer,
          HalfUnitOfSixthDigit(row.rejected_outer) + std::ldexp(std::fabs(row.rejected_outer), -24))
          << what;
      EXPECT_GT(std::fabs(field - row.rejected_outer), HalfUnitOfSixthDigit(row.rejected_outer))
          << what;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Model loss: reference values. The peak field is the model field at the stated peak
// induction, as the candidate evaluation passes it on.

struct LossRow {
  Candidate candidate;
  Stored peak_b, frequency;
  Expect peak_field, a, b, c, d, loss;
};

TEST(ModelLoss, ReferenceValues) {
  const LossRow rows[] = {
      {{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f},
       0.2f,
       100000,
       Digits(7.50371),
       Digits(-8.48944),
       Digits(-9.72358),
       Digits(-1.14004),
       Digits(1.86145),
       Digits(102545)},
      {{.Hc = 15, .Br = 0.2f, .Bs = 0.5f},
       0.2f,
       100000,
       Digits(20.2617),
       Digits(-28.0028),
       Digits(-34.7603),
       Digits(-1.92012),
       Digits(6.18457),
       Digits(498605)},
      // Peak field below Hc: the same expressions, a negative loss.
      {{.Hc = 5, .Br = 0.3f, .Bs = 0.5f},
       0.1f,
       100000,
       Digits(3.45178),
       Digits(0.114495),
       Digits(-1.73991),
       Digits(1.49686),
       Digits(1.23773),
       Digits(-176037)},
      // Peak field below Hc with k * Hc + Hm - Hc = -0.64: the logarithm of LossTermB fails.
      {{.Hc = 30, .Br = 0.45f, .Bs = 0.5f},
       0.1f,
       100000,
       Digits(26.0259),
       {},
       NotANumber(),
       {},
       {},
       NotANumber()},
      // Br = Bs: k = 0, Hm = Hc, LossTermB and LossTermC are 0 / 0.
      {{.Hc = 20, .Br = 0.45f, .Bs = 0.45f},
       0.2f,
       100000,
       Exactly(20),
       Digits(18),
       NotANumber(),
       NotANumber(),
       Digits(9),
       NotANumber()},
  };
  for (const LossRow& row : rows) {
    const Candidate& c = row.candidate;
    const std::string what = "Hc=" + std::to_string(c.Hc) + " Br=" + std::to_string(c.Br) +
                             " Bs=" + std::to_string(c.Bs);
    const Stored peak_field = ModelField(c, row.peak_b);
    Check(peak_field, row.peak_field, what + " Hm");
    const CoreLoss loss = ModelLoss(c, peak_field, row.frequency);
    Check(loss.LossTermA, row.a, what + " LossTermA");
    Check(loss.LossTermB, row.b, what + " LossTermB");
    Check(loss.LossTermC, row.c, what + " LossTermC");
    Check(loss.LossTermD, row.d, what + " LossTermD");
    Check(loss.LossModel, row.loss, what + " LossModel");
  }
}

// ---------------------------------------------------------------------------------------------
// Candidate evaluation: reference values. These data are the stored reals nearest the
// decimals themselves, PointB(1) = 0.45 and PointB(2) = 0.3 taken as the polarisations (not
// the entered inductions converted by B - Mu0 * H): the candidate with Bs = 0.45 meets the zero
// divisor at point 1 only with PointB(1) = 0.45 exactly.

EnteredData ReferenceData(Stored frequency) {
  EnteredData data;
  data.PointB(1) = 0.45f;
  data.PointB(2) = 0.3f;
  data.PointB(3) = 0.2f;
  data.PointH(1) = 200;
  data.PointH(2) = 20;
  data.LossMeasured = 100000;
  data.Frequency = frequency;
  return data;
}

struct EvaluationRow {
  Candidate c;
  Stored frequency;
  Expect h4, h5, h6, deviation1, deviation2, loss, loss_deviation, fit_error;
  bool accepted;  // by the coarse scan's test 1 > FitError
};

TEST(EvaluateCandidate, ReferenceValues) {
  const EvaluationRow rows[] = {
      {{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f},
       100000,
       Digits(190.100),
       Digits(16.8678),
       Digits(7.50371),
       Digits(0.0494993),
       Digits(0.156609),
       Digits(102545),
       Digits(-0.0254536),
       Digits(0.166206),
       true},
      {{.Hc = 10, .Br = 0.25f, .Bs = 0.48f},
       100000,
       Digits(138.676),
       Digits(18.8929),
       Digits(11.4209),
       Digits(0.306619),
       Digits(0.0553526),
       Digits(364502),
       Digits(-2.64503),
       Digits(2.66331),
       false},
      // The first candidate of the coarse scan: Bs = PointB(1), point 1 takes the inner value.
      {{.Hc = 1, .Br = 0.05f, .Bs = 0.45f},
       100000,
       Digits(5.84886),
       Digits(16.0416),
       Digits(6.46911),
       Digits(0.970756),
       Digits(0.197920),
       Digits(35608.9),
       Digits(0.643911),
       Digits(1.18159),
       false},
      // Br = Bs: the fields below Bs are Hc exactly. At B = Br = Bs the outer divisor is 0 and
      // the expanded P cancels to a residue of its roundings, here a positive one: the outer
      // value is -inf, and the inner one gives Hc.
      {{.Hc = 20, .Br = 0.45f, .Bs = 0.45f},
       100000,
       Exactly(20),
       Exactly(20),
       Exactly(20),
       {},
       {},
       NotANumber(),
       NotANumber(),
       NotANumber(),
       false},
      // Frequency 0: no loss, a loss deviation of exactly 1.
      {{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f},
       0,
       Digits(190.100),
       Digits(16.8678),
       Digits(7.50371),
       Digits(0.0494993),
       Digits(0.156609),
       Exactly(0),
       Exactly(1),
       Digits(1.01340),
       false},
  };
  for (const EvaluationRow& row : rows) {
    const Candidate& c = row.c;
    const std::string what = "Hc=" + std::to_string(c.Hc) + " Br=" + std::to_string(c.Br) +
                             " Bs=" + std::to_string(c.Bs) +
                             " Frequency=" + std::to_string(row.frequency);
    const Evaluation e = EvaluateCandidate(ReferenceData(row.frequency), c);
    Check(e.PointH(4), row.h4, what + " PointH(4)");
    Check(e.PointH(5), row.h5, what + " PointH(5)");
    Check(e.PointH(6), row.h6, what + " PointH(6)");
    Check(e.PointDeviation(1), row.deviation1, what + " PointDeviation(1)");
    Check(e.PointDeviation(2), row.deviation2, what + " PointDeviation(2)");
    Check(e.Loss.LossModel, row.loss, what + " LossModel");
    Check(e.LossDeviation, row.loss_deviation, what + " LossDeviation");
    Check(e.FitError, row.fit_error, what + " FitError");
    EXPECT_EQ(Gt(1, e.FitError), row.accepted) << what;
  }
}

TEST(EvaluateCandidate, LeavesTheLossTermsOfThePeakField) {
  // The loss terms are those of the reference candidate at the peak field PointH(6) = 7.50371,
  // the model field at PointB(3); the curve points do not enter them, the peak induction does.
  const Candidate c{.Hc = 3, .Br = 0.113375f, .Bs = 0.4725f};
  const EnteredData data = ReferenceData(100000);
  const Evaluation e = EvaluateCandidate(data, c);
  Check(e.PointH(6), Digits(7.50371), "PointH(6)");
  Check(e.Loss.LossTermA, Digits(-8.48944), "LossTermA");
  Check(e.Loss.LossTermB, Digits(-9.72358), "LossTermB");
  Check(e.Loss.LossTermC, Digits(-1.14004), "LossTermC");
  Check(e.Loss.LossTermD, Digits(1.86145), "LossTermD");
  Check(e.Loss.LossModel, Digits(102545), "LossModel");

  const auto same_loss = [](const CoreLoss& a, const CoreLoss& b) {
    return testing::Bits(a.LossTermA) == testing::Bits(b.LossTermA) &&
           testing::Bits(a.LossTermB) == testing::Bits(b.LossTermB) &&
           testing::Bits(a.LossTermC) == testing::Bits(b.LossTermC) &&
           testing::Bits(a.LossTermD) == testing::Bits(b.LossTermD) &&
           testing::Bits(a.LossModel) == testing::Bits(b.LossModel);
  };
  EnteredData other_curve = data;
  other_curve.PointB(1) = 0.6f;
  other_curve.PointB(2) = 0.25f;
  other_curve.PointH(1) = 500;
  other_curve.PointH(2) = 40;
  other_curve.LossMeasured = 1;
  const Evaluation moved = EvaluateCandidate(other_curve, c);
  EXPECT_NE(moved.PointH(4), e.PointH(4));
  EXPECT_NE(moved.PointH(5), e.PointH(5));
  EXPECT_TRUE(same_loss(moved.Loss, e.Loss)) << "the curve points changed the loss";

  EnteredData other_peak = data;
  other_peak.PointB(3) = 0.3f;  // the knee polarisation: the peak field becomes PointH(5)
  const Evaluation at_knee = EvaluateCandidate(other_peak, c);
  EXPECT_EQ(at_knee.PointH(6), e.PointH(5));
  EXPECT_FALSE(same_loss(at_knee.Loss, e.Loss)) << "the peak induction left the loss unchanged";
}

// ---------------------------------------------------------------------------------------------
// Infinities and not-a-number values, by class, over every candidate of the coarse grid for the
// ferrite datasheet entered as the dialogue enters it (PointB(1) and PointB(2) converted to
// polarisations), with one datum changed per row.

// A quantity of the evaluation, by name.
struct Quantity {
  const char* name;
  Stored (*get)(const Evaluation&);
};

constexpr Quantity kPointH4{"PointH(4)", [](const Evaluation& e) { return e.PointH(4); }};
constexpr Quantity kPointH5{"PointH(5)", [](const Evaluation& e) { return e.PointH(5); }};
constexpr Quantity kPointH6{"PointH(6)", [](const Evaluation& e) { return e.PointH(6); }};
constexpr Quantity kDeviation1{"PointDeviation(1)",
                               [](const Evaluation& e) { return e.PointDeviation(1); }};
constexpr Quantity kLossTermB{"LossTermB", [](const Evaluation& e) { return e.Loss.LossTermB; }};
constexpr Quantity kLossModel{"LossModel", [](const Evaluation& e) { return e.Loss.LossModel; }};
constexpr Quantity kLossDeviation{"LossDeviation",
                                  [](const Evaluation& e) { return e.LossDeviation; }};
constexpr Quantity kFitError{"FitError", [](const Evaluation& e) { return e.FitError; }};

enum class Class {
  kFinitePositive,
  kFinite,
  kNotANumber,
  kPlusInf,
  kMinusInf,
  kZero,
  kOne,
  kAtLeastOne,
  kEqualsHc,
};

bool Is(Class k, Stored x, const Candidate& c) {
  switch (k) {
    case Class::kFinitePositive:
      return std::isfinite(x) && x > 0;
    case Class::kFinite:
      return std::isfinite(x);
    case Class::kNotANumber:
      return std::isnan(x);
    case Class::kPlusInf:
      return x == kInf;
    case Class::kMinusInf:
      return x == -kInf;
    case Class::kZero:
      return x == 0;
    case Class::kOne:
      return x == 1;
    case Class::kAtLeastOne:
      return x >= 1;
    case Class::kEqualsHc:
      return x == c.Hc;
  }
  return false;
}

// k * Hc + Hm - Hc, the argument of LossTermB's logarithm, in the evaluation's own order.
LongReal LogArgumentB(const Candidate& c, Stored peak_field) {
  const Extended k = static_cast<Extended>(c.Bs) / c.Br - 1;
  return (k * c.Hc) + (static_cast<Extended>(peak_field) - c.Hc);
}

bool AllTermsFinite(const Evaluation& e) {
  return std::isfinite(e.Loss.LossTermA) && std::isfinite(e.Loss.LossTermB) &&
         std::isfinite(e.Loss.LossTermC) && std::isfinite(e.Loss.LossTermD);
}

struct ClassRow {
  const char* name;
  std::function<void(EnteredData&)> change;
  std::function<bool(const EnteredData&, const Candidate&, const Evaluation&)> applies;
  std::vector<std::pair<Quantity, Class>> expected;
  bool never_accepted = true;  // the coarse scan's test 1 > FitError fails for every candidate
};

TEST(EvaluateCandidate, SpecialValuesByClass) {
  using K = Class;
  auto same = [](EnteredData&) {};
  const ClassRow rows[] = {
      {"Bs equal to the saturation polarisation: zero outer divisor, inner value kept",
       same,
       [](const EnteredData& d, const Candidate& c, const Evaluation&) {
         return c.Bs == d.PointB(1) && c.Br < c.Bs;
       },
       {{kPointH4, K::kFinitePositive}},
       false},
      {"Br equal to Bs: fields Hc below Bs, loss not a number",
       same,
       [](const EnteredData&, const Candidate& c, const Evaluation&) { return c.Br == c.Bs; },
       {{kPointH5, K::kEqualsHc},
        {kPointH6, K::kEqualsHc},
        {kLossTermB, K::kNotANumber},
        {kLossModel, K::kNotANumber},
        {kFitError, K::kNotANumber}}},
      {"Br equal to Bs equal to the saturation polarisation",
       same,
       [](const EnteredData& d, const Candidate& c, const Evaluation&) {
         return c.Br == c.Bs && c.Bs == d.PointB(1);
       },
       // The outer divisor is 0 and the expanded P cancels to a negative residue of its
       // roundings at this Bs: the square root, and with it the field, is not a number.
       {{kPointH4, K::kNotANumber}}},
      // Below Bs, Br = Bs gives the field Hc, B = 0 included: the outer value is Hc as stored,
      // equality keeps it, and the inner one would be 0 / 0 there.
      {"peak induction 0, Br equal to Bs",
       [](EnteredData& d) { d.PointB(3) = 0; },
       [](const EnteredData&, const Candidate& c, const Evaluation&) { return c.Br == c.Bs; },
       {{kPointH6, K::kEqualsHc}, {kLossModel, K::kNotANumber}}},
      {"peak induction 0",
       [](EnteredData& d) { d.PointB(3) = 0; },
       [](const EnteredData&, const Candidate& c, const Evaluation&) { return c.Br < c.Bs; },
       {{kPointH6, K::kNotANumber}, {kLossModel, K::kNotANumber}, {kFitError, K::kNotANumber}}},
      {"knee polarisation 0",
       [](EnteredData& d) { d.PointB(2) = 0; },
       [](const EnteredData&, const Candidate& c, const Evaluation&) { return c.Br < c.Bs; },
       {{kPointH5, K::kNotANumber}, {kFitError, K::kNotANumber}}},
      {"peak field below Hc, logarithm argument of LossTermB not positive",
       [](EnteredData& d) { d.PointB(3) = 0.1f; },
       [](const EnteredData&, const Candidate& c, const Evaluation& e) {
         return Lt(e.PointH(6), c.Hc) && !Gt(LogArgumentB(c, e.PointH(6)), 0);
       },
       {{kLossTermB, K::kNotANumber}, {kLossModel, K::kNotANumber}, {kFitError, K::kNotANumber}}},
      {"peak field below Hc, logarithm argument of LossTermB positive: a finite loss",
       [](EnteredData& d) { d.PointB(3) = 0.1f; },
       [](const EnteredData&, const Candidate& c, const Evaluation& e) {
         return Lt(e.PointH(6), c.Hc) && Gt(LogArgumentB(c, e.PointH(6)), 0);
       },
       {{kLossModel, K::kFinite}},
       false},
      {"measured loss 0, positive model loss",
       [](EnteredData& d) { d.LossMeasured = 0; },
       [](const EnteredData&, const Candidate&, const Evaluation& e) {
         return std::isfinite(e.Loss.LossModel) && e.Loss.LossModel > 0;
       },
       {{kLossDeviation, K::kMinusInf}, {kFitError, K::kPlusInf}}},
      {"measured loss 0, negative model loss",
       [](EnteredData& d) {
         d.LossMeasured = 0;
         d.PointB(3) = 0.1f;
       },
       [](const EnteredData&, const Candidate&, const Evaluation& e) {
         return std::isfinite(e.Loss.LossModel) && e.Loss.LossModel < 0;
       },
       {{kLossDeviation, K::kPlusInf}, {kFitError, K::kPlusInf}}},
      {"frequency 0",
       [](EnteredData& d) { d.Frequency = 0; },
       [](const EnteredData&, const Candidate&, const Evaluation& e) { return AllTermsFinite(e); },
       {{kLossModel, K::kZero}, {kLossDeviation, K::kOne}, {kFitError, K::kAtLeastOne}}},
      {"saturation field 0, positive model field",
       [](EnteredData& d) { d.PointH(1) = 0; },
       [](const EnteredData&, const Candidate&, const Evaluation& e) { return e.PointH(4) > 0; },
       {{kDeviation1, K::kMinusInf}}},
      {"saturation field 0, loss a number",
       [](EnteredData& d) { d.PointH(1) = 0; },
       [](const EnteredData&, const Candidate&, const Evaluation& e) {
         return e.PointH(4) > 0 && !std::isnan(e.Loss.LossModel);
       },
       {{kFitError, K::kPlusInf}}},
  };

  const EnteredData ferrite = testing::Enter(testing::kFerrite);
  const std::vector<Candidate> grid = CoarseGrid(ferrite);
  for (const ClassRow& row : rows) {
    SCOPED_TRACE(row.name);
    EnteredData data = ferrite;
    row.change(data);
    bool met = false;  // a row that no candidate meets would check nothing
    for (const Candidate& c : grid) {
      const Evaluation e = EvaluateCandidate(data, c);
      if (!row.applies(data, c, e)) continue;
      met = true;
      for (const auto& [quantity, expected] : row.expected) {
        const Stored value = quantity.get(e);
        ASSERT_TRUE(Is(expected, value, c)) << quantity.name << " = " << value << " for Hc=" << c.Hc
                                            << " Br=" << c.Br << " Bs=" << c.Bs;
      }
      if (row.never_accepted) {
        ASSERT_FALSE(Gt(1, e.FitError)) << "Hc=" << c.Hc << " Br=" << c.Br << " Bs=" << c.Bs;
      }
    }
    EXPECT_TRUE(met) << "no candidate of the grid meets this row";
  }
}

// ---------------------------------------------------------------------------------------------
// The stored field solves M(H) = B.
//
// If the stored field is H = H*(1 + e) for the exact solution H*, then to first order
// |M(H) - B| = |M'(H)| * |H| * |e|. Rounding to the nearest stored real gives |e| <= 2^-24 (half
// a unit in the last place, relative to the value); the worst sample comes within 1 % of
// that bound, so the store alone needs all of it. The steps before the store, in extended
// precision, add a relative error that cancellation can amplify:
// - in the expanded P, terms adding up to at most 20 Bs^4 sum to P >= 0.0009 Bs^4 whenever
//   Bs - B >= 0.015 Bs, as in the samples below: fewer than 16 of the 64 bits are lost;
// - the inner numerator (Br - Bs) + sqrt(Q), about 2 B^2 / (Bs - Br), loses a factor
//   (Bs - Br)^2 / 2 B^2 <= 200 (Bs / Br)^2 < 2^19 when B >= 0.05 * Bs * Br / (Bs + Br).
// So the extended steps stay below 2^-44; the tolerance allows 2^-40 for them on top of the
// store's 2^-24. M itself is evaluated in long double with an absolute error of a few
// 2^-64 * Bs, allowed for by 2^-58 * Bs.

struct FieldSample {
  Candidate c;
  Stored B;
};

// Random candidates with Hc in 1..100, Bs in 0.1..2 and Br in 0.05..Bs (Br < Bs), each with a
// polarisation that `range` picks from the candidate's mean curve and a uniform number in 0..1.
template <class Range>
std::vector<FieldSample> Samples(std::uint64_t seed, int count, Range range) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::vector<FieldSample> samples;
  while (static_cast<int>(samples.size()) < count) {
    Candidate c;
    c.Hc = Store(1 + 99 * unit(rng));
    c.Bs = Store(0.1 + 1.9 * unit(rng));
    c.Br = Store(0.05 + (c.Bs - 0.05) * unit(rng));
    if (!(c.Br < c.Bs)) continue;
    samples.push_back({.c = c, .B = Store(range(Branches(c), unit(rng)))});
  }
  return samples;
}

void ExpectSolvesMeanCurve(const FieldSample& s, Stored field) {
  const Branches m(s.c);
  const LongReal H = field;
  const LongReal tolerance =
      std::fabs(m.MeanSlope(H)) * std::fabs(H) * (std::ldexp(1.0L, -24) + std::ldexp(1.0L, -40)) +
      std::ldexp(m.Bs, -58);
  ASSERT_NEAR(m.Mean(H), s.B, tolerance)
      << "Hc=" << s.c.Hc << " Br=" << s.c.Br << " Bs=" << s.c.Bs << " B=" << s.B << " H=" << field;
}

TEST(ModelField, AboveTheMeanAtHcSolvesTheMeanCurveAtOrAboveHc) {
  // B from 2 % to 97 % of the way from Bs * Br / (Bs + Br) to Bs: the outer expression's range.
  const auto samples = Samples(0x5eed0001, 100000, [](const Branches& m, double u) {
    return m.MeanAtHc() + (m.Bs - m.MeanAtHc()) * (0.02 + 0.95 * u);
  });
  for (const FieldSample& s : samples) {
    const Stored field = ModelField(s.c, s.B);
    ASSERT_FALSE(Lt(field, s.c.Hc)) << "H=" << field << " below Hc=" << s.c.Hc;
    ExpectSolvesMeanCurve(s, field);
  }
}

TEST(ModelField, BelowTheMeanAtHcSolvesTheMeanCurveBetweenZeroAndHcAndIsOdd) {
  // B from 5 % to 95 % of Bs * Br / (Bs + Br): the inner expression's range.
  const auto samples = Samples(0x5eed0002, 100000, [](const Branches& m, double u) {
    return m.MeanAtHc() * (0.05 + 0.90 * u);
  });
  for (const FieldSample& s : samples) {
    const Stored field = ModelField(s.c, s.B);
    ASSERT_TRUE(Gt(field, 0) && !Gt(field, s.c.Hc)) << "H=" << field << " Hc=" << s.c.Hc;
    ExpectSolvesMeanCurve(s, field);
    // The mean curve is odd, and a negative B always takes the inner expression, whose value
    // changes sign with B and nothing else.
    ASSERT_EQ(ModelField(s.c, -s.B), -field) << "B=" << s.B;
  }
}

TEST(ModelField, BrEqualToBsGivesHcAtEveryPolarisationBelowBs) {
  // With Br = Bs the outer value is Hc up to the extended rounding, on either side of it; as
  // stored it is Hc, so it is kept. At B = 0 the inner value would be 0 / 0, so this also shows
  // that the comparison is made with the stored outer value and that equality keeps it.
  std::mt19937_64 rng(0x5eed0005);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int n = 0; n < 100000; ++n) {
    Candidate c;
    c.Hc = Store(1 + 99 * unit(rng));
    c.Bs = Store(0.1 + 1.9 * unit(rng));
    c.Br = c.Bs;
    const Stored B = n % 2 == 0 ? 0.0f : Store(c.Bs * 0.97 * unit(rng));
    ASSERT_EQ(ModelField(c, B), c.Hc) << "Hc=" << c.Hc << " Bs=" << c.Bs << " B=" << B;
  }
}

// ---------------------------------------------------------------------------------------------
// The loss is the energy taken along both branches: for Hm > Hc, LossModel / Frequency is twice
// the integral of H dJup from -Hm to +Hm, computed here by Gauss-Legendre quadrature of
// H * Jup'(H) in long double.

// Nodes and weights of n-point Gauss-Legendre quadrature on [-1, 1], by Newton's method on the
// Legendre polynomial.
struct GaussLegendre {
  std::vector<LongReal> node, weight;
  explicit GaussLegendre(int n) {
    const LongReal pi = 3.141592653589793238462643383279502884L;
    for (int i = 1; i <= n; ++i) {
      LongReal x = std::cos(pi * (i - 0.25L) / (n + 0.5L));
      LongReal slope = 0;
      for (int iteration = 0; iteration < 100; ++iteration) {
        LongReal p0 = 1, p1 = x;
        for (int k = 2; k <= n; ++k) {
          const LongReal p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        slope = n * (x * p1 - p0) / (x * x - 1);
        const LongReal step = p1 / slope;
        x -= step;
        if (std::fabs(step) < 1e-19L) break;
      }
      node.push_back(x);
      weight.push_back(2 / ((1 - x * x) * slope * slope));
    }
  }
  template <class F>
  LongReal Integrate(F f, LongReal lo, LongReal hi) const {
    const LongReal mid = (lo + hi) / 2, half = (hi - lo) / 2;
    LongReal sum = 0;
    for (std::size_t i = 0; i < node.size(); ++i) sum += weight[i] * f(mid + half * node[i]);
    return sum * half;
  }
};

// The integral of f over the interval of length `length` on the side `side` (+1 or -1) of
// `kink`. f has a kink at `kink` and varies on the scale `scale` next to it, so the panels
// grow geometrically away from it.
template <class F>
LongReal IntegrateAwayFrom(const GaussLegendre& rule, F f, LongReal kink, int side, LongReal length,
                           LongReal scale, int panels) {
  const LongReal growth = std::pow(1 + length / scale, 1.0L / panels);
  LongReal sum = 0, near = 0, factor = 1;
  for (int j = 1; j <= panels; ++j) {
    factor *= growth;
    const LongReal far = j == panels ? length : scale * (factor - 1);
    const LongReal x0 = kink + side * near, x1 = kink + side * far;
    sum += rule.Integrate(f, std::min(x0, x1), std::max(x0, x1));
    near = far;
  }
  return sum;
}

TEST(ModelLoss, IsTwiceTheEnergyAlongTheRisingBranch) {
  // 16 points on 64 geometric panels per side bring the quadrature to about 1e-17 of
  // Bs * (Hm + Hc), far below the tolerance.
  const GaussLegendre rule(16);
  std::mt19937_64 rng(0x5eed0003);
  std::uniform_real_distribution<double> unit(0, 1);
  const auto samples = Samples(0x5eed0004, 2000, [](const Branches& m, double u) {
    return m.MeanAtHc() + (m.Bs - m.MeanAtHc()) * (0.02 + 0.95 * u);
  });
  for (const FieldSample& s : samples) {
    const Branches m(s.c);
    const Stored peak_field = ModelField(s.c, s.B);
    ASSERT_TRUE(Gt(peak_field, s.c.Hc));
    const Stored frequency = Store(1 + 1e6 * unit(rng));
    const CoreLoss loss = ModelLoss(s.c, peak_field, frequency);
    const LongReal Hm = peak_field;
    const std::string what = "Hc=" + std::to_string(s.c.Hc) + " Br=" + std::to_string(s.c.Br) +
                             " Bs=" + std::to_string(s.c.Bs) + " Hm=" + std::to_string(Hm);

    const auto h_dj = [&](LongReal H) { return H * m.UpSlope(H); };
    const LongReal energy = 2 * (IntegrateAwayFrom(rule, h_dj, m.Hc, -1, Hm + m.Hc, m.a, 64) +
                                 IntegrateAwayFrom(rule, h_dj, m.Hc, +1, Hm - m.Hc, m.a, 64));

    // Each of the four terms is stored (relative error 2^-24 each) and enters the loss
    // unrounded with the factor 2, and the loss is stored once more. So
    //   |LossModel / Frequency - energy| <= 2 * 2^-24 * sum |term| + 2^-24 * |LossModel / f|,
    // plus the quadrature's error and extended-precision slack (2^-50 * Bs * (Hm + Hc)).
    // Flipping the sign of one term T in the loss changes the result by 4 |T|; over this sample
    // that is at least 200 times the tolerance (for the first reference candidate, flipping
    // LossTermC moves it by 4 * 1.14 against a tolerance of 2.6e-6).
    const LongReal A = loss.LossTermA, B = loss.LossTermB, C = loss.LossTermC, D = loss.LossTermD;
    const LongReal per_cycle = static_cast<LongReal>(loss.LossModel) / frequency;
    const LongReal sum_of_terms = std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D);
    const LongReal tolerance = std::ldexp(sum_of_terms, -23) +
                               std::ldexp(std::fabs(per_cycle), -24) +
                               std::ldexp(m.Bs * (Hm + m.Hc), -50);
    EXPECT_NEAR(per_cycle, energy, tolerance) << what;

    // The loss subtracts LossTermC and LossTermD alike, so exchanging the two would leave it
    // unchanged; each is therefore pinned on its own, LossTermC = -Hm * Jup(Hm) (negative for
    // Hm > Hc) and LossTermD = Hm * Jdown(Hm) (positive), to their store's 2^-24 and
    // extended-precision slack. Exchanged, both would even have the wrong sign.
    const LongReal c_expected = -Hm * m.Up(Hm), d_expected = Hm * m.Down(Hm);
    EXPECT_NEAR(C, c_expected,
                std::fabs(c_expected) * (std::ldexp(1.0L, -24) + std::ldexp(1.0L, -40)))
        << what;
    EXPECT_NEAR(D, d_expected,
                std::fabs(d_expected) * (std::ldexp(1.0L, -24) + std::ldexp(1.0L, -40)))
        << what;
  }
}

}  // namespace
}  // namespace corefit
