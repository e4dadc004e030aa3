#include "fit/fit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "error/error.h"
#include "fit/circuit.h"
#include "fit/slip.h"
#include "model/loop.h"
#include "search/pool.h"
#include "text/number_text.h"
#include "text/readable.h"

namespace corefit {
namespace {

using text::Rounded;
using text::ShortestNumber;

// What a warning's rule sees: the material, the fit it is found for, and the refine step when
// that fit is the refined one.
struct RuleInput {
  const FitResult& result;
  const Fit& fit;
  const RefineResult* step;  // the refine step, for the refined fit only
  const TargetFit* targets;  // the fit of further targets, for the refined fit only
};

// The warnings of a fit, each what its rule finds (none, one, or one per range).
using Rule = std::vector<std::string> (*)(const RuleInput&);

std::vector<std::string> NoFit(const RuleInput& in) {
  if (in.fit.fitted) return {};
  return {
      "No fit: no parameter set of the fine search came within 100 % of the data (fit error "
      "below 1), so the result is Bs = Br = Hc = 0. Check the units of every value and that "
      "the knee point lies below the saturation point; a loss figure far from what the "
      "curve allows has the same effect."};
}

// "the core loss 2: the model gives 60000 W/m3 against the entered 100000 W/m3 (-40.00 %)":
// the largest of the deviations the fit error covers (the curve points, then the loss figures it
// covers, the first of equals) with its values.
std::string LargestDeviation(const Fit& f) {
  std::string what = "knee field";
  Deviation worst = f.knee;
  text::Quantity quantity = text::Quantity::kField;
  if (std::fabs(f.saturation.deviation) > std::fabs(worst.deviation)) {
    what = "saturation field";
    worst = f.saturation;
  }
  const std::size_t covered = std::min(f.loss_terms, f.losses.size());
  for (std::size_t k = 0; k < covered; ++k) {
    if (!(std::fabs(f.losses[k].deviation) > std::fabs(worst.deviation))) continue;
    what = covered == 1 ? "core loss" : "core loss " + std::to_string(k + 1);
    worst = f.losses[k];
    quantity = text::Quantity::kLoss;
  }
  std::string unit = " ";
  unit += SiUnit(quantity);
  // With further targets every one of them counts: the curve's points by their number.
  for (const TargetDeviation& t : f.targets) {
    if (t.weight == 0 || !(std::fabs(t.value.deviation) > std::fabs(worst.deviation))) continue;
    const TargetKindRow& row = KindRow(t.kind);
    what = t.kind == TargetKind::kCurve ? "field of curve point " + std::to_string(t.index + 1)
                                        : std::string(row.label);
    if (t.kind == TargetKind::kLoss && f.losses.size() > 1) {
      what += " " + std::to_string(t.index + 1);
    }
    worst = t.value;
    unit = row.unit.empty() ? "" : " " + std::string(row.unit);
  }
  return "the " + what + ": the model gives " + text::Plain(worst.model) + unit +
         " against the entered " + text::Plain(worst.entered) + unit + " (" +
         text::DeviationPercent(worst.deviation) + ")";
}

// What a fit of loss figures at several frequencies meets in the model: its loss per cycle does
// not depend on frequency. Empty unless the fit error covers figures at two frequencies or more.
std::string FrequencyNote(const FitResult& r, const Fit& f) {
  std::vector<Stored> frequencies{r.input.loss_f.value};
  for (const LossInput& l : r.input.more_losses) frequencies.push_back(l.f.value);
  const std::size_t covered = std::min({f.loss_terms, f.losses.size(), frequencies.size()});
  bool several = false;
  for (std::size_t k = 1; k < covered; ++k) several = several || frequencies[k] != frequencies[0];
  if (!several) return {};
  std::string off;
  for (std::size_t k = 0; k < covered; ++k) {
    off += (k == 0             ? ""
            : k + 1 == covered ? " and "
                               : ", ") +
           text::DeviationPercent(f.losses[k].deviation) + " at " + text::Plain(frequencies[k]) +
           " Hz";
  }
  return " The model's loss per cycle is the same at every frequency (its loss is proportional "
         "to f), while a material's loss per cycle grows with frequency: the loss figures are "
         "off by " +
         off +
         ". For a circuit that runs at one frequency, enter the loss figure at that frequency "
         "alone.";
}

// The fit error over the curve points and the loss figures alone: for a fit of further targets
// these still decide whether the model follows the datasheet at all (the further targets' misses
// have warnings of their own); for any other fit its fit error.
Stored FollowedError(const Fit& f) {
  if (f.targets.empty()) return f.fit_error;
  Extended squares = PointSquares(f.saturation.deviation, f.knee.deviation);
  for (const Deviation& d : f.losses) squares = squares + Power<2>(d.deviation);
  return Store(std::sqrt(squares));
}

std::vector<std::string> PoorFit(const RuleInput& in) {
  const Fit& f = in.fit;
  if (!f.fitted || !IsPoorFit(f.fit_error) || CannotFollow(FollowedError(f))) return {};
  std::string text = "Poor fit: the fit error is ";
  text += Rounded(f.fit_error, 4) + ", above " + Rounded(kPoorFitError) +
          ". The largest deviation is " + LargestDeviation(f) + ".";
  text += f.source == FitSource::kRefined
              ? " No parameter set of the model meets these figures more closely."
              : " The model's three parameters cannot follow these figures closely; check them "
                "against the datasheet.";
  return {text};
}

std::vector<std::string> CannotFollowRule(const RuleInput& in) {
  const Fit& f = in.fit;
  if (!f.fitted || !CannotFollow(FollowedError(f))) return {};
  std::string text = "The model cannot follow these figures: the fit error is ";
  text += Rounded(f.fit_error, 4) + ", above " + Rounded(kInvalidFitError) +
          ", so the fit is no model of this datasheet. The largest deviation is " +
          LargestDeviation(f) + ".";
  // With loss figures at several frequencies their spread is the likelier cause, which Judge
  // adds.
  if (!FrequencyNote(in.result, f).empty()) return {text};
  return {text +
          " Check the unit of every value: a loss in kW/m3 or a frequency in kHz typed without "
          "its unit is the usual cause."};
}

std::vector<std::string> ImplausibleRule(const RuleInput& in) {
  if (!in.fit.fitted) return {};
  const std::optional<std::string> why = Implausible(in.fit.parameters);
  if (!why) return {};
  return {"Implausible parameters: " + *why +
          ". No material has such a loop, so the fit means nothing; check the unit of every "
          "value."};
}

// Raised with or without a fit: a slip in the entered values.
std::vector<std::string> PeakAboveSaturation(const RuleInput& in) {
  const MaterialInput& input = in.result.input;
  std::vector<Stored> peaks{input.loss_b.value};
  for (const LossInput& l : input.more_losses) peaks.push_back(l.b.value);
  std::vector<std::string> texts;
  for (std::size_t k = 0; k < peaks.size(); ++k) {
    if (!Gt(peaks[k], input.sat_b.value)) continue;
    texts.push_back(PeakAboveSaturationText(peaks[k], input.sat_b.value,
                                            peaks.size() == 1 ? 0 : static_cast<int>(k + 1)));
  }
  return texts;
}

std::vector<std::string> SquareLoop(const RuleInput& in) {
  const Fit& f = in.fit;
  if (!f.fitted || !IsSquareLoop(f.parameters)) return {};
  return {"Square loop: Br/Bs is " + Rounded(static_cast<double>(f.br_over_bs), 4) +
          ", above 2/3. The simulator's solver is known to stall on such square loops; if a "
          "simulation hangs or takes tiny time steps, this is the likely cause."};
}

std::vector<std::string> CollapsedRange(const RuleInput& in) {
  const GridSearch& grid = in.result.grid;
  // Without an accepted candidate the bounds are the scan's starting values, never equal.
  if (!in.fit.fitted || grid.bounds_scan.accepted == 0) return {};
  const Bounds& b = grid.bounds_scan.bounds;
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

// Every loss figure's peak induction, with the model's peak field there: the first as entered
// (PointB(3)), then the further ones. Each is checked as the first is, whether the fit covers it
// or only shows the model's value at it: a figure where the model's loss means nothing makes
// that value, and the fit given with it, mean nothing too.
struct LossPeak {
  std::size_t figure;  // from 1
  Stored peak_b, peak_h;
};
std::vector<LossPeak> LossPeaks(const RuleInput& in) {
  std::vector<LossPeak> peaks = {{1, in.result.data.PointB(3), in.fit.peak_h}};
  const std::vector<LossInput>& more = in.result.input.more_losses;
  for (std::size_t k = 0; k < more.size(); ++k) {
    const Stored peak_h = k + 1 < in.fit.peak_fields.size() ? in.fit.peak_fields[k + 1] : 0;
    peaks.push_back({k + 2, more[k].b.value, peak_h});
  }
  return peaks;
}

std::vector<std::string> LossBelowHc(const RuleInput& in) {
  if (!in.fit.fitted) return {};
  const Candidate& c = in.fit.parameters;
  std::vector<std::string> texts;
  for (const LossPeak& p : LossPeaks(in)) {
    if (PeakAtOrAboveBs(c, p.peak_b) || PeakFieldAboveHc(c, p.peak_b)) continue;
    texts.push_back(LossBelowHcText(c, p.peak_b, p.peak_h, p.figure));
  }
  return texts;
}

std::vector<std::string> PeakAboveBs(const RuleInput& in) {
  if (!in.fit.fitted) return {};
  std::vector<std::string> texts;
  for (const LossPeak& p : LossPeaks(in)) {
    if (!PeakAtOrAboveBs(in.fit.parameters, p.peak_b)) continue;
    texts.push_back(PeakAboveBsText(in.fit.parameters, p.peak_b, p.figure));
  }
  return texts;
}

// Raised with or without a fit: it also explains a no-fit result.
std::vector<std::string> EqualInductions(const RuleInput& in) {
  const MaterialInput& input = in.result.input;
  if (!SameInduction(input.knee_b.value, input.sat_b.value)) return {};
  return {SameInductionText(input.sat_b.value)};
}

std::vector<std::string> CoreSize(const RuleInput& in) {
  if (!in.result.input.core) return {};
  const CoreGeometry& core = *in.result.input.core;
  std::vector<std::string> texts;
  if (WithoutUnit(core.A.text) && CoreAreaTooLarge(core.A.value)) {
    texts.push_back(CoreAreaText(core.A.value, core.A.text));
  }
  if (WithoutUnit(core.Lm.text) && CorePathTooLong(core.Lm.value)) {
    texts.push_back(CorePathText(core.Lm.value, core.Lm.text));
  }
  if (GapNotBelowPath(core.Lg.value, core.Lm.value)) {
    texts.push_back(CoreGapText(core.Lg.value, core.Lm.value));
  }
  return texts;
}

// The texts of the items of `found` (none when it is null) whose `field` is `key`, in order.
template <class Item, class Key>
std::vector<std::string> TextsOf(const std::vector<Item>* found, Key Item::*field, Key key) {
  std::vector<std::string> texts;
  if (found == nullptr) return texts;
  for (const Item& item : *found) {
    if (item.*field == key) texts.push_back(item.text);
  }
  return texts;
}

// The texts the refine step found for `code` (fit/refine.cpp), in the order it found them.
template <WarningCode code>
std::vector<std::string> FoundByRefine(const RuleInput& in) {
  return TextsOf(in.step ? &in.step->warnings : nullptr, &Warning::code, code);
}

// The notes the fit of further targets made of `finding` (fit/targets.cpp).
template <TargetFinding finding>
std::vector<std::string> FoundByTargets(const RuleInput& in) {
  return TextsOf(in.targets ? &in.targets->notes : nullptr, &TargetNote::finding, finding);
}

// The circuit figures' warnings of `code`, in the order the figures are shown (fit/circuit.h).
template <WarningCode code>
std::vector<std::string> FoundInCircuit(const RuleInput& in) {
  const CircuitFigures& c = in.result.circuit;
  std::vector<std::string> texts;
  const auto take = [&](const std::vector<Warning>& warnings) {
    for (const Warning& w : warnings) {
      if (w.code == code) texts.push_back(w.text);
    }
  };
  if (c.core) take(c.core->warnings);
  for (const OperatingResult& r : c.operating) take(r.warnings);
  if (code == WarningCode::kSteinmetzExponent) {
    texts.insert(texts.end(), c.steinmetz_warnings.begin(), c.steinmetz_warnings.end());
  }
  if (code == WarningCode::kResistanceDominates && c.resistance && c.resistance->fit.warning) {
    texts.push_back(*c.resistance->fit.warning);
  }
  return texts;
}

// The table of warnings, one row per WarningCode at the code's own index: the code the
// machine-readable outputs give, the label of a summary table, the severity, the concern, the
// scope and the rule that raises it. A fit's warnings are its rules' texts in the order of the
// table. To add a warning: its WarningCode (fit/warning.h), its rule above and its row here, in
// the code's place; a rule of scope kSearch runs for the grid's fit only.
struct WarningKind {
  WarningCode code;
  std::string_view name;
  std::string_view label;
  Severity severity;  // what it does to the verdict
  Concern concern;    // what the report shows it beside
  Scope scope;        // whose fit it is found for
  Rule rule;
};
constexpr std::array<WarningKind, kWarningCodes> kWarnings{{
    {WarningCode::kNoFit, "no_fit", "no fit", Severity::kNoResult, Concern::kFit, Scope::kSearch,
     NoFit},
    {WarningCode::kLossBelowHc, "loss_below_hc", "loss below Hc", Severity::kInvalid,
     Concern::kLoss, Scope::kFit, LossBelowHc},
    {WarningCode::kPeakAboveBs, "peak_above_bs", "peak above Bs", Severity::kInvalid,
     Concern::kLoss, Scope::kFit, PeakAboveBs},
    {WarningCode::kImplausible, "implausible_parameters", "implausible parameters",
     Severity::kInvalid, Concern::kFit, Scope::kFit, ImplausibleRule},
    {WarningCode::kCannotFollow, "cannot_follow", "cannot follow", Severity::kInvalid,
     Concern::kFit, Scope::kFit, CannotFollowRule},
    // Found by Refine (fit/refine.cpp); every one asks the user to look.
    {WarningCode::kNoExactFit, "no_exact_fit", "no exact fit", Severity::kCheck, Concern::kFit,
     Scope::kFit, FoundByRefine<WarningCode::kNoExactFit>},
    {WarningCode::kTwoSolutions, "two_solutions", "two solutions", Severity::kCheck, Concern::kFit,
     Scope::kFit, FoundByRefine<WarningCode::kTwoSolutions>},
    {WarningCode::kWorseThanGrid, "worse_than_grid", "worse than grid", Severity::kCheck,
     Concern::kFit, Scope::kFit, FoundByRefine<WarningCode::kWorseThanGrid>},
    // Found by the fit of further targets (fit/targets.cpp); every one asks the user to look.
    {WarningCode::kCurveNotMonotonic, "curve_not_monotonic", "curve not monotonic",
     Severity::kCheck, Concern::kCurve, Scope::kFit,
     FoundByTargets<TargetFinding::kCurveNotMonotonic>},
    {WarningCode::kPointAboveSaturation, "point_above_saturation", "point above saturation",
     Severity::kCheck, Concern::kCurve, Scope::kFit,
     FoundByTargets<TargetFinding::kPointAboveSaturation>},
    {WarningCode::kMuIUnreachable, "mu_i_unreachable", "µi unreachable", Severity::kCheck,
     Concern::kFit, Scope::kFit, FoundByTargets<TargetFinding::kMuIUnreachable>},
    {WarningCode::kPoorFit, "poor_fit", "poor fit", Severity::kCheck, Concern::kFit, Scope::kFit,
     PoorFit},
    {WarningCode::kSquareLoop, "square_loop", "square loop", Severity::kCheck, Concern::kCurve,
     Scope::kFit, SquareLoop},
    {WarningCode::kCollapsedRange, "collapsed_range", "collapsed range", Severity::kCheck,
     Concern::kFit, Scope::kSearch, CollapsedRange},
    {WarningCode::kSameInduction, "same_induction", "same induction", Severity::kCheck,
     Concern::kCurve, Scope::kInput, EqualInductions},
    {WarningCode::kPeakAboveSaturation, "peak_above_saturation", "peak above saturation",
     Severity::kCheck, Concern::kLoss, Scope::kInput, PeakAboveSaturation},
    {WarningCode::kCoreSize, "core_size", "core size", Severity::kCheck, Concern::kCore,
     Scope::kInput, CoreSize},
    // Found with the circuit figures of the chosen fit (fit/circuit.h); every one asks the
    // user to look.
    {WarningCode::kNoSaturationCurrent, "no_saturation_current", "no saturation current",
     Severity::kCheck, Concern::kCore, Scope::kCircuit,
     FoundInCircuit<WarningCode::kNoSaturationCurrent>},
    {WarningCode::kSaturationBelowPeak, "saturation_below_peak", "saturates early",
     Severity::kCheck, Concern::kCore, Scope::kCircuit,
     FoundInCircuit<WarningCode::kSaturationBelowPeak>},
    {WarningCode::kAtBelowHc, "at_below_hc", "point below Hc", Severity::kCheck, Concern::kLoss,
     Scope::kCircuit, FoundInCircuit<WarningCode::kAtBelowHc>},
    {WarningCode::kAtAboveBs, "at_above_bs", "point above Bs", Severity::kCheck, Concern::kLoss,
     Scope::kCircuit, FoundInCircuit<WarningCode::kAtAboveBs>},
    {WarningCode::kAtNeedsCore, "at_needs_core", "point needs core", Severity::kCheck,
     Concern::kCore, Scope::kCircuit, FoundInCircuit<WarningCode::kAtNeedsCore>},
    {WarningCode::kSteinmetzExponent, "steinmetz_exponent", "Steinmetz exponent", Severity::kCheck,
     Concern::kLoss, Scope::kCircuit, FoundInCircuit<WarningCode::kSteinmetzExponent>},
    {WarningCode::kResistanceDominates, "resistance_dominates", "resistance dominates",
     Severity::kCheck, Concern::kLoss, Scope::kCircuit,
     FoundInCircuit<WarningCode::kResistanceDominates>},
}};

// Every row stands at its code's index and has a name: a code added without its row, or a row
// out of place, stops the build here.
constexpr bool RowsInCodeOrder() {
  for (std::size_t i = 0; i < kWarnings.size(); ++i) {
    if (static_cast<std::size_t>(kWarnings[i].code) != i || kWarnings[i].name.empty() ||
        kWarnings[i].rule == nullptr) {
      return false;
    }
  }
  return true;
}
static_assert(RowsInCodeOrder(), "every WarningCode needs its row in kWarnings, in code order");

const WarningKind& Kind(WarningCode code) {
  return kWarnings.at(static_cast<std::size_t>(code));
}

// The warnings and the verdict of `fit`, from the rules of its scopes.
void Judge(const FitResult& result, Fit& fit, const RefineResult* step,
           const TargetFit* targets = nullptr) {
  const RuleInput in{result, fit, step, targets};
  std::vector<Warning> warnings;
  for (const WarningKind& kind : kWarnings) {
    if (kind.scope == Scope::kSearch && fit.source != FitSource::kGrid) continue;
    if (kind.scope == Scope::kCircuit) continue;  // added to the chosen fit with its figures
    for (std::string& text : kind.rule(in)) warnings.push_back({kind.code, std::move(text)});
  }
  // A fit of loss figures at several frequencies that misses them says why, once: in the first
  // warning about the miss.
  if (const std::string note = FrequencyNote(result, fit); !note.empty()) {
    for (Warning& w : warnings) {
      if (w.code == WarningCode::kCannotFollow || w.code == WarningCode::kNoExactFit ||
          w.code == WarningCode::kPoorFit) {
        w.text += note;
        break;
      }
    }
  }
  std::vector<Severity> severities;
  for (const Warning& w : warnings) severities.push_back(Kind(w.code).severity);
  fit.warnings = std::move(warnings);
  fit.verdict = MakeVerdict(fit.fitted, severities);
}

// The circuit figures' warnings, after the chosen fit's own, and its verdict with them.
void AddCircuitWarnings(FitResult& r) {
  const RuleInput in{r, r.chosen, nullptr, nullptr};
  std::vector<Warning> found;
  for (const WarningKind& kind : kWarnings) {
    if (kind.scope != Scope::kCircuit) continue;
    for (std::string& text : kind.rule(in)) found.push_back({kind.code, std::move(text)});
  }
  if (found.empty()) return;
  for (Warning& w : found) r.chosen.warnings.push_back(std::move(w));
  std::vector<Severity> severities;
  for (const Warning& w : r.chosen.warnings) severities.push_back(Kind(w.code).severity);
  r.chosen.verdict = MakeVerdict(r.chosen.fitted, severities);
}

// The simulator line of `fit` and its value from "Hc=" on.
void SimulatorLine(const MaterialInput& input, Fit& fit) {
  if (!fit.fitted) return;
  const Candidate& c = fit.parameters;
  std::string line = "L1 n1 n2 Hc=" + ShortestNumber(c.Hc) + " Br=" + ShortestNumber(c.Br) +
                     " Bs=" + ShortestNumber(c.Bs);
  fit.simulator_placeholders = !input.core.has_value();
  if (fit.simulator_placeholders) {
    line += " A=<area m2> Lm=<path m> Lg=<gap m> N=<turns>";
  } else {
    for (const CoreValue& v : kCoreValues) {
      line.append(" ").append(v.key).append("=");
      line += ShortestNumber(((*input.core).*v.member).value);
    }
  }
  fit.simulator_line = line;
  fit.simulator_value = line.substr(line.find("Hc="));
}

// The loop figures of a fitted parameter set.
void LoopShape(Fit& fit) {
  const Loop loop = MakeLoop(fit.parameters);
  const Stored Mu0 = MakeConstants().Mu0;
  fit.br_over_bs = static_cast<Extended>(fit.parameters.Br) / fit.parameters.Bs;
  fit.initial_permeability = InitialPermeability(loop, Mu0);
  fit.permeability_at_hc = PermeabilityAtHc(loop, Mu0);
}

// The fit of the grid's best.
Fit FitOfGrid(const FitResult& r, std::span<const LossFigure> more) {
  const GridSearch& grid = r.grid;
  const BestResult& best = grid.fine_search.best;
  Fit fit;
  fit.source = FitSource::kGrid;
  fit.parameters = {.Hc = best.BestHc, .Br = best.BestBr, .Bs = best.BestBs};
  fit.fit_error = best.BestError;
  fit.loss_terms = 1;
  // A candidate is kept only with a fit error below 1, so BestError < 1 tells a fit from the
  // untouched no-fit result.
  fit.fitted = Lt(best.BestError, 1) && !grid.result_line.empty();
  if (!fit.fitted) return fit;
  const Evaluation& e = grid.evaluation;
  fit.saturation = {.entered = r.data.PointH(1),
                    .model = e.PointH(4),
                    .deviation = ShownDeviation(e.PointDeviation(1))};
  fit.knee = {.entered = r.data.PointH(2),
              .model = e.PointH(5),
              .deviation = ShownDeviation(e.PointDeviation(2))};
  fit.loss = {.entered = r.data.LossMeasured,
              .model = e.Loss.LossModel,
              .deviation = ShownDeviation(e.LossDeviation)};
  fit.peak_h = e.PointH(6);
  LoopShape(fit);
  ScoredCandidate scored = ScoreCandidate(r.data, AllLossFigures(r.data, more), fit.parameters);
  fit.losses = std::move(scored.losses);
  fit.peak_fields = std::move(scored.peak_fields);
  return fit;
}

// A refined fit of the scored parameters `s` with the fit error `fit_error`: within 100 % of the
// data (the grid's own rule for a fit) it is fitted.
Fit RefinedFitOf(const ScoredCandidate& s, Stored fit_error) {
  Fit fit;
  fit.source = FitSource::kRefined;
  fit.parameters = s.parameters;
  fit.fit_error = fit_error;
  fit.loss_terms = s.losses.size();
  fit.knee = s.knee;
  fit.saturation = s.saturation;
  if (!s.losses.empty()) fit.loss = s.losses.front();
  fit.losses = s.losses;
  if (!s.peak_fields.empty()) fit.peak_h = s.peak_fields.front();
  fit.peak_fields = s.peak_fields;
  fit.fitted = Lt(fit_error, 1);
  if (fit.fitted) LoopShape(fit);
  return fit;
}

// The fit of the refine step's best.
Fit FitOfRefined(const RefineResult& step) {
  if (!step.refined) {
    Fit fit;
    fit.source = FitSource::kRefined;
    return fit;
  }
  return RefinedFitOf(step.best.fit, step.best.fit.FitError);
}

// The fit of further targets: the parameters and fit error of `t`, with the deviations of the
// curve points and loss figures scored as the refine step scores them.
Fit FitOfTargets(const FitResult& r, std::span<const LossFigure> more, const TargetFit& t) {
  Fit fit = RefinedFitOf(ScoreCandidate(r.data, AllLossFigures(r.data, more), t.best.parameters),
                         t.best.FitError);
  fit.targets = t.best.deviations;
  fit.curve = t.best.curve;
  return fit;
}

// The refine step alone from its fixed starts, without the grid search: what a slip trial
// costs. std::nullopt for a curve out of order.
std::optional<Fit> CheapFit(const MaterialInput& input) {
  if (CheckCurve(input) != CurveCheck::kInOrder) return std::nullopt;
  FitResult r;
  r.input = input;
  r.data = EnterMaterial(input);
  Refinement& refined = r.refined.emplace();
  refined.step = Refine(r.data, MoreLossFigures(input), BestResult{});
  refined.fit = FitOfRefined(refined.step);
  Judge(r, refined.fit, &refined.step);
  return refined.fit;
}

}  // namespace

bool IsPoorFit(Stored fit_error) {
  return static_cast<double>(fit_error) > kPoorFitError;
}

bool CannotFollow(Stored fit_error) {
  return static_cast<double>(fit_error) > kInvalidFitError;
}

std::optional<std::string> Implausible(const Candidate& c) {
  const auto t = [](Stored v) { return ShortestNumber(v); };
  if (!(c.Bs <= kHighestInduction)) {
    return "Bs = " + t(c.Bs) + " T is above " + t(kHighestInduction) +
           " T, where no magnetic material saturates";
  }
  if (!(c.Hc > 0)) return "Hc = " + t(c.Hc) + " A/m is not above zero";
  if (!(c.Br > 0)) return "Br = " + t(c.Br) + " T is not above zero";
  if (!(c.Br < c.Bs)) return "Br = " + t(c.Br) + " T is not below Bs = " + t(c.Bs) + " T";
  return std::nullopt;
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

Scope WarningScope(WarningCode code) {
  return Kind(code).scope;
}

Targets TargetsOf(const MaterialInput& input) {
  Targets t;
  t.curve = input.curve;
  if (input.remanence) {
    t.remanence =
        LoopTarget{.value = input.remanence->value.value, .Hmax = input.remanence->hmax.value};
  }
  if (input.coercivity) {
    t.coercivity =
        LoopTarget{.value = input.coercivity->value.value, .Hmax = input.coercivity->hmax.value};
  }
  if (input.mu_i) t.initial_permeability = input.mu_i->value;
  if (input.al && input.core) {
    // AL = µ0 µi A / Lm in H per turn squared, so 1e9 µ0 A / Lm nH per unit of µi.
    const double per_mu =
        1e9 * static_cast<double>(MakeConstants().Mu0) * input.core->A.value / input.core->Lm.value;
    t.al = AlTarget{.al = input.al->value, .per_mu = per_mu};
  }
  t.weights = input.weights;
  return t;
}

std::vector<LossFigure> MoreLossFigures(const MaterialInput& input) {
  std::vector<LossFigure> figures;
  for (const LossInput& l : input.more_losses) {
    figures.push_back({.LossMeasured = l.p.value, .PeakB = l.b.value, .Frequency = l.f.value});
  }
  return figures;
}

FitResult FitMaterial(const MaterialInput& input, unsigned workers, const FitOptions& options,
                      const CircuitOptions& circuit) {
  WorkerPool pool(workers);  // started once for both scans
  return FitMaterial(input, pool, options, circuit);
}

FitResult FitMaterial(const MaterialInput& input, WorkerPool& pool, const FitOptions& options,
                      const CircuitOptions& circuit) {
  const CurveCheck check = CheckCurve(input);
  if (check != CurveCheck::kInOrder) throw Error(CurveCheckText(check, input));

  FitResult r;
  r.input = input;
  r.data = EnterMaterial(input);
  GridSearch& grid = r.grid;
  grid.bounds_scan = BoundsScan(r.data, pool);
  grid.fine_search = FineSearch(
      r.data, grid.bounds_scan.bounds, [](Stored) {}, pool);
  const BestResult& best = grid.fine_search.best;
  grid.result_line = ResultLine(best).value_or("");
  if (Lt(best.BestError, 1) && !grid.result_line.empty()) {
    grid.evaluation =
        EvaluateCandidate(r.data, {.Hc = best.BestHc, .Br = best.BestBr, .Bs = best.BestBs});
  }
  const std::vector<LossFigure> more = MoreLossFigures(input);
  grid.fit = FitOfGrid(r, more);
  SimulatorLine(input, grid.fit);
  Judge(r, grid.fit, nullptr);

  const Targets targets = TargetsOf(input);
  if (options.refine || targets.Any()) {
    Refinement& refined = r.refined.emplace();
    refined.step = Refine(r.data, more, best);
    if (targets.Any()) {
      refined.targets = RefineTargets(r.data, more, targets, refined.step, best);
    }
    refined.fit = refined.targets && refined.targets->refined
                      ? FitOfTargets(r, more, *refined.targets)
                      : FitOfRefined(refined.step);
    SimulatorLine(input, refined.fit);
    Judge(r, refined.fit, &refined.step, refined.targets ? &*refined.targets : nullptr);
  }
  r.chosen = grid.fit;
  if (r.refined && r.refined->fit.fitted) {
    Refinement& refined = *r.refined;
    const std::optional<std::string> implausible = Implausible(refined.fit.parameters);
    if (implausible) {
      refined.not_chosen = "its parameters break the rules entered values obey: " + *implausible;
    } else if (!grid.fit.fitted && IsPoorFit(refined.fit.fit_error)) {
      refined.not_chosen =
          "the grid search found no fit, and refining only rescues one with a "
          "fit error of at most " +
          Rounded(kPoorFitError) + " (it came to " + Rounded(refined.fit.fit_error, 4) + ")";
    } else {
      r.chosen = refined.fit;
    }
  }
  // A failed, invalid or poor fit: would a value in another unit fit?
  const Fit& c = r.chosen;
  // (Not with further targets: a trial fits the curve points and loss figures alone.)
  if ((!Usable(c.verdict) || IsPoorFit(c.fit_error)) && !targets.Any()) {
    // The trials are independent cheap fits: shared out on the pool like the scans, each
    // result kept at its trial's place, so the slips do not depend on the number of workers.
    r.slips = FindSlipsTogether(r, [&pool](const std::vector<MaterialInput>& inputs) {
      std::vector<std::optional<Fit>> fits(inputs.size());
      RunInOrder(
          pool, inputs.size(), [&inputs](std::size_t i) { return CheapFit(inputs[i]); },
          [&fits](std::size_t i, std::optional<Fit> fit) { fits[i] = std::move(fit); });
      return fits;
    });
  }
  if (options.check && r.chosen.fitted) {
    r.simulated = Simulate(r.chosen.parameters, input, *options.check);
  }
  if (circuit.make) {
    r.circuit = MakeCircuitFigures(r, circuit, [&pool](const MaterialInput& material) {
      CircuitOptions none;
      none.make = false;
      return FitMaterial(material, pool, {.refine = true}, none);
    });
    AddCircuitWarnings(r);
  }
  return r;
}

}  // namespace corefit
