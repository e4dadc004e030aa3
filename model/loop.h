// The model's hysteresis loop as curves of the field, for describing and drawing a fit.
#pragma once

#include <cmath>

#include "model/model.h"

namespace corefit {

// The loop of one candidate in extended precision. The search never uses these: its fields come
// from the closed-form roots of ModelField. With the shape factor a = Hc (Bs / Br - 1):
//
//   rising branch   J_up(H)   = Bs (H - Hc) / (|H - Hc| + a)    J_up(Hc) = 0
//   falling branch  J_down(H) = Bs (H + Hc) / (|H + Hc| + a)    J_down(0) = Br
//   mean curve      M(H)      = (J_up(H) + J_down(H)) / 2       M(Hc) = Bs Br / (Bs + Br)
//
// Both branches tend to +-Bs; the induction on a branch is B = J(H) + Mu0 H.
struct Loop {
  Extended Hc, Br, Bs;
  Extended a;  // Hc (Bs / Br - 1), A/m
};

inline Loop MakeLoop(const Candidate& c) {
  const Extended Hc = c.Hc, Br = c.Br, Bs = c.Bs;
  return {.Hc = Hc, .Br = Br, .Bs = Bs, .a = Hc * (Bs / Br - 1)};
}

// One branch shape Bs x / (|x| + a) and its slope Bs a / (|x| + a)^2.
inline Extended BranchAt(const Loop& l, Extended x) {
  return l.Bs * x / (std::fabs(x) + l.a);
}
inline Extended BranchSlopeAt(const Loop& l, Extended x) {
  const Extended d = std::fabs(x) + l.a;
  return l.Bs * l.a / (d * d);
}

inline Extended RisingBranch(const Loop& l, Extended H) {
  return BranchAt(l, H - l.Hc);
}
inline Extended FallingBranch(const Loop& l, Extended H) {
  return BranchAt(l, H + l.Hc);
}
inline Extended MeanCurve(const Loop& l, Extended H) {
  return (RisingBranch(l, H) + FallingBranch(l, H)) / 2;
}

// The induction B = J(H) + Mu0 H (T) on each branch and on the mean curve.
inline Extended RisingInduction(const Loop& l, Stored Mu0, Extended H) {
  return RisingBranch(l, H) + Mu0 * H;
}
inline Extended FallingInduction(const Loop& l, Stored Mu0, Extended H) {
  return FallingBranch(l, H) + Mu0 * H;
}
inline Extended MeanInduction(const Loop& l, Stored Mu0, Extended H) {
  return MeanCurve(l, H) + Mu0 * H;
}

// dJ/dH in T per A/m.
inline Extended RisingSlope(const Loop& l, Extended H) {
  return BranchSlopeAt(l, H - l.Hc);
}
inline Extended FallingSlope(const Loop& l, Extended H) {
  return BranchSlopeAt(l, H + l.Hc);
}
inline Extended MeanSlope(const Loop& l, Extended H) {
  return (RisingSlope(l, H) + FallingSlope(l, H)) / 2;
}

// The relative differential permeability of the induction B = J + Mu0 H whose polarisation
// has the slope dJ/dH: (dJ/dH + Mu0) / Mu0 = 1 + (dJ/dH) / Mu0.
inline Extended RelativePermeability(Extended polarisation_slope, Stored Mu0) {
  return 1 + polarisation_slope / Mu0;
}

// The initial permeability: the mean curve's at H = 0, where M'(0) = Br (Bs - Br) / (Hc Bs).
inline Extended InitialPermeability(const Loop& l, Stored Mu0) {
  return RelativePermeability(MeanSlope(l, 0), Mu0);
}

// The loop's steepest point: the rising branch at H = Hc, where dJ_up/dH = Bs / a.
inline Extended PermeabilityAtHc(const Loop& l, Stored Mu0) {
  return RelativePermeability(RisingSlope(l, l.Hc), Mu0);
}

// The model's loss per volume (W/m^3) for the peak polarisation `peak` at `frequency`: the loss
// expression of the fit with its peak field at `peak`, so at the entered peak induction it is
// the fit's own model loss to the bit.
inline Stored ModelLossAtPeak(const Candidate& c, Stored peak, Stored frequency) {
  return ModelLoss(c, ModelField(c, peak), frequency).LossModel;
}

}  // namespace corefit
