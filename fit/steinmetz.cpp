/*
 * Fits a power law in frequency and induction to loss figures, then compares a core model's loss
 * with it and solves for a resistance across the winding. FitSteinmetz runs first: its exponents
 * and reference point feed SteinmetzLoss, the warnings and MakeLossBands, which gives frequency
 * bands only with alpha and induction bands only with beta. The resistance functions stand apart
 * from that fit and share ResistanceCoefficient, the loss c that becomes W/m3 when divided by R.
 * What cannot be solved comes back as a result carrying a plain reason, and nothing is kept
 * between calls.
 */
#include "fit/steinmetz.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "fit/validity.h"
#include "text/readable.h"

namespace corefit {
namespace {

std::string Short(double value) {
  return text::Rounded(value, 5);
}

// Printed without a sign, so callers pass a magnitude or a share, such as |ratio - 1|.
std::string Percentage(double fraction) {
  return text::Percent(
      fraction, {.digits = 3, .kind = text::PercentForm::Digits::kSignificant, .sign = false});
}

std::string FigureText(const LossFigure& figure) {
  return text::Rounded(figure.LossMeasured) + " W/m3 at " + text::Rounded(figure.PeakB) +
         " T and " + text::Rounded(figure.Frequency) + " Hz";
}

std::string FiguresText(std::span<const LossFigure> figures) {
  std::string all;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    // The last figure is joined by "and", the earlier ones by commas: "a, b and c".
    if (i > 0) all += i + 1 == figures.size() ? " and " : ", ";
    all += FigureText(figures[i]);
  }
  return all;
}

// Compares the stored values exactly. An empty span gives true, and figures[0] is then never read.
bool AllEqual(std::span<const LossFigure> figures, Stored LossFigure::*member) {
  return std::all_of(figures.begin(), figures.end(),
                     [&](const LossFigure& f) { return f.*member == figures[0].*member; });
}

// The model's loss over the Steinmetz fit's at (f, B), or NaN where the model's loss means
// nothing (peak field not above Hc, or the induction at or above Bs).
Extended Ratio(const Candidate& c, const SteinmetzFit& fit, Extended f, Extended B) {
  // The range checks and the model see B rounded to the stored type, so they agree on which side
  // of Bs it lies; the Steinmetz loss takes B unrounded.
  const Stored b = Store(B);
  if (!PeakFieldAboveHc(c, b) || PeakAtOrAboveBs(c, b)) return kNaN;
  return ModelLossAtPeak(c, b, Store(f)) / SteinmetzLoss(fit, f, B);
}

// The bound itself counts as within. A NaN ratio compares false, so a point where the model means
// nothing is outside the band.
bool Within(Extended ratio, double bound) {
  return std::fabs(ratio - 1) <= bound;
}

// Closed form, no search: the ratio is a pure power of f. The caller makes sure that fit.alpha is
// set, since it is dereferenced here.
FrequencyBand BandInFrequency(const Candidate& c, const SteinmetzFit& fit, const LossFigure& figure,
                              double bound) {
  FrequencyBand band;
  band.induction = figure.PeakB;
  band.at_frequency = figure.Frequency;
  band.ratio = Ratio(c, fit, figure.Frequency, figure.PeakB);
  // The edges below divide by the ratio and raise the quotient to a real power, which needs it
  // finite and positive.
  if (!std::isfinite(band.ratio) || !(band.ratio > 0)) {
    band.reason = "the model's loss means nothing at " + Short(figure.PeakB) +
                  " T (its peak field is not above Hc, or the induction is not below Bs)";
    return band;
  }
  const Extended alpha = *fit.alpha;
  const Extended inf = std::numeric_limits<Extended>::infinity();
  // With alpha at 1 the exponent 1 / (1 - alpha) would divide by zero, so the one ratio decides
  // for every frequency at once.
  if (std::fabs(1 - alpha) < 1e-12L) {
    // The two grow alike: their ratio is the same at every frequency.
    if (Within(band.ratio, bound)) band.band = Band{.low = 0, .high = inf};
  } else {
    const Extended e = 1 / (1 - alpha);
    const Extended a = figure.Frequency * std::pow((1 - bound) / band.ratio, e);
    const Extended b = figure.Frequency * std::pow((1 + bound) / band.ratio, e);
    // The edges swap order with the sign of e. For alpha = 1.5, ratio 1 and bound 0.25, e = -2: a
    // = 1.78 f and b = 0.64 f, so the lower loss limit gives the upper frequency.
    band.band = Band{.low = std::min(a, b), .high = std::max(a, b)};
  }
  // Reached without a band only from the branch where alpha is 1; the other branch sets one.
  if (!band.band) {
    band.reason = "the model's loss is " + Percentage(std::fabs(double(band.ratio) - 1)) +
                  " off the Steinmetz fit at every frequency at this induction";
  }
  return band;
}

InductionBand BandInInduction(const Candidate& c, const SteinmetzFit& fit, Stored frequency,
                              double bound) {
  InductionBand band;
  band.frequency = frequency;
  const Extended Bs = c.Bs;
  // Lies below Br: Bs = 0.4 and Br = 0.1 give 0.04 / 0.5 = 0.08 T.
  const Extended lowest = Bs * c.Br / (Bs + c.Br);
  // The negated comparisons also refuse NaN. Past this point 0 < lowest < Bs, which the
  // logarithmic grid needs.
  if (!(c.Hc > 0) || !(c.Br > 0) || !(c.Br < c.Bs)) {
    band.reason = "the parameters have no loop the loss formula describes";
    return band;
  }
  // A scan over the model's range, evenly in ln B, with each edge bisected to the stored
  // precision of the induction.
  constexpr int kSteps = 600;
  // Samples sit at the middle of each step, so none falls on Bs, where the ratio is NaN. From 0.08
  // to 0.4 T one step multiplies B by 5^(1/600), about 0.27 %.
  const auto at = [&](int j) { return lowest * std::pow(Bs / lowest, (j + 0.5L) / kSteps); };
  const auto in = [&](Extended B) { return Within(Ratio(c, fit, frequency, B), bound); };
  // Bisects between a point within the bound and one outside it, and keeps each on its side
  // throughout. It returns the inner one, so the reported edge itself meets the bound. It stops
  // once the midpoint rounds to either end, with 80 halvings as the cap.
  const auto edge = [&](Extended inside, Extended outside) {
    for (int i = 0; i < 80; ++i) {
      const Extended mid = (inside + outside) / 2;
      if (Store(mid) == Store(inside) || Store(mid) == Store(outside)) break;
      (in(mid) ? inside : outside) = mid;
    }
    return inside;
  };
  std::optional<Band> open;
  for (int j = 0; j < kSteps; ++j) {
    const Extended B = at(j);
    const bool inside = in(B);
    if (inside && !open) {
      // The first sample has no neighbour below to bisect against, so a band already open there
      // starts at the range's lower end and is marked so.
      open = Band{.low = j == 0 ? lowest : edge(B, at(j - 1)), .low_is_range_end = j == 0};
    } else if (!inside && open) {
      // Here the previous sample is the inner point and this one the outer, the reverse of the
      // opening edge.
      open->high = edge(at(j - 1), B);
      band.bands.push_back(*open);
      open.reset();
    }
  }
  // A band still open after the last sample runs to Bs.
  if (open) {
    open->high = Bs;
    open->high_is_range_end = true;
    band.bands.push_back(*open);
  }
  if (band.bands.empty()) {
    band.reason = "the model's loss is more than " + Percentage(bound) +
                  " off the Steinmetz fit at every induction at this frequency";
  }
  return band;
}

ResistanceFit Refused(std::string reason) {
  ResistanceFit fit;
  fit.reason = std::move(reason);
  return fit;
}

// The warning when the resistance carries more than half the loss at the lowest-frequency
// figure: below it the model's hysteresis loss alone should dominate.
void WarnOfDominance(ResistanceFit& fit) {
  const auto lowest = std::min_element(fit.splits.begin(), fit.splits.end(),
                                       [](const LossSplit& a, const LossSplit& b) {
                                         return a.figure.Frequency < b.figure.Frequency;
                                       });
  // With no splits min_element returns the end, which must not be dereferenced.
  if (lowest == fit.splits.end()) return;
  const Extended total = lowest->hysteresis + lowest->resistance;
  // An exact half gives no warning, and neither does a NaN. With 40 from hysteresis and 60 from
  // the resistance the warning says 60 %.
  if (!(lowest->resistance > lowest->hysteresis)) return;
  fit.warning = "The resistance R = " + Short(double(fit.R)) + " ohm would carry " +
                Percentage(double(lowest->resistance / total)) +
                " of the loss at the lowest figure (" + FigureText(lowest->figure) +
                "): the model and the resistance are stretched too far. Fit the model to figures "
                "nearer the circuit's own frequency instead.";
}

}  // namespace

// Centring the logarithms on their means removes the constant term, leaving only the slopes to
// solve; the fitted surface passes through the mean point, which becomes the reference. The
// figures must be positive, since their logarithms are taken.
SteinmetzFit FitSteinmetz(std::span<const LossFigure> figures) {
  SteinmetzFit fit;
  if (figures.size() < 2) {
    fit.reason =
        "one loss figure only: a Steinmetz fit needs two or more loss figures, at other "
        "frequencies or inductions";
    return fit;
  }
  const bool one_frequency = AllEqual(figures, &LossFigure::Frequency);
  const bool one_induction = AllEqual(figures, &LossFigure::PeakB);
  if (one_frequency && one_induction) {
    fit.reason = "every loss figure lies at one frequency and one induction (" +
                 Short(figures[0].PeakB) + " T, " + Short(figures[0].Frequency) +
                 " Hz): a Steinmetz fit needs figures at two or more frequencies or inductions";
    return fit;
  }
  const Extended n = static_cast<Extended>(figures.size());
  Extended mx = 0, my = 0, mz = 0;
  for (const LossFigure& f : figures) {
    mx += std::log(static_cast<Extended>(f.Frequency));
    my += std::log(static_cast<Extended>(f.PeakB));
    mz += std::log(static_cast<Extended>(f.LossMeasured));
  }
  mx /= n, my /= n, mz /= n;
  Extended Sxx = 0, Syy = 0, Sxy = 0, Sxz = 0, Syz = 0;
  for (const LossFigure& f : figures) {
    const Extended x = std::log(static_cast<Extended>(f.Frequency)) - mx;
    const Extended y = std::log(static_cast<Extended>(f.PeakB)) - my;
    const Extended z = std::log(static_cast<Extended>(f.LossMeasured)) - mz;
    Sxx += x * x, Syy += y * y, Sxy += x * y, Sxz += x * z, Syz += y * z;
  }
  if (one_induction) {
    // Sxx is not zero here, because the frequencies were found to differ. Losses of 10 at 100 Hz
    // and 30 at 200 Hz give ln 3 / ln 2 = 1.585.
    fit.alpha = Sxz / Sxx;
  } else if (one_frequency) {
    fit.beta = Syz / Syy;
  } else {
    const Extended det = Sxx * Syy - Sxy * Sxy;
    // The determinant over Sxx Syy is 1 minus the squared correlation of ln f and ln B, so the
    // limit does not depend on how widely the figures spread. Two figures differing in both values
    // give 0 up to rounding. The negated test refuses NaN too.
    if (!(det > 1e-9L * Sxx * Syy)) {
      fit.reason =
          "the loss figures' frequencies and inductions change together (two figures that "
          "differ in both, or figures in line on a log-log plot), so the frequency exponent "
          "cannot be told from the induction exponent: add a figure at the induction or the "
          "frequency of one already given";
      return fit;
    }
    // Cramer's rule on the two normal equations.
    fit.alpha = (Syy * Sxz - Sxy * Syz) / det;
    fit.beta = (Sxx * Syz - Sxy * Sxz) / det;
  }
  fit.fitted = true;
  fit.f0 = std::exp(mx), fit.B0 = std::exp(my), fit.P0 = std::exp(mz);
  if (fit.alpha && fit.beta) {
    fit.k = fit.P0 / (std::pow(fit.f0, *fit.alpha) * std::pow(fit.B0, *fit.beta));
  }
  for (const LossFigure& f : figures) {
    // SteinmetzLoss reads the reference and exponents, so these must be set before this loop.
    fit.deviations.push_back((SteinmetzLoss(fit, f.Frequency, f.PeakB) - f.LossMeasured) /
                             f.LossMeasured);
  }
  return fit;
}

// A missing exponent makes its factor 1. Call it only for a fitted fit: the default f0 and B0 are
// 0 and are divided by here.
Extended SteinmetzLoss(const SteinmetzFit& fit, Extended f, Extended B) {
  return fit.P0 * std::pow(f / fit.f0, fit.alpha.value_or(0)) *
         std::pow(B / fit.B0, fit.beta.value_or(0));
}

std::vector<std::string> SteinmetzWarnings(const SteinmetzFit& fit,
                                           std::span<const LossFigure> figures) {
  std::vector<std::string> warnings;
  const auto check = [&](const std::optional<Extended>& exponent, const char* name, const char* of,
                         double lowest, double highest) {
    // An exponent that was not found raises no warning, and the limits themselves are accepted:
    // alpha = 1 passes, 0.9 warns.
    if (!exponent || (*exponent >= lowest && *exponent <= highest)) return;
    warnings.push_back("The Steinmetz " + std::string(name) + " = " + Short(double(*exponent)) +
                       " lies outside " + Short(lowest) + " ... " + Short(highest) +
                       ", where the losses of magnetic materials grow with " + of +
                       ": a loss figure is likely mistyped (a unit such as kW/m3 for W/m3, or "
                       "kHz for Hz). Check the figures " +
                       FiguresText(figures) + ".");
  };
  check(fit.alpha, "frequency exponent alpha", "frequency", kLowestAlpha, kHighestAlpha);
  check(fit.beta, "induction exponent beta", "induction", kLowestBeta, kHighestBeta);
  return warnings;
}

LossBands MakeLossBands(const Candidate& c, const SteinmetzFit& fit,
                        std::span<const LossFigure> figures, double bound) {
  LossBands bands;
  bands.bound = bound;
  if (!fit.fitted) {
    // Both kinds of band carry the fit's own reason, so a caller reading either list learns why it
    // is empty.
    bands.frequency_reason = bands.induction_reason = "no Steinmetz fit: " + fit.reason;
    return bands;
  }
  if (!fit.alpha) {
    bands.frequency_reason =
        "every figure lies at one frequency, so the fit has no frequency exponent";
  } else {
    std::vector<Stored> seen;
    for (const LossFigure& f : figures) {
      // One band per distinct induction, taken from its first figure: 0.1, 0.2 and 0.1 T give two
      // bands. A later figure at the same induction would only restate the same ratio curve from
      // another frequency.
      if (std::find(seen.begin(), seen.end(), f.PeakB) != seen.end()) continue;
      seen.push_back(f.PeakB);
      bands.frequency.push_back(BandInFrequency(c, fit, f, bound));
    }
  }
  if (!fit.beta) {
    bands.induction_reason =
        "every figure lies at one induction, so the fit has no induction exponent";
  } else {
    std::vector<Stored> seen;
    for (const LossFigure& f : figures) {
      if (std::find(seen.begin(), seen.end(), f.Frequency) != seen.end()) continue;
      seen.push_back(f.Frequency);
      bands.induction.push_back(BandInInduction(c, fit, f.Frequency, bound));
    }
  }
  return bands;
}

std::optional<std::string> BandBoundProblem(double bound) {
  // NaN fails both comparisons and gets the message. Below 1 the lower limit 1 - bound stays
  // positive, as the power in BandInFrequency needs.
  if (bound > 0 && bound < 1) return std::nullopt;
  return "the band's bound " + Short(bound) +
         " is not between 0 and 1: it is the model's largest deviation from the Steinmetz fit, "
         "such as 0.25 for 25 %";
}

// Grows with the square of turns, frequency and induction: doubling any one of them quadruples it.
// Lm must not be zero.
Extended ResistanceCoefficient(const WoundCore& core, Extended f, Extended peak_b) {
  constexpr Extended pi = std::numbers::pi_v<Extended>;
  return 2 * pi * pi * core.N * core.N * core.A * f * f * peak_b * peak_b / core.Lm;
}

bool TwoFrequenciesAtOneInduction(std::span<const LossFigure> figures) {
  return figures.size() == 2 && figures[0].PeakB == figures[1].PeakB &&
         figures[0].Frequency != figures[1].Frequency;
}

ResistanceFit ExactResistance(const WoundCore& core, const LossFigure& first,
                              const LossFigure& second) {
  const Extended f1 = first.Frequency, f2 = second.Frequency;
  const Extended c1 = ResistanceCoefficient(core, f1, first.PeakB);
  const Extended c2 = ResistanceCoefficient(core, f2, second.PeakB);
  // Dividing by f gives the loss per cycle, in which the hysteresis part W is the same for both
  // figures and cancels in the difference. With 300 at 100 Hz, 800 at 200 Hz, c1 / f1 = 1 and c2 /
  // f2 = 2, the conductance is (4 - 3) / (2 - 1) = 1. Swapping the figures flips both signs and
  // changes nothing.
  const Extended conductance =
      (second.LossMeasured / f2 - first.LossMeasured / f1) / (c2 / f2 - c1 / f1);
  // The finiteness test catches equal frequencies at one induction, where the denominator is zero.
  if (!(conductance > 0) || !std::isfinite(conductance)) {
    return Refused(
        "the loss per cycle does not grow with frequency between " + FigureText(first) + " and " +
        FigureText(second) +
        ", so a resistance across the winding, whose loss per cycle grows as f, would have to "
        "be negative or infinite: no resistance");
  }
  const Extended W = first.LossMeasured / f1 - (c1 / f1) * conductance;
  // In the example above W = 3 - 1 = 2. Losses of 100 and 400 instead would give a conductance of
  // 1 and W = 0, which is refused.
  if (!(W > 0)) {
    return Refused("a resistance meeting " + FigureText(first) + " and " + FigureText(second) +
                   " would carry the whole loss, leaving the model none: these figures grow "
                   "as f^2 or faster, no hysteresis loss plus one resistance describes them");
  }
  ResistanceFit fit;
  fit.found = true;
  fit.exact = true;
  fit.R = 1 / conductance;
  fit.hysteresis_energy = W;
  for (const LossFigure* f : {&first, &second}) {
    const LossSplit split{
        .figure = *f,
        .hysteresis = W * f->Frequency,
        .resistance = ResistanceCoefficient(core, f->Frequency, f->PeakB) * conductance};
    // The split is const, so the deviation is written to the copy in the vector.
    fit.splits.push_back(split);
    fit.splits.back().deviation =
        (split.hysteresis + split.resistance - f->LossMeasured) / f->LossMeasured;
  }
  // Comes last because it reads R and the finished splits.
  WarnOfDominance(fit);
  return fit;
}

// The two spans are read in parallel, so model_losses needs an entry for each figure, in the same
// order.
ResistanceFit LeastSquaresResistance(const WoundCore& core, std::span<const LossFigure> figures,
                                     std::span<const Extended> model_losses) {
  Extended sea = 0, saa = 0;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    const Extended P = figures[i].LossMeasured;
    // Dividing by P makes the errors relative, so a figure of small loss counts as much as one of
    // large loss.
    const Extended a = ResistanceCoefficient(core, figures[i].Frequency, figures[i].PeakB) / P;
    sea += (P - model_losses[i]) / P * a;
    saa += a * a;
  }
  // One figure of 100 with a model loss of 80 and c = 10 gives e = 0.2 and a = 0.1, so the
  // conductance is 0.02 / 0.01 = 2 and the resistance adds the missing 20. With no figures this is
  // 0 / 0, and the test below refuses the NaN.
  const Extended conductance = sea / saa;
  if (!(conductance > 0) || !std::isfinite(conductance)) {
    return Refused(
        "the model's loss alone already meets or exceeds the loss figures on balance, so a "
        "resistance across the winding would have to be negative or infinite: no resistance");
  }
  // Leaves exact false and hysteresis_energy empty: the model's losses stay as given, and the
  // deviations show what one resistance could not make up.
  ResistanceFit fit;
  fit.found = true;
  fit.R = 1 / conductance;
  for (std::size_t i = 0; i < figures.size(); ++i) {
    LossSplit split{
        .figure = figures[i],
        .hysteresis = model_losses[i],
        .resistance =
            ResistanceCoefficient(core, figures[i].Frequency, figures[i].PeakB) * conductance};
    split.deviation =
        (split.hysteresis + split.resistance - figures[i].LossMeasured) / figures[i].LossMeasured;
    fit.splits.push_back(split);
  }
  WarnOfDominance(fit);
  return fit;
}

}  // namespace corefit
