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
  return {Pi, Store(Pi * kFourE7)};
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

// The field H (A/m) at which the model's mean magnetisation curve reaches the polarisation B is
// the outer expression E1 = ((-Hc) * Outer) / OuterDivisor, or, when Hc is greater than E1 as
// stored, the inner expression E2 = ((Hc * Bs) * Inner) / InnerDivisor. The four factors do not
// depend on Hc, so the scans, which pair every (Br, Bs) with many values of Hc, form them once
// per pair; they are the same extended reals either way.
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

  return {N + std::sqrt(P), D, (Br - Bs) + std::sqrt(Q), (B * 2) * Br};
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

// The core loss per volume that the model predicts at the peak field Hm = PointH(6) and the
// entered frequency, with the ratio k = Bs / Br - 1 kept in extended precision.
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

inline PairTerms PreparePair(const EnteredData& data, Stored br, Stored bs) {
  PairTerms t;
  for (int i = 1; i <= 3; ++i) t.Field(i) = PrepareField(br, bs, data.PointB(i));
  t.k = LossRatio(br, bs);
  return t;
}

// Scores a candidate whose Br and Bs terms are `t`: FitError is the root of the summed squares
// of the relative errors of the two curve fields and of the core loss.
inline Evaluation EvaluatePrepared(const EnteredData& data, const PairTerms& t,
                                   const Candidate& c) {
  Evaluation e;
  Stored PointIndex = 0;
  CountedLoop(PointIndex, 1, 3, 1, [&] {
    const int i = static_cast<int>(PointIndex);
    e.PointH(i + 3) = FieldFromTerms(t.Field(i), c.Hc, c.Bs);
    if (i <= 2) {
      const Extended entered = data.PointH(i);
      e.PointDeviation(i) = Store((entered - e.PointH(i + 3)) / entered);
    }
  });
  e.Loss = LossWithRatio(c, t.k, e.PointH(6), data.Frequency);
  const Extended measured = data.LossMeasured;
  e.LossDeviation = Store((measured - e.Loss.LossModel) / measured);
  e.FitError = Store(std::sqrt((Power<2>(e.PointDeviation(1)) + Power<2>(e.PointDeviation(2))) +
                               Power<2>(e.LossDeviation)));
  return e;
}

inline Evaluation EvaluateCandidate(const EnteredData& data, const Candidate& c) {
  return EvaluatePrepared(data, PreparePair(data, c.Br, c.Bs), c);
}

}  // namespace corefit
