/*
 * Turns fitted parameters and a core's dimensions into circuit quantities: inductance and
 * saturation current, the current and loss at a given peak, tables for plotting. The checks that
 * return a message must come first, since the computations do not call them; what a computation
 * finds amiss goes into the warnings of its result instead. Each computation builds its own loop
 * from the candidate, so nothing is shared between calls. OperatingLoop takes its peak field from
 * EvaluateOperatingPoint, so the loop and the reported point agree.
 */
#include "fit/core_figures.h"

#include <cmath>

#include "fit/validity.h"
#include "fit/value_rules.h"
#include "text/readable.h"

namespace corefit {
namespace {

std::string Short(double value) {
  return text::Rounded(value, 5);
}

std::string OperatingText(const OperatingPoint& point) {
  const std::string value =
      Short(point.value) + (point.kind == OperatingPoint::Kind::kCurrent ? " A" : " T");
  return value + " and " + text::Rounded(point.frequency) + " Hz";
}

}  // namespace

// Takes the bare numbers without checking them; MakeCircuitFigures runs CoreProblem on the result
// and goes on without a core if that finds a problem.
WoundCore MakeWoundCore(const CoreGeometry& core) {
  return {.A = core.A.value, .Lm = core.Lm.value, .Lg = core.Lg.value, .N = core.N.value};
}

std::optional<std::string> CoreProblem(const WoundCore& core) {
  // Checked in this order, and the first bad value is the one reported. A gap of zero is an
  // ungapped core, while a zero N would be a divisor in the AL value.
  const struct {
    const char* what;
    Extended value;
    bool zero_allowed;
  } values[] = {{"the cross-section A", core.A, false},
                {"the magnetic path length Lm", core.Lm, false},
                {"the gap length Lg", core.Lg, true},
                {"the number of turns N", core.N, false}};
  for (const auto& v : values) {
    // Must precede the range test: a NaN is neither below nor equal to zero and would pass it.
    if (!std::isfinite(v.value)) {
      return std::string(v.what) + " is not a finite number: give the core's value";
    }
    if (v.value < 0 || (v.value == 0 && !v.zero_allowed)) {
      return std::string(v.what) + " is " + Short(static_cast<double>(v.value)) +
             (v.zero_allowed ? ": it must be zero (no gap) or above" : ": it must be above zero");
    }
  }
  return std::nullopt;
}

std::optional<std::string> SaturationFractionProblem(double fraction) {
  // Both ends are refused, and so is a NaN, which fails either comparison.
  if (fraction > 0 && fraction < 1) return std::nullopt;
  return "the saturation fraction " + Short(fraction) +
         " is not between 0 and 1: it is the share of the small-signal inductance left at the "
         "saturation current, such as 0.5 (one half) or 0.8";
}

// The saturation point is found before the loss figures are walked, because each figure's current
// is compared with it.
CoreFigures MakeCoreFigures(const Candidate& c, const WoundCore& core,
                            std::span<const LossFigure> figures, double fraction) {
  const Stored Mu0 = MakeConstants().Mu0;
  const Loop loop = MakeLoop(c);
  CoreFigures f;
  f.core = core;
  f.volume = CoreVolume(core);
  f.initial_permeability = InitialPermeability(loop, Mu0);
  f.inductance = SmallSignalInductance(loop, core, Mu0);
  // From H to nH per turn squared: 1 mH on 100 turns is 0.001 / 10000 * 1e9 = 100.
  f.al = f.inductance / (core.N * core.N) * 1e9L;
  f.saturation_fraction = fraction;

  // A gap not below the path is the fit's core_size warning (fit/fit.cpp); the figures are
  // made all the same, as a rod core's long air path can be.
  if (const std::optional<Extended> H = SaturationField(loop, core, Mu0, fraction)) {
    const WindingPoint p = FirstCurvePoint(loop, core, Mu0, *H);
    f.saturation =
        CoreFigures::Saturation{.current = p.I, .field = p.H, .induction = p.B, .inductance = p.L};
  } else {
    // No field brings the inductance down to the fraction. With the material fully saturated, path
    // and gap both count as air, which leaves this inductance: if it is 0.6 of the small-signal
    // value, a fraction of 0.5 is out of reach.
    const Extended floor = Mu0 * core.N * core.N * core.A / (core.Lm + core.Lg);
    f.warnings.push_back(
        {WarningCode::kNoSaturationCurrent,
         "No saturation current: the gap keeps the inductance above " +
             text::Percent(
                 fraction,
                 {.digits = 3, .kind = text::PercentForm::Digits::kSignificant, .sign = false}) +
             " of its small-signal value however far the material saturates (it never falls "
             "below Mu0 N^2 A / (Lm + Lg) = " +
             Short(static_cast<double>(floor)) +
             " H). Choose a larger saturation fraction, nearer 1, to find where the core "
             "saturates."});
  }

  // The field comes first, from the induction Bs / 2; the current then follows from that field for
  // this core.
  f.half_bs_field = FirstCurveField(loop, Mu0, static_cast<Extended>(c.Bs) / 2);
  f.half_bs_current = FirstCurvePoint(loop, core, Mu0, f.half_bs_field).I;

  for (const LossFigure& figure : figures) {
    CoreAtLoss at;
    at.figure = figure;
    at.model_loss = ModelLossAtPeak(c, figure.PeakB, figure.Frequency);
    at.watts = at.model_loss * f.volume;
    at.entered_watts = figure.LossMeasured * f.volume;
    // Read off the first magnetisation curve at the figure's peak induction. CoreCurrent gets the
    // induction as well, since the gap's share of the current depends on it.
    at.field = FirstCurveField(loop, Mu0, figure.PeakB);
    at.current = CoreCurrent(core, Mu0, at.field, figure.PeakB);
    // Without a saturation current there is nothing to compare with. Otherwise each figure above
    // it adds its own warning, and a current equal to it adds none.
    if (f.saturation && at.current > f.saturation->current) {
      f.warnings.push_back(
          {WarningCode::kSaturationBelowPeak,
           "Saturation below the loss figure's current: the loss figure at " + Short(figure.PeakB) +
               " T and " + Short(figure.Frequency) + " Hz needs a peak current of " +
               Short(static_cast<double>(at.current)) + " A, above the saturation current " +
               Short(static_cast<double>(f.saturation->current)) +
               " A where the inductance has fallen to " +
               text::Percent(
                   fraction,
                   {.digits = 3, .kind = text::PercentForm::Digits::kSignificant, .sign = false}) +
               " of its small-signal value. The core saturates before it reaches that "
               "induction: give it a longer gap, or check the core's values."});
    }
    f.losses.push_back(at);
  }
  return f;
}

std::vector<WindingPoint> InductanceCurve(const Candidate& c, const WoundCore& core,
                                          Extended to_current, int points) {
  const Stored Mu0 = MakeConstants().Mu0;
  const Loop loop = MakeLoop(c);
  std::vector<WindingPoint> curve;
  // A single point would divide by zero below, so fewer than two give an empty curve.
  if (points < 2) return curve;
  for (int k = 0; k < points; ++k) {
    // Both ends are included: 2 A in 5 points gives 0, 0.5, 1, 1.5 and 2 A. The product comes
    // first, in Extended; k / (points - 1) by itself would be an integer division.
    const Extended I = to_current * k / (points - 1);
    curve.push_back(FirstCurvePoint(loop, core, Mu0, FieldForCurrent(loop, core, Mu0, I)));
  }
  return curve;
}

std::optional<std::string> OperatingPointProblem(const OperatingPoint& point, bool with_core) {
  const bool current = point.kind == OperatingPoint::Kind::kCurrent;
  // Written as a negation so that a NaN is refused too; the frequency test below does the same.
  if (!(point.value > 0)) {
    return std::string(current ? "the peak current " : "the peak induction ") + Short(point.value) +
           " is not above zero: give a peak value above zero";
  }
  if (!current && point.value > kHighestInduction) {
    return "the peak induction " + Short(point.value) +
           " T is above 3 T: no magnetic material saturates above about 2.5 T";
  }
  if (!(point.frequency > 0)) {
    return "the frequency " + Short(point.frequency) + " is not above zero: it must be above zero";
  }
  if (current && !with_core) {
    return "a peak current needs the core (--core A,Lm,Lg,N) to find its induction: give the "
           "core, or the peak induction instead";
  }
  return std::nullopt;
}

// Works out the peak field and induction from whichever the point gives, sets the two flags, and
// computes a loss just when both hold. A point that fails one still returns, with loss and watts
// empty and a warning.
OperatingResult EvaluateOperatingPoint(const Candidate& c, const std::optional<WoundCore>& core,
                                       const OperatingPoint& point) {
  const Stored Mu0 = MakeConstants().Mu0;
  const Loop loop = MakeLoop(c);
  OperatingResult r;
  r.point = point;
  // Returns with both flags false and the peaks at 0, which here means not computed rather than
  // saturated.
  if (point.kind == OperatingPoint::Kind::kCurrent && !core) {
    r.warnings.push_back({WarningCode::kAtNeedsCore,
                          "Operating point without a core: the peak current of " +
                              OperatingText(point) +
                              " needs the core (A, Lm, Lg, N) to find its induction, and this "
                              "material has none. Give the core, or a peak induction instead."});
    return r;
  }
  if (point.kind == OperatingPoint::Kind::kCurrent) {
    // The current decides the field; the loss formula takes that field as its Hm.
    const Extended H = FieldForCurrent(loop, *core, Mu0, point.value);
    // Stored before they are compared, so the flags judge the same numbers that the result reports
    // and ModelLoss gets.
    r.peak_h = Store(H);
    r.peak_b = Store(MeanInduction(loop, Mu0, H));
    r.current = point.value;
    r.above_hc = Gt(r.peak_h, c.Hc);
    r.below_bs = Lt(r.peak_b, c.Bs);
  } else {
    r.peak_b = point.value;
    r.below_bs = !PeakAtOrAboveBs(c, r.peak_b);
    r.above_hc = PeakFieldAboveHc(c, r.peak_b);
    // At or above Bs the peak field stays 0; above_hc does not rely on it, as PeakFieldAboveHc
    // works from the induction.
    if (r.below_bs) r.peak_h = ModelField(c, r.peak_b);
    if (core && r.below_bs) {
      // Uses the first curve's field, not peak_h, which is the loss formula's. A point with no
      // loss because its field is not above Hc therefore has a current too.
      r.current = CoreCurrent(*core, Mu0, FirstCurveField(loop, Mu0, r.peak_b), r.peak_b);
    }
  }
  // One warning at most: saturation is named first, and the test against Hc counts only below Bs.
  if (!r.below_bs) {
    r.warnings.push_back({WarningCode::kAtAboveBs,
                          "Operating point in saturation: at " + OperatingText(point) +
                              " the peak induction " + Short(r.peak_b) +
                              " T is not below the model's Bs = " + Short(c.Bs) +
                              " T, so the model has no loss there: the core is saturated. Lower "
                              "the peak induction or current."});
  } else if (!r.above_hc) {
    // The induction at which the peak field equals Hc: Bs = 0.5 T and Br = 0.3 T give 0.15 / 0.8 =
    // 0.1875 T.
    const double threshold =
        static_cast<double>(c.Bs) * c.Br / (static_cast<double>(c.Bs) + static_cast<double>(c.Br));
    r.warnings.push_back(
        {WarningCode::kAtBelowHc,
         "Operating point outside the model's loop: at " + OperatingText(point) +
             " the model's peak field Hm = " + Short(r.peak_h) +
             " A/m is not above Hc = " + Short(c.Hc) +
             " A/m, where the loss formula is no loop energy, so the model gives no loss there. "
             "Its loss holds for peak inductions from Bs Br/(Bs + Br) = " +
             Short(threshold) + " T up to Bs = " + Short(c.Bs) + " T."});
  }
  if (r.below_bs && r.above_hc) {
    r.loss = ModelLoss(c, r.peak_h, point.frequency).LossModel;
    if (core) r.watts = *r.loss * CoreVolume(*core);
  }
  return r;
}

std::vector<LoopRow> OperatingLoop(const Candidate& c, const std::optional<WoundCore>& core,
                                   const OperatingPoint& point, int points) {
  const OperatingResult r = EvaluateOperatingPoint(c, core, point);
  // An induction at or above Bs has no peak field to build a loop from. A current beyond
  // saturation still has one, from FieldForCurrent, so its loop is made.
  if ((point.kind == OperatingPoint::Kind::kInduction && !r.below_bs) ||
      (point.kind == OperatingPoint::Kind::kCurrent && !core)) {
    return {};
  }
  return LoopTable(MakeLoop(c), MakeConstants().Mu0, r.peak_h, points, core);
}

}  // namespace corefit
