#include "fit/circuit.h"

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
                                 std::span<const LossFigure> figures, unsigned workers) {
  CircuitResistance r;
  r.fit = ExactResistance(core, figures[0], figures[1]);
  if (!r.fit.found) return r;
  MaterialInput input = fit.input;
  input.more_losses.clear();
  input.density.reset();
  const Stored hysteresis = Store(*r.fit.hysteresis_energy * figures[0].Frequency);
  input.loss_p = {.value = hysteresis, .text = text::ShortestNumber(hysteresis)};
  const FitResult refit = FitMaterial(input, workers, {.refine = true});
  if (!Refined(refit)) {
    r.fit = ResistanceFit{};
    r.fit.reason = "the model cannot be fitted to the hysteresis part " +
                   text::ShortestNumber(hysteresis) +
                   " W/m3 of the first figure that the resistance leaves it";
    return r;
  }
  r.refitted = Chosen(refit);
  r.inductor_line = refit.simulator_line;
  // The split with the refitted model's own loss, which meets W f to the fit's precision.
  for (LossSplit& split : r.fit.splits) {
    split.hysteresis = ModelLossAtPeak(*r.refitted, split.figure.PeakB, split.figure.Frequency);
    split.deviation = (split.hysteresis + split.resistance - split.figure.LossMeasured) /
                      split.figure.LossMeasured;
  }
  return r;
}

}  // namespace

CircuitFigures MakeCircuitFigures(const FitResult& fit, const CircuitOptions& options,
                                  unsigned workers) {
  CircuitFigures out;
  out.figures = AllLossFigures(fit.data, MoreLossFigures(fit.input));
  out.steinmetz = FitSteinmetz(out.figures);
  out.steinmetz_warnings = SteinmetzWarnings(out.steinmetz, out.figures);
  if (!fit.fitted && !Refined(fit)) return out;

  const Candidate& c = Chosen(fit);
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
    r = ExactWithRefit(fit, *core, out.figures, workers);
  } else {
    std::vector<Extended> model;
    for (const LossFigure& f : out.figures) {
      model.push_back(ModelLossAtPeak(c, f.PeakB, f.Frequency));
    }
    r.fit = LeastSquaresResistance(*core, out.figures, model);
    r.inductor_line = fit.simulator_line;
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
