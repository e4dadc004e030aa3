// The hysteresis model: model field, model core loss and the fit error of one candidate.
#pragma once

#include "numeric/numeric.h"

namespace corefit {

// What the user entered, after the curve inductions have been converted to polarisations.
struct EnteredData {
  // (1) saturation point polarisation, (2) knee point polarisation, (3) peak induction of the
  // loss figure, as entered.
  Indexed<Stored, 1, 3> PointB;
  // Entered fields: (1) saturation point, (2) knee point.
  Indexed<Stored, 1, 2> PointH;
  Stored LossMeasured = 0;  // W/m^3
  Stored Frequency = 0;     // Hz
};

// The two physical constants as the program forms them, each one expression stored once:
// Pi = 4 atan(1) (3.14159274) and the vacuum permeability Mu0 = Pi * 4e-7 H/m (1.25663712e-6).
struct Constants {
  Stored Pi;
  Stored Mu0;
};

inline Constants MakeConstants() {
  const Stored Pi = Store(4 * Atan(1));
  return {.Pi = Pi, .Mu0 = Store(Pi * kFourE7)};
}

// The polarisation J = B - Mu0 * H (T) of a curve point entered as induction B and field H.
inline Stored Polarisation(Stored induction, Stored field, Stored Mu0) {
  return Store(induction - field * static_cast<Extended>(Mu0));
}

// One parameter set of the model.
struct Candidate {
  Stored Hc = 0;  // coercive force, A/m
  Stored Br = 0;  // remanence, T
  Stored Bs = 0;  // saturation polarisation, T
};

// Loss terms (J/m^3) and the model loss per volume (W/m^3).
struct CoreLoss {
  Stored LossTermA = 0;
  Stored LossTermB = 0;
  Stored LossTermC = 0;
  Stored LossTermD = 0;
  Stored LossModel = 0;
};

// Everything one evaluation of a candidate leaves behind.
struct Evaluation {
  Indexed<Stored, 4, 3> PointH;  // model fields at PointB(1), PointB(2), PointB(3)
  Indexed<Stored, 1, 2> PointDeviation;
  CoreLoss Loss;
  Stored LossDeviation = 0;
  Stored FitError = 0;
};

// The model field
// ---------------
// With the shape factor a = Hc (Bs / Br - 1), the model's two branches and their mean are
//
//   rising branch   J_up(H)   = Bs (H - Hc) / (|H - Hc| + a)     J_up(Hc) = 0
//   falling branch  J_down(H) = Bs (H + Hc) / (|H + Hc| + a)     J_down(0) = Br
//   mean curve      M(H)      = (J_up(H) + J_down(H)) / 2        M(Hc) = Bs Br / (Bs + Br)
//
// M is odd and increasing; the model field at a polarisation B is the H with M(H) = B. It is one
// of two closed-form roots, each evaluated step by step in extended precision and stored once:
//
//   outer root, for H >= Hc:
//     N  = (((B 2) Bs - (B 2) Br) - Bs^2) + Bs Br
//     P  = (((((B^2 4) Br^2 - ((B 8) Br^2) Bs) + (Br^2 5) Bs^2) - (Br 2) Bs^3) + Bs^4
//        = (Bs - Br)^2 Bs^2 + 4 Br^2 (Bs - B)^2  (never negative in exact arithmetic)
//     D  = (B 2) Br - (Br 2) Bs                  (zero exactly when B = Bs)
//     E1 = ((-Hc) (N + sqrt(P))) / D
//   E1 is the larger root of (Bs - B) H^2 + a (Bs - 2B) H - (Hc^2 (Bs - B) + B a^2) = 0, which
//   is M(H) = B on H >= Hc.
//
//   inner root, for -Hc <= H <= Hc:
//     Q  = ((B^2 4) + Br^2 - (Br 2) Bs) + Bs^2   = 4 B^2 + (Bs - Br)^2
//     E2 = ((Hc Bs) ((Br - Bs) + sqrt(Q))) / ((B 2) Br)
//   E2 is the root with the sign of B of B H^2 + Bs a H - B (Hc + a)^2 = 0, which is M(H) = B on
//   -Hc <= H <= Hc.
//
// E1 is formed first and stored; E2 replaces it only when Hc > E1 as stored (Gt: equality and
// NaN keep E1). For 0 < B < Bs the threshold is the mean curve at Hc: E1 >= Hc exactly when
// B >= Bs Br / (Bs + Br), and below it E1 and E2 both lie between 0 and Hc, so E2 is taken. For
// B >= Bs no field solves M(H) = B: E1 is negative or -inf (D = 0) and the stored value is E2's.
//
// The four factors N + sqrt(P), D, (Br - Bs) + sqrt(Q) and (B 2) Br do not depend on Hc, so the
// scans, which pair every (Br, Bs) with many values of Hc, form them once per pair; they are the
// same extended reals either way, and E1 = ((-Hc) Outer) / OuterDivisor,
// E2 = ((Hc Bs) Inner) / InnerDivisor.
struct FieldTerms {
  Extended Outer;         // N + sqrt(P)
  Extended OuterDivisor;  // D
  Extended Inner;         // (Br - Bs) + sqrt(Q)
  Extended InnerDivisor;  // (B * 2) * Br
};

inline FieldTerms PrepareField(Stored br, Stored bs, Stored point_b) {
  const Extended Br = br, Bs = bs, B = point_b;

  const Extended t1 = (B * 2) * Bs;
  const Extended t2 = t1 - (B * 2) * Br;
  const Extended t3 = t2 - Power<2>(Bs);
  const Extended N = t3 + Bs * Br;
  const Extended p1 = (Power<2>(B) * 4) * Power<2>(Br);
  const Extended p2 = p1 - ((B * 8) * Power<2>(Br)) * Bs;
  const Extended p3 = p2 + (Power<2>(Br) * 5) * Power<2>(Bs);
  const Extended p4 = p3 - (Br * 2) * Power<3>(Bs);
  const Extended P = p4 + Power<4>(Bs);
  const Extended D = (B * 2) * Br - (Br * 2) * Bs;

  const Extended q1 = (Power<2>(B) * 4) + Power<2>(Br);
  const Extended q2 = q1 - (Br * 2) * Bs;
  const Extended Q = q2 + Power<2>(Bs);

  return {.Outer = N + std::sqrt(P),
          .OuterDivisor = D,
          .Inner = (Br - Bs) + std::sqrt(Q),
          .InnerDivisor = (B * 2) * Br};
}

inline Stored FieldFromTerms(const FieldTerms& t, Stored hc, Stored bs) {
  const Extended Hc = hc;
  const Stored e1 = Store(((-Hc) * t.Outer) / t.OuterDivisor);
  if (!Gt(Hc, e1)) return e1;
  return Store(((Hc * bs) * t.Inner) / t.InnerDivisor);
}

inline Stored ModelField(const Candidate& c, Stored point_b) {
  return FieldFromTerms(PrepareField(c.Br, c.Bs, point_b), c.Hc, c.Bs);
}

// The core loss
// -------------
// The model loss per volume at the peak field Hm = PointH(6) and the entered frequency, with the
// ratio k = Bs / Br - 1 kept in extended precision (never rounded to a stored real):
//
//   LossTermA = (((Hc + Hm) Bs) (((Hc + Hm) 2) - ((Hc 2) ln(((k Hc) + Hm) + Hc)) k))
//               / ((Hm 2) + (Hc 2))
//   LossTermB = (((Hc - Hm) Bs) (((Hm - Hc) 2) - ((Hc 2) ln((k Hc) + (Hm - Hc))) k))
//               / ((Hc 2) - (Hm 2))
//   LossTermC = ((Hm Bs) (Hc - Hm)) / (((k Hc) + Hm) - Hc)
//   LossTermD = ((Hm Bs) (Hm + Hc)) / (((k Hc) + Hc) + Hm)
//   LossModel = (2 (((A - C) - B) - D)) Frequency, from the four terms as stored
//
// With a = k Hc and Hm > Hc the terms reduce to
//   A = Bs ((Hm + Hc) - a ln(Hm + Hc + a)), an antiderivative of J_down taken at Hm,
//   B = Bs ((Hm - Hc) - a ln(Hm - Hc + a)), an antiderivative of J_up taken at Hm,
//   C = -Hm J_up(Hm) and D = Hm J_down(Hm),
// so A - B integrates J_down over -Hm .. Hm, ((A - C) - B) - D is the integral of H dJ along the
// rising branch from -Hm to +Hm, and LossModel / Frequency is twice that: the energy per volume
// and cycle along both branches. The common factors Hc + Hm and Hc - Hm are not cancelled: at
// Hm = Hc (every candidate with Br = Bs) LossTermB is 0 / 0, and that NaN is part of the result.
// For Hm <= Hc the same expressions are evaluated, but they are not that integral and can be
// negative or NaN.
inline CoreLoss LossWithRatio(const Candidate& c, Extended k, Stored peak_field, Stored frequency) {
  const Extended Hc = c.Hc, Bs = c.Bs, Hm = peak_field;
  CoreLoss loss;

  const Extended a1 = (Hc + Hm) * Bs;
  const Extended gA = ((k * Hc) + Hm) + Hc;
  const Extended a2 = ((Hc + Hm) * 2) - ((Hc * 2) * Ln(gA)) * k;
  loss.LossTermA = Store((a1 * a2) / ((Hm * 2) + (Hc * 2)));

  const Extended b1 = (Hc - Hm) * Bs;
  const Extended gB = (k * Hc) + (Hm - Hc);
  const Extended b2 = ((Hm - Hc) * 2) - ((Hc * 2) * Ln(gB)) * k;
  loss.LossTermB = Store((b1 * b2) / ((Hc * 2) - (Hm * 2)));

  loss.LossTermC = Store(((Hm * Bs) * (Hc - Hm)) / (((k * Hc) + Hm) - Hc));
  loss.LossTermD = Store(((Hm * Bs) * (Hm + Hc)) / (((k * Hc) + Hc) + Hm));

  const Extended A = loss.LossTermA, B = loss.LossTermB, C = loss.LossTermC, D = loss.LossTermD;
  loss.LossModel = Store((2 * (((A - C) - B) - D)) * frequency);
  return loss;
}

inline Extended LossRatio(Stored br, Stored bs) {
  return static_cast<Extended>(bs) / br - 1;
}

inline CoreLoss ModelLoss(const Candidate& c, Stored peak_field, Stored frequency) {
  return LossWithRatio(c, LossRatio(c.Br, c.Bs), peak_field, frequency);
}

// Everything of a candidate's evaluation that depends on Br and Bs only.
struct PairTerms {
  Indexed<FieldTerms, 1, 3> Field;  // at PointB(1), PointB(2), PointB(3)
  Extended k;
};

// The terms one at a time, for a scan that needs the later ones only for some pairs: the field
// terms at PointB(i), then the loss ratio. PreparePair is all of them.
inline void PreparePairField(PairTerms& t, const EnteredData& data, Stored br, Stored bs, int i) {
  t.Field(i) = PrepareField(br, bs, data.PointB(i));
}
inline void PreparePairLoss(PairTerms& t, Stored br, Stored bs) {
  t.k = LossRatio(br, bs);
}

inline PairTerms PreparePair(const EnteredData& data, Stored br, Stored bs) {
  PairTerms t;
  for (int i = 1; i <= 3; ++i) PreparePairField(t, data, br, bs, i);
  PreparePairLoss(t, br, bs);
  return t;
}

// The relative deviation (entered - model) / entered of a model value, stored once.
inline Stored RelativeDeviation(Stored entered_value, Stored model_value) {
  const Extended entered = entered_value;
  return Store((entered - model_value) / entered);
}

// The first addition of FitError's sum: PointDeviation(1)^2 + PointDeviation(2)^2.
inline Extended PointSquares(Stored deviation1, Stored deviation2) {
  return Power<2>(deviation1) + Power<2>(deviation2);
}

// FitError from the point part of its sum and the loss deviation.
inline Stored FitErrorFrom(Extended point_squares, Stored LossDeviation) {
  return Store(std::sqrt(point_squares + Power<2>(LossDeviation)));
}

// Scores a candidate whose Br and Bs terms are `t`. FitError is the root of the summed squares
// of the relative errors of the two curve fields and of the core loss:
//
//   PointDeviation(i) = (PointH(i) - PointH(i + 3)) / PointH(i)           i = 1, 2
//   LossDeviation     = (LossMeasured - LossModel) / LossMeasured
//   FitError          = sqrt((PointDeviation(1)^2 + PointDeviation(2)^2) + LossDeviation^2)
inline Evaluation EvaluatePrepared(const EnteredData& data, const PairTerms& t,
                                   const Candidate& c) {
  Evaluation e;
  Stored PointIndex = 0;
  CountedLoop(PointIndex, 1, 3, 1, [&] {
    const int i = static_cast<int>(PointIndex);
    e.PointH(i + 3) = FieldFromTerms(t.Field(i), c.Hc, c.Bs);
    if (i <= 2) e.PointDeviation(i) = RelativeDeviation(data.PointH(i), e.PointH(i + 3));
  });
  e.Loss = LossWithRatio(c, t.k, e.PointH(6), data.Frequency);
  e.LossDeviation = RelativeDeviation(data.LossMeasured, e.Loss.LossModel);
  e.FitError =
      FitErrorFrom(PointSquares(e.PointDeviation(1), e.PointDeviation(2)), e.LossDeviation);
  return e;
}

inline Evaluation EvaluateCandidate(const EnteredData& data, const Candidate& c) {
  return EvaluatePrepared(data, PreparePair(data, c.Br, c.Bs), c);
}

// What a scan needs of a candidate's FitError: it matters only when Below > FitError (the scan's
// own strict test) and FitError <= AtMost (a FitError that some candidate is known to have).
struct Cutoff {
  Stored Below = 1;
  Stored AtMost = std::numeric_limits<Stored>::infinity();
};

// The candidate's FitError exactly as EvaluatePrepared gives it, or NaN when the point part alone
// shows that FitError cannot matter for `cut`. Both scans go through this one rule; the caller
// makes its own comparison with the value returned, and a NaN fails every one of them.
//
// Why the bound is exact. FitError = Store(sqrt(S)) with S = (d1^2 + d2^2) + L^2, where d1, d2
// are the two point deviations and L the loss deviation, each square of a stored real formed
// exactly in extended precision. A square is >= +0, or -0 (for a zero of that sign), or NaN.
// Rounding to extended and to stored, and sqrt, are monotone, so adding a term >= 0 never gives
// a smaller result, and adding -0 leaves any sum unchanged:
//   - bound = Store(sqrt(d1^2 + d2^2)), with the very operations and roundings that start S,
//     so bound <= FitError whenever FitError is not NaN, and bound NaN makes FitError NaN;
//   - |d1| = Store(sqrt(d1^2)) exactly (the root of an exact square) and d1^2 <= d1^2 + d2^2 as
//     rounded, so |d1| <= bound, or the bound is NaN.
// Hence when the first deviation alone or the bound fails `Below > x`, or when it passes
// `x > AtMost`, FitError fails or passes them too, or is NaN, which fails every test a scan makes.
// Zeros of either sign compare equal, so -0 changes nothing. The tests are strict in the same
// direction as the scans': a bound equal to Below is skipped exactly when FitError = Below would
// fail Below > FitError, and a bound equal to AtMost is never skipped, so a candidate that ties
// an error found elsewhere is still evaluated and, if it comes first in visiting order, kept.
//
// The first deviation alone rules out most candidates of a fine search once a good one is known,
// which then cost one field instead of two; the peak field and the loss, two thirds of a full
// evaluation, are formed only for the candidates that pass both tests.
inline Stored FitErrorIfItMatters(const EnteredData& data, const PairTerms& t, const Candidate& c,
                                  const Cutoff& cut) {
  constexpr Stored kCannotMatter = std::numeric_limits<Stored>::quiet_NaN();
  const auto fails = [&](Stored bound) { return !Gt(cut.Below, bound) || Gt(bound, cut.AtMost); };
  const Stored d1 = RelativeDeviation(data.PointH(1), FieldFromTerms(t.Field(1), c.Hc, c.Bs));
  if (fails(std::fabs(d1))) return kCannotMatter;
  const Stored d2 = RelativeDeviation(data.PointH(2), FieldFromTerms(t.Field(2), c.Hc, c.Bs));
  const Extended point_squares = PointSquares(d1, d2);
  if (fails(Store(std::sqrt(point_squares)))) return kCannotMatter;
  const Stored Hm = FieldFromTerms(t.Field(3), c.Hc, c.Bs);
  return FitErrorFrom(
      point_squares,
      RelativeDeviation(data.LossMeasured, LossWithRatio(c, t.k, Hm, data.Frequency).LossModel));
}

}  // namespace corefit
