// The core in the circuit: a wound, gapped core's current, flux linkage and inductance on the
// model's first magnetisation curve, and the model's loop at an operating point as a table.
#pragma once

#include <optional>
#include <vector>

#include "model/loop.h"

namespace corefit {

// A wound core in SI units: the cross-section A (m^2), the magnetic path length Lm in the
// material (m, the gap apart), the gap length Lg (m) and the number of turns N.
struct WoundCore {
  Extended A = 0;
  Extended Lm = 0;
  Extended Lg = 0;
  Extended N = 0;
};

// The relations every figure of this header follows
// -------------------------------------------------
// The first magnetisation curve is the model's mean curve, on which the fit puts the datasheet's
// curve points: B(H) = M(H) + Mu0 H, rising from the origin and odd.
//
// Ampere's law around the path, the gap's induction the material's (no fringing):
//
//   N I = H Lm + B Lg / Mu0
//
// The flux linkage is N A B, and the incremental inductance its slope against the current:
//
//   L = d(N A B) / dI = N A (dB/dH) / (dI/dH) = Mu0 N^2 A / (Lm / mu_d + Lg),
//
// with the relative differential permeability mu_d = 1 + M'(H) / Mu0. Ungapped it is the
// textbook Mu0 mu_d N^2 A / Lm; with a gap much longer than Lm / mu_d it tends to Mu0 N^2 A / Lg.
//
// The mean curve's slope M'(H) = (Bs a / 2) (1 / (a + |H - Hc|)^2 + 1 / (a + H + Hc)^2) for
// H >= 0 (a the loop's shape factor) rises from H = 0 to its peak at H = Hc, where the rising
// branch is steepest, and falls from there on to 0. So does L(I): it is L(0) at the origin,
// somewhat above it up to the current of H = Hc, and falls monotonically beyond.

// The core's volume of material, A Lm (m^3): what a loss per volume is multiplied by.
Extended CoreVolume(const WoundCore& core);

// The current (A) for the field H in the material and the induction B: (H Lm + B Lg / Mu0) / N.
Extended CoreCurrent(const WoundCore& core, Stored Mu0, Extended H, Extended B);

// The incremental inductance (H) at the relative differential permeability mu_d.
Extended IncrementalInductance(const WoundCore& core, Stored Mu0, Extended permeability);

// One point of the first magnetisation curve of a wound core.
struct WindingPoint {
  Extended H = 0;             // field in the material, A/m
  Extended B = 0;             // induction, T
  Extended I = 0;             // current, A
  Extended flux_linkage = 0;  // N A B, Wb
  Extended permeability = 0;  // relative differential permeability mu_d
  Extended L = 0;             // incremental inductance, H
};
WindingPoint FirstCurvePoint(const Loop& loop, const WoundCore& core, Stored Mu0, Extended H);

// The field on the first magnetisation curve where B(H) = `induction` (A/m); negative for a
// negative induction, NaN for one that is not finite. Found by bisection to the extended
// format's resolution: B(H) is increasing without bound, so every induction has its field.
Extended FirstCurveField(const Loop& loop, Stored Mu0, Extended induction);

// The field where the core's current on the first magnetisation curve is `current`.
Extended FieldForCurrent(const Loop& loop, const WoundCore& core, Stored Mu0, Extended current);

// The small-signal inductance L(0) (H): the incremental inductance at the origin, where mu_d is
// the model's initial permeability. Its AL value is L(0) / N^2.
Extended SmallSignalInductance(const Loop& loop, const WoundCore& core, Stored Mu0);

// The field beyond Hc where the incremental inductance has fallen to `fraction` (0 < fraction < 1)
// of the small-signal one: where
//
//   mu_d(H) = Lm / ((Lm / mu_i + Lg) / fraction - Lg).
//
// std::nullopt when that permeability is not above 1: the gap alone keeps L above the fraction
// however far the material saturates (L never falls below Mu0 N^2 A / (Lm + Lg)).
std::optional<Extended> SaturationField(const Loop& loop, const WoundCore& core, Stored Mu0,
                                        Extended fraction);

// The model's loop at the peak field Hm as a table: the falling branch from +Hm to -Hm, then the
// rising branch from -Hm to +Hm, `points` evenly spaced fields on each (at least 2). The
// branches do not meet at +-Hm (the falling one is the higher there): the loss formula's
// energy per cycle is the integral of H dB along both branches as tabled, without a step at the
// ends. With a core, each row also has the current and the flux linkage.
enum class Branch { kFalling, kRising };
struct LoopRow {
  Branch branch = Branch::kFalling;
  Extended H = 0;                        // A/m
  Extended B = 0;                        // T
  std::optional<Extended> I;             // A, with a core
  std::optional<Extended> flux_linkage;  // Wb, with a core
};
std::vector<LoopRow> LoopTable(const Loop& loop, Stored Mu0, Extended peak_field, int points,
                               const std::optional<WoundCore>& core);

}  // namespace corefit
