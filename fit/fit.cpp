#include "fit/fit.h"

#include <cmath>

#include "error/error.h"
#include "model/loop.h"
#include "search/pool.h"
#include "text/figure.h"
#include "text/number_text.h"

namespace corefit {
namespace {

using text::Figure;
using text::ShortestNumber;

// The warnings of a fit, each what its rule finds (none, one, or one per range).
using Rule = std::vector<std::string> (*)(const FitResult&);

std::vector<std::string> NoFit(const FitResult& r) {
  if (r.fitted) return {};
  return {
      "No fit: no parameter set of the fine search came within 100 % of the data (fit error "
      "below 1), so the result is Bs = Br = Hc = 0. Check the units of every value and that "
      "the knee point lies below the saturation point; a loss figure far from what the "
      "curve allows has the same effect."};
}

std::vector<std::string> PoorFit(const FitResult& r) {
  const Stored error = r.fine_search.best.BestError;
  if (!r.fitted || !IsPoorFit(error)) return {};
  const DeviationField* worst = &kDeviations[0];
  for (const DeviationField& field : kDeviations) {
    if (std::fabs((r.*field.member).deviation) > std::fabs((r.*worst->member).deviation))
      worst = &field;
  }
  const Deviation& d = r.*worst->member;
  std::string unit = " ";
  unit += SiUnit(worst->quantity);
  return {"Poor fit: the fit error is " + Figure(error, 4) + ", above " + Figure(kPoorFitError) +
          ". The largest deviation is the " + std::string(worst->label) + ": the model gives " +
          Figure(d.model) + unit + " against the entered " + Figure(d.entered) + unit + " (" +
          text::Percent(d.deviation) +
          "). The model's three parameters cannot follow these figures closely; check them "
          "against the datasheet."};
}

std::vector<std::string> SquareLoop(const FitResult& r) {
  if (!r.fitted || !IsSquareLoop(r.best)) return {};
  return {"Square loop: Br/Bs is " + Figure(static_cast<double>(r.br_over_bs), 4) +
          ", above 2/3. The simulator's solver is known to stall on such square loops; if a "
          "simulation hangs or takes tiny time steps, this is the likely cause."};
}

std::vector<std::string> CollapsedRange(const FitResult& r) {
  // Without an accepted candidate the bounds are the scan's starting values, never equal.
  if (!r.fitted || r.bounds_scan.accepted == 0) return {};
  const Bounds& b = r.bounds_scan.bounds;
  struct Range {
    const char* name;
    const char* unit;
    Stored low, high;
  };
  const Range ranges[] = {{"Hc", "A/m", b.HcLow, b.HcHigh},
                          {"Bs", "T", b.BsLow, b.BsHigh},
                          {"Br", "T", b.BrLow, b.BrHigh}};
  std::vector<std::string> texts;
  for (const Range& range : ranges) {
    if (!IsCollapsedRange(range.low, range.high)) continue;
    texts.push_back(
        std::string("Collapsed search range: every parameter set the coarse scan accepted has ") +
        range.name + " = " + ShortestNumber(range.low) + " " + range.unit +
        ", so the fine search did not vary " + range.name +
        ". The result may be less precise than usual in " + range.name + ".");
  }
  return texts;
}

std::vector<std::string> LossBelowHc(const FitResult& r) {
  const Stored peak_b = r.data.PointB(3);
  if (!r.fitted || PeakAtOrAboveBs(r.best, peak_b) || PeakFieldAboveHc(r.best, peak_b)) return {};
  return {LossBelowHcText(r.best, peak_b, r.peak_h)};
}

std::vector<std::string> PeakAboveBs(const FitResult& r) {
  if (!r.fitted || !PeakAtOrAboveBs(r.best, r.data.PointB(3))) return {};
  return {PeakAboveBsText(r.best, r.data.PointB(3))};
}

// Raised with or without a fit: it also explains a no-fit result.
std::vector<std::string> EqualInductions(const FitResult& r) {
  if (!SameInduction(r.input.knee_b.value, r.input.sat_b.value)) return {};
  return {SameInductionText(r.input.sat_b.value)};
}

std::vector<std::string> CoreSize(const FitResult& r) {
  if (!r.input.core) return {};
  const CoreGeometry& core = *r.input.core;
  std::vector<std::string> texts;
  if (WithoutUnit(core.A.text) && CoreAreaTooLarge(core.A.value)) {
    texts.push_back(CoreAreaText(core.A.value, core.A.text));
  }
  if (WithoutUnit(core.Lm.text) && CorePathTooLong(core.Lm.value)) {
    texts.push_back(CorePathText(core.Lm.value, core.Lm.text));
  }
  return texts;
}

// The table of warnings, in the order of WarningCode: the code the machine-readable outputs
// give, the label of a summary table, the severity, the concern and the rule that raises it for
// the grid's fit. To add a warning: its WarningCode (fit/warning.h), its rule above and its row
// here; a warning that only the refine step raises has no rule (nullptr) and is raised there.
struct WarningKind {
  WarningCode code;
  std::string_view name;
  std::string_view label;
  Severity severity;  // what it does to the verdict
  Concern concern;    // what the report shows it beside
  Rule rule;
};
constexpr WarningKind kWarnings[] = {
    {WarningCode::kNoFit, "no_fit", "no fit", Severity::kNoResult, Concern::kFit, NoFit},
    {WarningCode::kLossBelowHc, "loss_below_hc", "loss below Hc", Severity::kInvalid,
     Concern::kLoss, LossBelowHc},
    {WarningCode::kPeakAboveBs, "peak_above_bs", "peak above Bs", Severity::kInvalid,
     Concern::kLoss, PeakAboveBs},
    {WarningCode::kPoorFit, "poor_fit", "poor fit", Severity::kCheck, Concern::kFit, PoorFit},
    {WarningCode::kSquareLoop, "square_loop", "square loop", Severity::kCheck, Concern::kCurve,
     SquareLoop},
    {WarningCode::kCollapsedRange, "collapsed_range", "collapsed range", Severity::kCheck,
     Concern::kFit, CollapsedRange},
    {WarningCode::kSameInduction, "same_induction", "same induction", Severity::kCheck,
     Concern::kCurve, EqualInductions},
    {WarningCode::kCoreSize, "core_size", "core size", Severity::kCheck, Concern::kCore, CoreSize},
    // Raised by Refine (fit/refine.cpp), never for the grid's fit; every one asks the user to
    // look, none makes the refined fit invalid.
    {WarningCode::kNoExactFit, "no_exact_fit", "no exact fit", Severity::kCheck, Concern::kFit,
     nullptr},
    {WarningCode::kTwoSolutions, "two_solutions", "two solutions", Severity::kCheck, Concern::kFit,
     nullptr},
    {WarningCode::kWorseThanGrid, "worse_than_grid", "worse than grid", Severity::kCheck,
     Concern::kFit, nullptr},
};

const WarningKind& Kind(WarningCode code) {
  for (const WarningKind& kind : kWarnings) {
    if (kind.code == code) return kind;
  }
  return kWarnings[0];  // every code has its row
}

std::vector<Warning> MakeWarnings(const FitResult& r) {
  std::vector<Warning> warnings;
  for (const WarningKind& kind : kWarnings) {
    if (kind.rule == nullptr) continue;
    for (std::string& text : kind.rule(r)) warnings.push_back({kind.code, std::move(text)});
  }
  return warnings;
}

// (model - entered) / entered from the search's (entered - model) / entered: the same rounded
// quotient with the other sign, since entered - model and model - entered round alike. A zero
// stays +0, so that no "-0.00 %" is shown.
Stored ModelAgainstEntered(Stored search_deviation) {
  return search_deviation == 0 ? 0 : -search_deviation;
}

std::string SimulatorLine(const FitResult& r, bool& placeholders) {
  const Candidate& c = Chosen(r);
  std::string line = "L1 n1 n2 Hc=" + ShortestNumber(c.Hc) + " Br=" + ShortestNumber(c.Br) +
                     " Bs=" + ShortestNumber(c.Bs);
  placeholders = !r.input.core.has_value();
  if (placeholders) return line + " A=<area m2> Lm=<path m> Lg=<gap m> N=<turns>";
  for (const CoreValue& v : kCoreValues) {
    line.append(" ").append(v.key).append("=");
    line += ShortestNumber(((*r.input.core).*v.member).value);
  }
  return line;
}

}  // namespace

bool IsPoorFit(Stored fit_error) {
  return static_cast<double>(fit_error) > kPoorFitError;
}

bool IsSquareLoop(const Candidate& best) {
  // Both are stored reals, so 3 Br and 2 Bs are exact extended reals.
  return Gt(static_cast<Extended>(best.Br) * 3, static_cast<Extended>(best.Bs) * 2);
}

bool IsCollapsedRange(Stored low, Stored high) {
  return low == high;
}

std::string_view WarningName(WarningCode code) {
  return Kind(code).name;
}

std::string_view WarningLabel(WarningCode code) {
  return Kind(code).label;
}

Severity WarningSeverity(WarningCode code) {
  return Kind(code).severity;
}

Concern WarningConcern(WarningCode code) {
  return Kind(code).concern;
}

std::optional<std::string> ResultLine(const BestResult& best) {
  const auto bs = text::FormatNumber(best.BestBs);
  const auto br = text::FormatNumber(best.BestBr);
  const auto hc = text::FormatNumber(best.BestHc);
  if (!bs || !br || !hc) return std::nullopt;
  std::string line = "Bs=" + *bs + "Br=" + *br + "Hc=" + *hc;
  line.pop_back();  // every number text ends with one blank
  return line;
}

namespace {

// The grid's poor-fit and square-loop rules, for the refined parameters: a refined fit with a
// large fit error (several loss figures the model cannot all meet) or a square loop asks the user
// to look as the grid's would.
void AddRefinedWarnings(RefineResult& r) {
  if (!Refined(r)) return;
  const ScoredCandidate& s = r.best.fit;
  if (IsPoorFit(s.FitError)) {
    // The largest deviation, of the curve points and every loss figure.
    std::string what = "knee field";
    Deviation worst = s.knee;
    std::string unit = " A/m";
    if (std::fabs(s.saturation.deviation) > std::fabs(worst.deviation)) {
      what = "saturation field";
      worst = s.saturation;
    }
    for (std::size_t k = 0; k < s.losses.size(); ++k) {
      if (!(std::fabs(s.losses[k].deviation) > std::fabs(worst.deviation))) continue;
      what = s.losses.size() == 1 ? "core loss" : "core loss " + std::to_string(k + 1);
      worst = s.losses[k];
      unit = " W/m3";
    }
    r.warnings.push_back(
        {WarningCode::kPoorFit,
         "Poor fit: the refined fit error is " + Figure(s.FitError, 4) + ", above " +
             Figure(kPoorFitError) + ". The largest deviation is the " + what +
             ": the model gives " + Figure(worst.model) + unit + " against the entered " +
             Figure(worst.entered) + unit + " (" + text::Percent(worst.deviation) +
             "). No parameter set of the model meets these figures more closely."});
  }
  if (IsSquareLoop(s.parameters)) {
    const double ratio = static_cast<double>(s.parameters.Br) / s.parameters.Bs;
    r.warnings.push_back(
        {WarningCode::kSquareLoop,
         "Square loop: the refined Br/Bs is " + Figure(ratio, 4) +
             ", above 2/3. The simulator's solver is known to stall on such square loops; if a "
             "simulation hangs or takes tiny time steps, this is the likely cause."});
  }
}

}  // namespace

Verdict RefinedVerdict(const RefineResult& r) {
  // Every warning of the refine step is of severity kCheck in the table: it asks the user to
  // look, none makes the fit invalid.
  std::vector<Severity> severities;
  for (const Warning& w : r.warnings) severities.push_back(WarningSeverity(w.code));
  return MakeVerdict(Refined(r), severities);
}

std::vector<LossFigure> MoreLossFigures(const MaterialInput& input) {
  std::vector<LossFigure> figures;
  for (const LossInput& l : input.more_losses) {
    figures.push_back({.LossMeasured = l.p.value, .PeakB = l.b.value, .Frequency = l.f.value});
  }
  return figures;
}

FitResult FitMaterial(const MaterialInput& input, unsigned workers, const FitOptions& options) {
  WorkerPool pool(workers);  // started once for both scans
  return FitMaterial(input, pool, options);
}

FitResult FitMaterial(const MaterialInput& input, WorkerPool& pool, const FitOptions& options) {
  const CurveCheck check = CheckCurve(input);
  if (check != CurveCheck::kInOrder) throw Error(CurveCheckText(check, input));

  FitResult r;
  r.input = input;
  r.data = EnterMaterial(input);
  r.bounds_scan = BoundsScan(r.data, pool);
  r.fine_search = FineSearch(
      r.data, r.bounds_scan.bounds, [](Stored) {}, pool);
  const BestResult& best = r.fine_search.best;
  r.best = {.Hc = best.BestHc, .Br = best.BestBr, .Bs = best.BestBs};

  const std::optional<std::string> line = ResultLine(best);
  r.result_line = line.value_or("");
  // A candidate is kept only with a fit error below 1, so BestError < 1 tells a fit from the
  // untouched no-fit result.
  r.fitted = Lt(best.BestError, 1) && line.has_value();
  if (r.fitted) {
    r.evaluation = EvaluateCandidate(r.data, r.best);
    r.saturation = {.entered = r.data.PointH(1),
                    .model = r.evaluation.PointH(4),
                    .deviation = ModelAgainstEntered(r.evaluation.PointDeviation(1))};
    r.knee = {.entered = r.data.PointH(2),
              .model = r.evaluation.PointH(5),
              .deviation = ModelAgainstEntered(r.evaluation.PointDeviation(2))};
    r.loss = {.entered = r.data.LossMeasured,
              .model = r.evaluation.Loss.LossModel,
              .deviation = ModelAgainstEntered(r.evaluation.LossDeviation)};
    r.peak_h = r.evaluation.PointH(6);
    const Loop loop = MakeLoop(r.best);
    const Stored Mu0 = MakeConstants().Mu0;
    r.br_over_bs = static_cast<Extended>(r.best.Br) / r.best.Bs;
    r.initial_permeability = InitialPermeability(loop, Mu0);
    r.permeability_at_hc = PermeabilityAtHc(loop, Mu0);
  }
  const std::vector<LossFigure> more = MoreLossFigures(input);
  if (r.fitted) {
    const std::vector<LossFigure> figures = AllLossFigures(r.data, more);
    r.losses = ScoreCandidate(r.data, figures, r.best).losses;
  }
  if (options.refine) {
    r.refined = Refine(r.data, more, best);
    AddRefinedWarnings(*r.refined);
  }
  if (r.fitted || Refined(r)) {
    r.simulator_line = SimulatorLine(r, r.simulator_placeholders);
    r.simulator_value = r.simulator_line.substr(r.simulator_line.find("Hc="));
  }
  r.warnings = MakeWarnings(r);
  std::vector<Severity> severities;
  for (const Warning& w : r.warnings) severities.push_back(WarningSeverity(w.code));
  r.verdict = MakeVerdict(r.fitted, severities);
  // With --refine the verdict, and with it the exit status, follow the refined fit.
  if (r.refined) r.verdict = RefinedVerdict(*r.refined);
  return r;
}

}  // namespace corefit
