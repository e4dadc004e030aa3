#include "model/core.h"

#include <algorithm>
#include <cmath>

namespace corefit {
namespace {

// The x >= 0 where the increasing function `f` reaches `target`, by bisection to the extended
// format's resolution; `start` is a first guess of the scale, doubled until it brackets. NaN
// when `target` is not finite or nothing up to the format's range reaches it.
template <class F>
Extended SolveIncreasing(F f, Extended target, Extended start) {
  if (!std::isfinite(target)) return kNaN;
  if (!(f(0) < target)) return 0;
  Extended lo = 0, hi = start > 0 ? start : 1;
  while (f(hi) < target) {
    lo = hi;
    hi *= 2;
    if (!std::isfinite(hi)) return kNaN;
  }
  for (int i = 0; i < 256; ++i) {
    const Extended mid = lo + (hi - lo) / 2;
    if (!(mid > lo && mid < hi)) break;
    (f(mid) < target ? lo : hi) = mid;
  }
  return lo + (hi - lo) / 2;
}

Extended Permeability(const Loop& loop, Stored Mu0, Extended H) {
  return RelativePermeability(MeanSlope(loop, H), Mu0);
}

}  // namespace

Extended CoreVolume(const WoundCore& core) {
  return core.A * core.Lm;
}

Extended CoreCurrent(const WoundCore& core, Stored Mu0, Extended H, Extended B) {
  return (H * core.Lm + B * core.Lg / Mu0) / core.N;
}

Extended IncrementalInductance(const WoundCore& core, Stored Mu0, Extended permeability) {
  return Mu0 * core.N * core.N * core.A / (core.Lm / permeability + core.Lg);
}

WindingPoint FirstCurvePoint(const Loop& loop, const WoundCore& core, Stored Mu0, Extended H) {
  WindingPoint p;
  p.H = H;
  p.B = MeanInduction(loop, Mu0, H);
  p.I = CoreCurrent(core, Mu0, H, p.B);
  p.flux_linkage = core.N * core.A * p.B;
  p.permeability = Permeability(loop, Mu0, H);
  p.L = IncrementalInductance(core, Mu0, p.permeability);
  return p;
}

Extended FirstCurveField(const Loop& loop, Stored Mu0, Extended induction) {
  const Extended H = SolveIncreasing([&](Extended h) { return MeanInduction(loop, Mu0, h); },
                                     std::fabs(induction), loop.Hc);
  return induction < 0 ? -H : H;
}

Extended FieldForCurrent(const Loop& loop, const WoundCore& core, Stored Mu0, Extended current) {
  const auto current_at = [&](Extended h) {
    return CoreCurrent(core, Mu0, h, MeanInduction(loop, Mu0, h));
  };
  const Extended H = SolveIncreasing(current_at, std::fabs(current), loop.Hc);
  return current < 0 ? -H : H;
}

Extended SmallSignalInductance(const Loop& loop, const WoundCore& core, Stored Mu0) {
  return IncrementalInductance(core, Mu0, Permeability(loop, Mu0, 0));
}

std::optional<Extended> SaturationField(const Loop& loop, const WoundCore& core, Stored Mu0,
                                        Extended fraction) {
  if (!(fraction > 0 && fraction < 1)) return std::nullopt;
  const Extended initial = Permeability(loop, Mu0, 0);
  const Extended target = core.Lm / ((core.Lm / initial + core.Lg) / fraction - core.Lg);
  if (!(target > 1) || !std::isfinite(target)) return std::nullopt;
  // mu_d falls from its peak at Hc (at least mu_i, above the target) towards 1: solve the
  // increasing -mu_d(Hc + x) = -target for x >= 0.
  const Extended x = SolveIncreasing(
      [&](Extended h) { return -Permeability(loop, Mu0, loop.Hc + h); }, -target, loop.Hc);
  if (!std::isfinite(x)) return std::nullopt;
  return loop.Hc + x;
}

std::vector<LoopRow> LoopTable(const Loop& loop, Stored Mu0, Extended peak_field, int points,
                               const std::optional<WoundCore>& core) {
  std::vector<LoopRow> rows;
  if (points < 2) return rows;
  rows.reserve(2 * static_cast<std::size_t>(points));
  for (const Branch branch : {Branch::kFalling, Branch::kRising}) {
    for (int k = 0; k < points; ++k) {
      // Evenly spaced from one end to the other; the last point is the end itself.
      const Extended t = static_cast<Extended>(2 * k) / (points - 1);
      const Extended step = peak_field * (1 - t);
      LoopRow row;
      row.branch = branch;
      // 0 - step, not -step: the middle point of the rising branch is +0 as on the falling one.
      row.H = branch == Branch::kFalling ? step : 0 - step;
      row.B = branch == Branch::kFalling ? FallingInduction(loop, Mu0, row.H)
                                         : RisingInduction(loop, Mu0, row.H);
      if (core) {
        row.I = CoreCurrent(*core, Mu0, row.H, row.B);
        row.flux_linkage = core->N * core->A * row.B;
      }
      rows.push_back(row);
    }
  }
  return rows;
}

}  // namespace corefit
