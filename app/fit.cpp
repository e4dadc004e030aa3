/*
 * Fits one material and works out what the result is worth. The curve is checked as entered,
 * converted to the search's data, and scanned coarsely for bounds that the fine search then works
 * within. A usable best candidate is evaluated again to get the model's figures, deviations, loop
 * shape and simulator line. The warnings are made last, since they read those results. The state
 * of a fit is gathered in one FitResult, and the order in which its fields are filled matters.
 */
#include "app/fit.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "model/loop.h"
#include "text/number_text.h"

namespace corefit {
namespace {

// A fit error above this is worth a warning: one of the three figures is off by more than 20 %.
constexpr double kPoorFitError = 0.2;

// Prefers the user's own wording, so a message says "300 mT" where that was typed; a value made in
// code has no text and is shown as its shortest number.
std::string Given(const GivenValue& v) {
  return v.text.empty() ? text::ShortestNumber(v.value) : v.text;
}

std::string Percent(Stored deviation) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%+.1f %%", 100.0 * static_cast<double>(deviation));
  return buffer;
}

// `digits` counts significant digits, not decimals: 1234.5678 becomes "1234.57" with the default
// of 6.
std::string Figure(double value, int digits = 6) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

std::vector<Warning> MakeWarnings(const FitResult& r) {
  std::vector<Warning> warnings;
  if (!r.fitted) {
    warnings.push_back(
        {WarningCode::kNoFit,
         "No fit: no parameter set of the fine search came within 100 % of the data (fit error "
         "below 1), so the result is Bs = Br = Hc = 0. Check the units of every value and that "
         "the knee point lies below the saturation point; a loss figure far from what the "
         "curve allows has the same effect."});
    // No other warning may follow: the deviations and br_over_bs are still at their defaults here
    // and would describe a fit that does not exist.
    return warnings;
  }
  const Stored error = r.fine_search.best.BestError;
  if (static_cast<double>(error) > kPoorFitError) {
    struct Named {
      const char* what;
      const char* unit;
      const Deviation* d;
    };
    const Named all[] = {{"the knee field", "A/m", &r.knee},
                         {"the saturation field", "A/m", &r.saturation},
                         {"the core loss", "W/m3", &r.loss}};
    const Named* worst = &all[0];
    for (const Named& n : all) {
      // Compares sizes without signs, so -0.25 outranks 0.22. The comparison is strict, so on a
      // tie the earlier entry of the table is named.
      if (std::fabs(n.d->deviation) > std::fabs(worst->d->deviation)) worst = &n;
    }
    warnings.push_back(
        {WarningCode::kPoorFit,
         "Poor fit: the fit error is " + Figure(error, 4) +
             ", above 0.2. The largest deviation is " + worst->what + ": the model gives " +
             Figure(worst->d->model) + " " + worst->unit + " against the entered " +
             Figure(worst->d->entered) + " " + worst->unit + " (" + Percent(worst->d->deviation) +
             "). The model's three parameters cannot follow these figures closely; check them "
             "against the datasheet."});
  }
  // Br / Bs > 2/3, exactly: both are stored reals, so 3 Br and 2 Bs are exact extended reals.
  if (Gt(static_cast<Extended>(r.best.Br) * 3, static_cast<Extended>(r.best.Bs) * 2)) {
    // br_over_bs serves the message alone; the decision uses the products above, so the rounding
    // of a quotient cannot tip it. Bs = 0.45 and Br = 0.33 compare as 0.99 against 0.90 and warn.
    warnings.push_back(
        {WarningCode::kSquareLoop,
         "Square loop: Br/Bs is " + Figure(static_cast<double>(r.br_over_bs), 4) +
             ", above 2/3. The simulator's solver is known to stall on such square loops; if a "
             "simulation hangs or takes tiny time steps, this is the likely cause."});
  }
  const Bounds& b = r.bounds_scan.bounds;
  struct Range {
    const char* name;
    const char* unit;
    Stored low, high;
  };
  const Range ranges[] = {{"Hc", "A/m", b.HcLow, b.HcHigh},
                          {"Bs", "T", b.BsLow, b.BsHigh},
                          {"Br", "T", b.BrLow, b.BrHigh}};
  // Each parameter is judged by itself, so one fit can bring up to three of these warnings, in the
  // order Hc, Bs, Br.
  for (const Range& range : ranges) {
    // Without an accepted candidate the bounds are the scan's starting values, never equal.
    if (r.bounds_scan.accepted == 0 || range.low != range.high) continue;
    warnings.push_back(
        {WarningCode::kCollapsedRange,
         std::string("Collapsed search range: every parameter set the coarse scan accepted has ") +
             range.name + " = " + text::ShortestNumber(range.low) + " " + range.unit +
             ", so the fine search did not vary " + range.name +
             ". The result may be less precise than usual in " + range.name + "."});
  }
  return warnings;
}

// Needs r.best and r.input to be filled in already. `placeholders` is set on both paths, so the
// caller's earlier value does not matter.
std::string SimulatorLine(const FitResult& r, bool& placeholders) {
  std::string line = "L1 n1 n2 Hc=" + text::ShortestNumber(r.best.Hc) +
                     " Br=" + text::ShortestNumber(r.best.Br) +
                     " Bs=" + text::ShortestNumber(r.best.Bs);
  placeholders = !r.input.core.has_value();
  if (placeholders) return line + " A=<area m2> Lm=<path m> Lg=<gap m> N=<turns>";
  const CoreGeometry& core = *r.input.core;
  return line + " A=" + text::ShortestNumber(core.A.value) +
         " Lm=" + text::ShortestNumber(core.Lm.value) +
         " Lg=" + text::ShortestNumber(core.Lg.value) + " N=" + text::ShortestNumber(core.N.value);
}

}  // namespace

// Induction has to be compared first. The dialogue calls this before the saturation field has been
// typed and looks just for the induction result, which does not depend on sat_h. When both orders
// are wrong, the induction is the one reported.
CurveCheck CheckCurve(const MaterialInput& input) {
  if (Lt(input.sat_b.value, input.knee_b.value)) return CurveCheck::kSaturationBelowKneeInduction;
  if (Lt(input.sat_h.value, input.knee_h.value)) return CurveCheck::kSaturationBelowKneeField;
  return CurveCheck::kInOrder;
}

std::string CurveCheckText(CurveCheck check, const MaterialInput& input) {
  switch (check) {
    case CurveCheck::kInOrder:
      return "";
    case CurveCheck::kSaturationBelowKneeInduction:
      return "the saturation induction " + Given(input.sat_b) + " is below the knee induction " +
             Given(input.knee_b);
    case CurveCheck::kSaturationBelowKneeField:
      return "the saturation field " + Given(input.sat_h) + " is below the knee field " +
             Given(input.knee_h);
  }
  // Reached just for a value outside the enumerators; without a default case, a compiler that
  // warns of unhandled enumerators can point out a new one here.
  return "";
}

EnteredData EnterMaterial(const MaterialInput& input) {
  const Constants constants = MakeConstants();
  EnteredData data;
  // Index 1 is the saturation point and index 2 the knee, the reverse of the order of entry; index
  // 3 holds the peak induction of the loss figure. FitMaterial relies on these places when it
  // pairs entered and model values.
  data.PointB(2) = input.knee_b.value;
  data.PointH(2) = input.knee_h.value;
  data.PointB(1) = input.sat_b.value;
  data.PointH(1) = input.sat_h.value;
  // Each conversion overwrites the induction in place and reads the field of the same point, so
  // the fields must be stored before it and it must run once. With Mu0 about 1.257e-6, 0.4 T at
  // 1000 A/m becomes about 0.39874 T.
  data.PointB(1) = Polarisation(data.PointB(1), data.PointH(1), constants.Mu0);
  data.PointB(2) = Polarisation(data.PointB(2), data.PointH(2), constants.Mu0);
  data.LossMeasured = input.loss_p.value;
  data.PointB(3) = input.loss_b.value;
  data.Frequency = input.loss_f.value;
  return data;
}

std::string_view WarningName(WarningCode code) {
  switch (code) {
    case WarningCode::kNoFit:
      return "no_fit";
    case WarningCode::kPoorFit:
      return "poor_fit";
    case WarningCode::kSquareLoop:
      return "square_loop";
    case WarningCode::kCollapsedRange:
      return "collapsed_range";
  }
  return "";
}

std::optional<std::string> ResultLine(const BestResult& best) {
  const auto bs = text::FormatNumber(best.BestBs);
  const auto br = text::FormatNumber(best.BestBr);
  const auto hc = text::FormatNumber(best.BestHc);
  // FormatNumber gives no text for a value that is not finite; one such value voids the whole
  // line, and FitMaterial then counts the material as not fitted.
  if (!bs || !br || !hc) return std::nullopt;
  // No separators are added, because the blank at the end of each number already parts it from the
  // next name.
  std::string line = "Bs=" + *bs + "Br=" + *br + "Hc=" + *hc;
  line.pop_back();  // every number text ends with one blank
  return line;
}

FitResult FitMaterial(const MaterialInput& input, unsigned workers) {
  WorkerPool pool(workers);  // started once for both scans
  return FitMaterial(input, pool);
}

FitResult FitMaterial(const MaterialInput& input, WorkerPool& pool) {
  const CurveCheck check = CheckCurve(input);
  // Thrown before anything is searched; a caller that wants to report a bad curve in its own way
  // has to call CheckCurve first.
  if (check != CurveCheck::kInOrder) throw std::invalid_argument(CurveCheckText(check, input));

  FitResult r;
  r.input = input;
  r.data = EnterMaterial(input);
  r.bounds_scan = BoundsScan(r.data, pool);
  r.fine_search = FineSearch(
      r.data, r.bounds_scan.bounds, [](Stored) {}, pool);
  const BestResult& best = r.fine_search.best;
  // Set even without a fit, when it holds the zeros of the untouched result.
  r.best = {.Hc = best.BestHc, .Br = best.BestBr, .Bs = best.BestBs};

  const std::optional<std::string> line = ResultLine(best);
  r.result_line = line.value_or("");
  // A candidate is kept only with a fit error below 1, so BestError < 1 tells a fit from the
  // untouched no-fit result.
  r.fitted = Lt(best.BestError, 1) && line.has_value();
  // Guards the divisions below as well: in the no-fit result Bs is 0, and Br / Bs would have no
  // meaning.
  if (r.fitted) {
    // The search result used here holds the best parameters and their error, so the model's
    // figures behind that error are computed again from the same data.
    r.evaluation = EvaluateCandidate(r.data, r.best);
    // The model's field for entered point n stands at PointH(n + 3): the saturation point 1 is
    // paired with 4, the knee point 2 with 5.
    r.saturation = {.entered = r.data.PointH(1),
                    .model = r.evaluation.PointH(4),
                    .deviation = r.evaluation.PointDeviation(1)};
    r.knee = {.entered = r.data.PointH(2),
              .model = r.evaluation.PointH(5),
              .deviation = r.evaluation.PointDeviation(2)};
    r.loss = {.entered = r.data.LossMeasured,
              .model = r.evaluation.Loss.LossModel,
              .deviation = r.evaluation.LossDeviation};
    const Loop loop = MakeLoop(r.best);
    const Stored Mu0 = MakeConstants().Mu0;
    r.br_over_bs = static_cast<Extended>(r.best.Br) / r.best.Bs;
    r.initial_permeability = InitialPermeability(loop, Mu0);
    r.permeability_at_hc = PermeabilityAtHc(loop, Mu0);
    r.simulator_line = SimulatorLine(r, r.simulator_placeholders);
  }
  // Must stay after the block above, whose deviations and Br / Bs go into the texts; it runs for a
  // failed fit too, which gets its no-fit warning here.
  r.warnings = MakeWarnings(r);
  return r;
}

}  // namespace corefit
