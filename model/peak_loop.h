// The model's loop through a peak field and its initial permeability: the figures a datasheet
// prints beside the magnetisation curve (Br and Hc of the loop at a stated peak field, and µi).
#pragma once

#include <cmath>

#include "model/loop.h"

namespace corefit {

// The symmetric loop through +-Hmax
// ---------------------------------
// A loop driven between -Hmax and +Hmax has its branches shifted towards each other until they
// meet at the tips: the rising branch up and the falling branch down by
//
//   shift = (J_down(Hmax) - J_up(Hmax)) / 2,
//
// so both reach the mean curve M(Hmax) at +Hmax and -M(Hmax) at -Hmax (J_down(-H) = -J_up(H)).
// A shift changes no dJ along a branch, so the energy of this loop is the integral of H dJ along
// the unshifted branches from -Hmax to +Hmax: the model's loss formula (model/model.h) is the
// loss of this very loop. For Hmax -> infinity the shift goes to 0 and the loop is the saturated
// one, whose remanence and coercivity are the parameters Br and Hc.
//
// On the falling branch, J(H) = J_down(H) - shift and B = J + Mu0 H:
//
//   remanence    B(0) = J_down(0) - shift = Br - shift
//   coercivity   the field Hcl >= 0 with B(-Hcl) = 0. With x = Hc - Hcl, the branch argument:
//                  Bs x / (x + a) - shift + Mu0 (x - Hc) = 0,  x > 0
//                  Mu0 x^2 + b x - c = 0,  b = ((Bs - shift) - Mu0 Hc) + Mu0 a,
//                                          c = (shift + Mu0 Hc) a
//                  x = 2 c / (b + sqrt(b^2 + 4 Mu0 c))   (the positive root, without the
//                                                         cancellation of -b + sqrt(...))
//                  Hcl = Hc - x
//
// (x > 0 since B < 0 wherever J_down < 0, and Hcl >= 0 since B(0) >= 0.) The shift falls from Br
// at Hmax = 0 towards 0 as Hmax grows (the rising branch is the steeper one at every Hmax > 0), so
// both figures grow with Hmax towards Br and the coercivity of B of the saturated loop. The
// coercivity is that of the induction B, as a datasheet's B-H loop shows it: the parameter Hc is
// that of the polarisation J, a Mu0 Hc / (dJ/dH) further out.
struct PeakLoop {
  Extended shift;       // T
  Extended tip;         // the polarisation at +Hmax, M(Hmax), T
  Extended remanence;   // T
  Extended coercivity;  // A/m
};

inline PeakLoop LoopThroughPeak(const Loop& l, Stored Mu0, Extended Hmax) {
  PeakLoop p;
  p.shift = (FallingBranch(l, Hmax) - RisingBranch(l, Hmax)) / 2;
  p.tip = MeanCurve(l, Hmax);
  p.remanence = FallingBranch(l, 0) - p.shift;
  const Extended mu0 = Mu0;
  const Extended b = ((l.Bs - p.shift) - mu0 * l.Hc) + mu0 * l.a;
  const Extended c = (p.shift + mu0 * l.Hc) * l.a;
  const Extended x = (2 * c) / (b + std::sqrt(b * b + 4 * mu0 * c));
  p.coercivity = l.Hc - x;
  return p;
}

// The initial permeability µi, the slope of the first magnetisation curve B = M(H) + Mu0 H at the
// origin over Mu0: InitialPermeability of model/loop.h, 1 + Br (Bs - Br) / (Hc Bs Mu0).
inline Extended ModelInitialPermeability(const Candidate& c, Stored Mu0) {
  return InitialPermeability(MakeLoop(c), Mu0);
}

}  // namespace corefit
