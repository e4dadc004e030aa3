/*
 * Turns the solved figures of a wound core into SVG drawings of inductance and induction against
 * current, and adds fitted loss curves to a plot the caller owns. InductancePlot and FluxPlot take
 * the same path: they get the current range from TopCurrent, return an empty string if it cannot
 * be drawn, sample the model through a CurveView, then lay markers from the precomputed figures
 * over the curve. SteinmetzCurves returns nothing and takes its range from the axes of the plot it
 * is given, so those must be set before the call.
 */
#include "report/circuit_plots.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "report/report.h"

namespace corefit::report {
namespace {

const Line kCurve{"#1f4e8c", 2.2, ""};
const Line kSaturationRule{"#b2182b", 1.4, "6 3"};
const Line kFigureRule{"#777777", 1.1, "2 3"};
const Line kBsRule{"#777777", 1.2, "6 3 2 3"};
const MarkerStyle kSaturationMarker{Shape::kDiamond, "#b2182b", true, 6};
const MarkerStyle kFigureMarker{Shape::kCircle, "#000000", true, 5};
const MarkerStyle kStartMarker{Shape::kSquare, "#1f4e8c", false, 5.5};
const MarkerStyle kHalfBsMarker{Shape::kTriangle, "#d95f02", true, 5};
// The Steinmetz curves, dotted apart from the model's curves of the loss plot.
const Line kSteinmetz[] = {
    {"#2ca02c", 1.8, "1 3"}, {"#9467bd", 1.8, "1 3"}, {"#8c564b", 1.8, "1 3"}};

constexpr double kWide = 620, kHeight = 400;

// The inductance's unit for the axis: the prefix that puts L(0) between 1 and 1000.
struct Scaled {
  double factor;
  const char* unit;
};
// The first threshold reached from above wins: 0.0031 H passes 1e-3 and reads 3.1 mH. The ends are
// open, so 2000 H stays in H and anything below 1e-6 H is given in nH.
Scaled InductanceUnit(double L) {
  if (L >= 1) return {1, "H"};
  if (L >= 1e-3) return {1e3, "mH"};
  if (L >= 1e-6) return {1e6, "\u00B5H"};
  return {1e9, "nH"};
}

// The largest current the plots show: past every marked current.
double TopCurrent(const CoreFigures& k) {
  // The factor 1.4 keeps the rightmost mark off the edge: marks at 0.5, 1.5 and 2 A give 2.8 A. A
  // NaN half_bs_current survives each std::max, and the callers' !(top > 0) then rejects it.
  double top = static_cast<double>(k.half_bs_current);
  if (k.saturation) top = std::max(top, static_cast<double>(k.saturation->current));
  for (const CoreAtLoss& l : k.losses) top = std::max(top, static_cast<double>(l.current));
  return 1.4 * top;
}

struct CurveView {
  Loop loop;
  WoundCore core;
  Stored Mu0;
  WindingPoint at(double I) const {
    return FirstCurvePoint(loop, core, Mu0, FieldForCurrent(loop, core, Mu0, I));
  }
};

}  // namespace

std::string InductancePlot(const CoreFigures& k, const Candidate& c, std::string_view id) {
  const double top = TopCurrent(k);
  // Written as negated comparisons so that NaN is refused along with zero and negative values.
  if (!(top > 0) || !std::isfinite(top) || !(k.inductance > 0)) return {};
  const CurveView v{MakeLoop(c), k.core, MakeConstants().Mu0};
  const Scaled unit = InductanceUnit(static_cast<double>(k.inductance));
  const auto L = [&](double I) { return static_cast<double>(v.at(I).L) * unit.factor; };
  // The curve's peak, at H = Hc, lies a little above L(0).
  const double peak = static_cast<double>(FirstCurvePoint(v.loop, k.core, v.Mu0, c.Hc).L);
  Plot figure(std::string(id) + "-inductance", kWide, kHeight,
              LinearAxis(0, top, 8, "current I (A)"),
              LinearAxis(0, 1.05 * peak * unit.factor, 6,
                         std::string("incremental inductance L (") + unit.unit + ")"));
  // Sampling runs to the end of the finished axis rather than to top, so the curve spans the frame
  // even if the two differ.
  const double hi = figure.X().axis.hi;
  figure.Curve(Sample(L, 0, hi, figure.X(), figure.Y()), kCurve, "inductance");
  figure.LegendLine("L(I) on the first magnetisation curve", kCurve);
  figure.Marker({0, L(0)}, kStartMarker, "small-signal",
                "L(0) = " + Approx(static_cast<double>(k.inductance), "H"));
  figure.LegendMarker("small-signal L(0)", kStartMarker);
  if (k.saturation) {
    const double I = static_cast<double>(k.saturation->current);
    figure.VerticalLine(I, kSaturationRule, "saturation-current");
    // The height comes from the solved saturation point in henries, so it needs the same unit
    // factor as the curve.
    figure.Marker({I, static_cast<double>(k.saturation->inductance) * unit.factor},
                  kSaturationMarker, "saturation", "saturation current " + Approx(I, "A"));
    figure.Label({I, figure.Y().axis.hi}, 5, 14, "start", "Isat");
    figure.LegendMarker(
        "saturation current: L down to " + Approx(100 * k.saturation_fraction, "%") + " of L(0)",
        kSaturationMarker);
  } else {
    figure.Note("no saturation current: the gap keeps L above the fraction");
  }
  for (std::size_t i = 0; i < k.losses.size(); ++i) {
    const CoreAtLoss& l = k.losses[i];
    const double I = static_cast<double>(l.current);
    figure.VerticalLine(I, kFigureRule, "loss-current-" + std::to_string(i + 1));
    figure.Marker({I, L(I)}, kFigureMarker, "loss-current-" + std::to_string(i + 1),
                  Approx(I, "A") + " for " + Shortest(l.figure.PeakB) + " T");
  }
  if (!k.losses.empty())
    figure.LegendMarker("current for a loss figure's peak induction", kFigureMarker);
  figure.LegendColumns(2);
  return figure.Svg("Incremental inductance against current");
}

std::string FluxPlot(const CoreFigures& k, const Candidate& c, std::string_view id) {
  const double top = TopCurrent(k);
  if (!(top > 0) || !std::isfinite(top)) return {};
  const CurveView v{MakeLoop(c), k.core, MakeConstants().Mu0};
  const auto B = [&](double I) { return static_cast<double>(v.at(I).B); };
  const double Bs = c.Bs;
  // The vertical axis holds both the Bs rule and the end of the curve: with Bs = 0.4 T and B(top)
  // = 0.46 T it is asked for 0.46, not 0.44.
  Plot figure(std::string(id) + "-flux", kWide, kHeight, LinearAxis(0, top, 8, "current I (A)"),
              LinearAxis(0, std::max(1.1 * Bs, B(top)), 6, "induction B (T)"));
  const double hi = figure.X().axis.hi;
  figure.Curve(Sample(B, 0, hi, figure.X(), figure.Y()), kCurve, "flux");
  figure.LegendLine("B(I) on the first magnetisation curve", kCurve);
  figure.Curve({{0, Bs}, {hi, Bs}}, kBsRule, "Bs");
  figure.Label({hi, Bs}, -5, -6, "end", "Bs");
  figure.LegendLine("Bs, the model's saturation", kBsRule);
  figure.Marker({static_cast<double>(k.half_bs_current), Bs / 2}, kHalfBsMarker, "half-bs",
                "Bs/2 at " + Approx(static_cast<double>(k.half_bs_current), "A"));
  figure.LegendMarker("Bs/2", kHalfBsMarker);
  if (k.saturation) {
    figure.Marker(
        {static_cast<double>(k.saturation->current), static_cast<double>(k.saturation->induction)},
        kSaturationMarker, "saturation",
        "saturation current " + Approx(static_cast<double>(k.saturation->current), "A"));
    figure.LegendMarker("saturation current", kSaturationMarker);
  }
  for (std::size_t i = 0; i < k.losses.size(); ++i) {
    const CoreAtLoss& l = k.losses[i];
    figure.Marker(
        {static_cast<double>(l.current), static_cast<double>(l.figure.PeakB)}, kFigureMarker,
        "loss-point-" + std::to_string(i + 1),
        Shortest(l.figure.PeakB) + " T at " + Approx(static_cast<double>(l.current), "A"));
  }
  if (!k.losses.empty()) figure.LegendMarker("loss figures' peak inductions", kFigureMarker);
  figure.LegendColumns(2);
  return figure.Svg("Induction against current");
}

void SteinmetzCurves(Plot& figure, const SteinmetzFit& fit, const LossBands& bands,
                     std::span<const Stored> frequencies) {
  // The horizontal axis is induction, so without beta there is no dependence to draw.
  if (!fit.fitted || !fit.beta) return;
  const double lo = figure.X().axis.lo, hi = figure.X().axis.hi;
  for (std::size_t n = 0; n < frequencies.size(); ++n) {
    // The comparison with f0 below is relative: at 100000 Hz it tolerates about 0.1 Hz either way.
    const Stored f = frequencies[n];
    // Without alpha the fit holds at its one frequency only.
    if (!fit.alpha && std::fabs(f / fit.f0 - 1) > 1e-6L) continue;
    const auto P = [&](double B) { return static_cast<double>(SteinmetzLoss(fit, f, B)); };
    // Style and id follow the position in frequencies, even when an earlier one was skipped; the
    // fourth frequency takes the first colour again.
    const Line& line = kSteinmetz[n % std::size(kSteinmetz)];
    figure.Curve(Sample(P, lo, hi, figure.X(), figure.Y()), line,
                 "steinmetz-" + std::to_string(n + 1));
    figure.LegendLine("Steinmetz fit at " + Approx(f, "Hz"), line);
    for (const InductionBand& band : bands.induction) {
      // Exact comparison: a band is found only if its frequency is the same stored value as the
      // one in frequencies.
      if (band.frequency != f) continue;
      const Line thick{line.colour, 5, ""};
      for (std::size_t b = 0; b < band.bands.size(); ++b) {
        // Clips the band to the axis: 0.01 .. 0.3 T on an axis of 0.05 .. 0.2 T is drawn over 0.05
        // .. 0.2 T. A band wholly outside ends with from >= to and is skipped.
        const double from = std::max<double>(band.bands[b].low, lo);
        const double to = std::min<double>(band.bands[b].high, hi);
        if (!(from < to)) continue;
        figure.Curve(Sample(P, from, to, figure.X(), figure.Y()), thick,
                     "band-" + std::to_string(n + 1) + "-" + std::to_string(b + 1));
      }
      // One legend entry stands for all the pieces at this frequency, hence its place after the
      // loop.
      if (!band.bands.empty()) {
        figure.LegendLine(
            "model within " + Approx(100 * bands.bound, "%") + " of it at " + Approx(f, "Hz"),
            thick);
      }
    }
  }
}

}  // namespace corefit::report
