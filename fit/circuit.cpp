#include "fit/circuit.h"

#include <algorithm>
#include <cmath>

#include "fit/refine.h"
#include "text/number_text.h"

namespace corefit {

std::optional<std::string> CircuitOptionsProblem(const CircuitOptions& options, bool with_core) {
  if (auto problem = SaturationFractionProblem(options.saturation_fraction)) return problem;
  if (auto problem = BandBoundProblem(options.band_bound)) return problem;
  for (const OperatingPoint& point : options.operating_points) {
    if (auto problem = OperatingPointProblem(point, with_core)) return problem;
  }
  return std::nullopt;
}

namespace {

// Two figures at one induction: the resistance that meets both with a hysteresis loss W f, and
// the model refitted to that hysteresis loss at the first figure.
CircuitResistance ExactWithRefit(const FitResult& fit, const WoundCore& core,
                                 std::span<const LossFigure> figures, const Refit& refit) {
  CircuitResistance r;
  r.fit = ExactResistance(core, figures[0], figures[1]);
  if (!r.fit.found) return r;
  MaterialInput input = fit.input;
  input.more_losses.clear();
  input.density.reset();
  const Stored hysteresis = Store(*r.fit.hysteresis_energy * figures[0].Frequency);
  input.loss_p = {.value = hysteresis, .text = text::ShortestNumber(hysteresis)};
  const FitResult refitted = refit(input);
  if (!(refitted.refined && refitted.refined->fit.fitted)) {
    r.fit = ResistanceFit{};
    r.fit.reason = "the model cannot be fitted to the hysteresis part " +
                   text::ShortestNumber(hysteresis) +
                   " W/m3 of the first figure that the resistance leaves it";
    return r;
  }
  r.refitted = refitted.chosen.parameters;
  r.inductor_line = refitted.chosen.simulator_line;
  // The split with the refitted model's own loss, which meets W f to the fit's precision.
  for (LossSplit& split : r.fit.splits) {
    split.hysteresis = ModelLossAtPeak(*r.refitted, split.figure.PeakB, split.figure.Frequency);
    split.deviation = (split.hysteresis + split.resistance - split.figure.LossMeasured) /
                      split.figure.LossMeasured;
  }
  return r;
}

// Several figures: R and the model in least squares together. For a conductance g = 1/R the
// model is refitted (refined over every figure) to the figures less the resistance's loss
// c_i g, and scored by the summed squares of the deviations of model plus resistance from the
// figures; g runs from 0 to where the resistance alone would carry a figure's whole loss, on a
// scan of kScan values, then by golden sections around the best. Each score is one refine step
// from the fit's grid best, and the winner is fitted whole (search and refine) at the end.
CircuitResistance JointLeastSquares(const FitResult& fit, const WoundCore& core,
                                    std::span<const LossFigure> figures, const Refit& refit) {
  constexpr int kScan = 12, kSections = 18;
  struct Trial {
    Extended g = 0;
    Extended score = kInfinity;
    std::optional<Candidate> model;
    ResistanceFit split;
  };
  // The material with the resistance's loss c_i g taken off each figure; std::nullopt when that
  // leaves a figure nothing.
  const auto less_resistance = [&](Extended g) -> std::optional<MaterialInput> {
    MaterialInput input = fit.input;
    input.density.reset();
    std::vector<Stored> targets;
    for (const LossFigure& f : figures) {
      targets.push_back(
          Store(f.LossMeasured - ResistanceCoefficient(core, f.Frequency, f.PeakB) * g));
    }
    if (!std::all_of(targets.begin(), targets.end(), [](Stored v) { return v > 0; })) {
      return std::nullopt;
    }
    input.loss_p = {.value = targets[0], .text = text::ShortestNumber(targets[0])};
    for (std::size_t k = 0; k < input.more_losses.size(); ++k) {
      input.more_losses[k].p = {.value = targets[k + 1],
                                .text = text::ShortestNumber(targets[k + 1])};
    }
    return input;
  };
  const auto scored = [&](Extended g, const Candidate& model) {
    Trial t;
    t.g = g;
    t.model = model;
    t.split.found = true;
    t.split.R = 1 / g;
    Extended sum = 0;
    for (const LossFigure& f : figures) {
      LossSplit s{.figure = f,
                  .hysteresis = ModelLossAtPeak(model, f.PeakB, f.Frequency),
                  .resistance = ResistanceCoefficient(core, f.Frequency, f.PeakB) * g};
      s.deviation = (s.hysteresis + s.resistance - f.LossMeasured) / f.LossMeasured;
      sum += s.deviation * s.deviation;
      t.split.splits.push_back(s);
    }
    t.score = sum;
    return t;
  };
  // A trial refines from the fit's grid best alone (no search of its own): the resistance
  // moves the figures little from the fitted ones.
  const auto failed = [](Extended g) {
    Trial t;
    t.g = g;
    return t;
  };
  const auto score = [&](Extended g) {
    const std::optional<MaterialInput> input = less_resistance(g);
    if (!input) return failed(g);
    const EnteredData data = EnterMaterial(*input);
    const RefineResult refined = Refine(data, MoreLossFigures(*input), fit.grid.fine_search.best);
    if (!refined.refined || !Lt(refined.best.fit.FitError, 1)) return failed(g);
    return scored(g, refined.best.fit.parameters);
  };
  Extended top = kInfinity;
  for (const LossFigure& f : figures) {
    top = std::min(top, f.LossMeasured / ResistanceCoefficient(core, f.Frequency, f.PeakB));
  }
  CircuitResistance r;
  std::vector<Trial> scan;
  for (int i = 1; i <= kScan; ++i) scan.push_back(score(top * i / (kScan + 1)));
  const auto best = std::min_element(
      scan.begin(), scan.end(), [](const Trial& a, const Trial& b) { return a.score < b.score; });
  const Trial at_zero = score(0);
  if (!best->model || !(best->score < at_zero.score)) {
    r.fit.reason =
        "a resistance across the winding does not bring model and figures closer: the "
        "figures' loss does not grow faster with frequency than the model's can follow";
    return r;
  }
  // Golden sections between the scan's neighbours of its best.
  const std::size_t k = static_cast<std::size_t>(best - scan.begin());
  Extended a = top * k / (kScan + 1), b = top * (k + 2) / (kScan + 1);
  Trial winner = *best;
  constexpr Extended kRatio = 0.6180339887498948482L;
  Trial c1 = score(b - kRatio * (b - a)), c2 = score(a + kRatio * (b - a));
  for (int i = 0; i < kSections; ++i) {
    if (c1.score < c2.score) {
      b = c2.g, c2 = c1, c1 = score(b - kRatio * (b - a));
    } else {
      a = c1.g, c1 = c2, c2 = score(a + kRatio * (b - a));
    }
  }
  for (const Trial* t : {&c1, &c2}) {
    if (t->score < winner.score) winner = *t;
  }
  // The winner fitted as a material of its own, search and refine, for the parameters and the
  // simulator line to use: its score is the trial's but for the start of the refine step.
  const FitResult refitted = refit(*less_resistance(winner.g));
  if (!(refitted.refined && refitted.refined->fit.fitted)) {
    r.fit.reason = "the model cannot be fitted to the figures less the resistance's loss";
    return r;
  }
  winner = scored(winner.g, refitted.chosen.parameters);
  r.fit = winner.split;
  r.refitted = winner.model;
  r.inductor_line = refitted.chosen.simulator_line;
  return r;
}

}  // namespace

CircuitFigures MakeCircuitFigures(const FitResult& fit, const CircuitOptions& options,
                                  const Refit& refit) {
  CircuitFigures out;
  out.figures = AllLossFigures(fit.data, MoreLossFigures(fit.input));
  out.steinmetz = FitSteinmetz(out.figures);
  out.steinmetz_warnings = SteinmetzWarnings(out.steinmetz, out.figures);
  if (!fit.chosen.fitted) return out;

  const Candidate& c = fit.chosen.parameters;
  std::optional<WoundCore> core;
  if (fit.input.core) core = MakeWoundCore(*fit.input.core);
  if (core && CoreProblem(*core)) core.reset();

  out.bands = MakeLossBands(c, out.steinmetz, out.figures, options.band_bound);
  if (core) {
    out.core = MakeCoreFigures(c, *core, out.figures, options.saturation_fraction);
  }
  for (const OperatingPoint& point : options.operating_points) {
    out.operating.push_back(EvaluateOperatingPoint(c, core, point));
  }

  if (!core) return out;
  if (out.figures.size() < 2) {
    out.resistance_reason =
        "one loss figure only: a resistance across the winding needs loss figures at two or "
        "more frequencies";
    return out;
  }
  CircuitResistance r;
  if (TwoFrequenciesAtOneInduction(out.figures)) {
    r = ExactWithRefit(fit, *core, out.figures, refit);
  } else {
    r = JointLeastSquares(fit, *core, out.figures, refit);
  }
  if (!r.fit.found) {
    out.resistance_reason = r.fit.reason;
    return out;
  }
  r.resistor_line = "R1 n1 n2 " + text::ShortestNumber(Store(r.fit.R));
  out.resistance = std::move(r);
  return out;
}

}  // namespace corefit
