// The three plots of a material: the B-H loop, the loop near the origin and the loss curve.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "model/loop.h"
#include "report/plot.h"
#include "report/report.h"

namespace corefit::report {
namespace {

using plot::Fill;
using plot::Line;
using plot::MarkerStyle;
using plot::Point;
using plot::Shape;

// Lines and markers that stay apart in grey print: the branches differ in dash as well as
// colour, entered points are filled black, the model's points hollow.
const Line kFalling{"#1f4e8c", 2.2, ""};
const Line kRising{"#d95f02", 2.2, "9 4"};
const Line kMean{"#444444", 1.4, "3 3"};
const Line kRule{"#777777", 1.2, "6 3 2 3"};
const Fill kCycle{"#6baed6", 0.35};
const MarkerStyle kKneeEntered{Shape::kCircle, "#000000", true, 5};
const MarkerStyle kKneeModel{Shape::kCircle, "#b2182b", false, 5.5};
const MarkerStyle kSatEntered{Shape::kSquare, "#000000", true, 5};
const MarkerStyle kSatModel{Shape::kSquare, "#b2182b", false, 5.5};
const MarkerStyle kRemanence{Shape::kDiamond, "#1f4e8c", true, 5};
const MarkerStyle kCoercive{Shape::kTriangle, "#d95f02", true, 5};

constexpr double kWide = 620, kNarrow = 440, kHeight = 400;

double Finite(double v, double fallback) {
  return std::isfinite(v) ? v : fallback;
}

std::string Id(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + "-" + std::string(name);
}

struct LoopView {
  Loop loop;
  Stored Mu0;
  double falling(double H) const { return static_cast<double>(FallingInduction(loop, Mu0, H)); }
  double rising(double H) const { return static_cast<double>(RisingInduction(loop, Mu0, H)); }
  double mean(double H) const { return static_cast<double>(MeanInduction(loop, Mu0, H)); }
};

LoopView View(const FitResult& f) {
  return {MakeLoop(f.best), MakeConstants().Mu0};
}

void DrawBranches(plot::Figure& figure, const LoopView& v, double h0, double h1) {
  const auto& X = figure.X();
  const auto& Y = figure.Y();
  figure.Curve(plot::Sample([&](double H) { return v.falling(H); }, h0, h1, X, Y), kFalling,
               "falling");
  figure.Curve(plot::Sample([&](double H) { return v.rising(H); }, h0, h1, X, Y), kRising,
               "rising");
  figure.Curve(plot::Sample([&](double H) { return v.mean(H); }, h0, h1, X, Y), kMean, "mean");
}

// The two branches between -Hm and +Hm as one closed outline: along the falling branch up to
// +Hm, back along the rising branch.
void DrawCycle(plot::Figure& figure, const LoopView& v, double Hm) {
  if (!(Hm > 0) || !std::isfinite(Hm)) return;
  const auto& X = figure.X();
  const auto& Y = figure.Y();
  std::vector<Point> outline = plot::Sample([&](double H) { return v.falling(H); }, -Hm, Hm, X, Y);
  std::vector<Point> back = plot::Sample([&](double H) { return v.rising(H); }, -Hm, Hm, X, Y);
  outline.insert(outline.end(), back.rbegin(), back.rend());
  figure.Area(outline, kCycle, "cycle");
}

void DrawPoints(plot::Figure& figure, const FitResult& f, bool model) {
  const Stored knee_b = f.input.knee_b.value, knee_h = f.input.knee_h.value;
  const Stored sat_b = f.input.sat_b.value, sat_h = f.input.sat_h.value;
  figure.Marker({knee_h, knee_b}, kKneeEntered, "knee",
                "knee point: " + Shortest(knee_b) + " T at " + Shortest(knee_h) + " A/m");
  figure.Marker({sat_h, sat_b}, kSatEntered, "saturation",
                "saturation point: " + Shortest(sat_b) + " T at " + Shortest(sat_h) + " A/m");
  if (!model) return;
  const Stored knee_model = f.knee.model, sat_model = f.saturation.model;
  figure.Marker({knee_model, knee_b}, kKneeModel, "knee-model",
                "model: " + Shortest(knee_model) + " A/m at " + Shortest(knee_b) + " T");
  figure.Marker({sat_model, sat_b}, kSatModel, "saturation-model",
                "model: " + Shortest(sat_model) + " A/m at " + Shortest(sat_b) + " T");
}

void PointLegend(plot::Figure& figure, bool model) {
  figure.LegendMarker("knee point, entered", kKneeEntered);
  if (model) figure.LegendMarker("model field, same induction", kKneeModel);
  figure.LegendMarker("saturation point, entered", kSatEntered);
  if (model) figure.LegendMarker("model field, same induction", kSatModel);
}

}  // namespace

std::string LoopPlot(const FitResult& f, std::string_view id) {
  const Stored knee_b = f.input.knee_b.value, knee_h = f.input.knee_h.value;
  const Stored sat_b = f.input.sat_b.value, sat_h = f.input.sat_h.value;
  const bool model = f.fitted;
  const LoopView v = View(f);
  double h_max = std::fabs(sat_h);
  if (model) h_max = std::max(h_max, Finite(f.saturation.model, 0));
  h_max = Finite(h_max, 1) * 1.15;
  double b_max = std::max(std::fabs(sat_b), std::fabs(knee_b));
  if (model) {
    b_max = std::max({b_max, std::fabs(v.falling(h_max)), std::fabs(v.rising(-h_max))});
  }
  b_max = Finite(b_max, 1) * 1.08;
  plot::Figure figure(
      Id(id, "loop"), kWide, kHeight,
      // Without a loop only the entered points are drawn, in their quadrant.
      plot::LinearAxis(model ? -h_max : std::min({0.0, 1.15 * knee_h, 1.15 * sat_h}), h_max, 8,
                       "field strength H (A/m)"),
      plot::LinearAxis(model ? -b_max : std::min({0.0, 1.08 * knee_b, 1.08 * sat_b}), b_max, 8,
                       "induction B (T)"));
  const double h0 = figure.X().axis.lo, h1 = figure.X().axis.hi;
  if (model) {
    const Stored Hm = f.peak_h;
    DrawCycle(figure, v, Hm);
    DrawBranches(figure, v, h0, h1);
    figure.LegendLine("falling branch", kFalling);
    figure.LegendLine("rising branch", kRising);
    figure.LegendLine("mean curve", kMean);
    if (Hm > 0 && std::isfinite(Hm)) {
      figure.LegendArea("loss-figure cycle, \u00B1Hm = \u00B1" + Approx(Hm, "A/m"), kCycle);
    }
  } else {
    figure.Note("No fit: there is no model loop to draw.");
  }
  DrawPoints(figure, f, model);
  PointLegend(figure, model);
  figure.LegendColumns(2);
  const std::string& name = f.input.name;
  return figure.Svg("B\u2013H loop of " + (name.empty() ? std::string("the material") : name));
}

std::string ZoomPlot(const FitResult& f, std::string_view id) {
  if (!f.fitted) return {};
  const LoopView v = View(f);
  const double Hc = f.best.Hc, Br = f.best.Br;
  const double h_max = Finite(4 * Hc, 1);
  double b_max = std::max({std::fabs(v.falling(h_max)), std::fabs(v.rising(-h_max)), Br});
  b_max = Finite(b_max, 1) * 1.08;
  plot::Figure figure(Id(id, "zoom"), kNarrow, kHeight,
                      plot::LinearAxis(-h_max, h_max, 8, "field strength H (A/m)"),
                      plot::LinearAxis(-b_max, b_max, 8, "induction B (T)"));
  DrawCycle(figure, v, f.peak_h);
  DrawBranches(figure, v, figure.X().axis.lo, figure.X().axis.hi);
  const Stored Mu0 = v.Mu0;
  figure.Marker({0, Br}, kRemanence, "remanence", "Br = " + Shortest(f.best.Br) + " T");
  figure.Marker({Hc, v.rising(Hc)}, kCoercive, "coercive", "Hc = " + Shortest(f.best.Hc) + " A/m");
  figure.Label({0, Br}, -9, -8, "end", "Br = " + Approx(Br, "T"));
  figure.Label({Hc, Mu0 * Hc}, 9, 16, "start", "Hc = " + Approx(Hc, "A/m"));
  figure.LegendLine("falling branch", kFalling);
  figure.LegendMarker("remanence Br", kRemanence);
  figure.LegendLine("rising branch", kRising);
  figure.LegendMarker("coercive force Hc", kCoercive);
  figure.LegendLine("mean curve", kMean);
  figure.LegendColumns(2);
  return figure.Svg("The loop near the origin, \u00B14 Hc");
}

std::string LossPlot(const FitResult& f, std::string_view id) {
  const Stored peak_b = f.input.loss_b.value;
  // Without a positive peak induction there is nothing to draw on log axes.
  if (!f.fitted || !(peak_b > 0) || !std::isfinite(peak_b)) return {};
  const Candidate& c = f.best;
  const Stored frequency = f.input.loss_f.value;
  const Stored measured = f.loss.entered, model = f.loss.model;
  // The loss expression is the loop integral only while the peak field is above Hc and the peak
  // polarisation below Bs. Close to Bs the peak field grows without bound, the four stored terms
  // with it, and their difference is rounding noise; the curve stops where the terms' rounding
  // could move the loss by half a percent.
  const auto loss = [&](double peak) {
    const Stored B = Store(peak);
    if (!(B < c.Bs)) return std::nan("");
    const Stored Hm = ModelField(c, B);
    if (!(Hm > c.Hc)) return std::nan("");
    const CoreLoss terms = ModelLoss(c, Hm, frequency);
    const double P = ModelLossAtPeak(c, B, frequency);
    const double rounding = 2.0 * frequency * 0x1p-24 *
                            (std::fabs(terms.LossTermA) + std::fabs(terms.LossTermB) +
                             std::fabs(terms.LossTermC) + std::fabs(terms.LossTermD));
    return P > 0 && rounding < 0.005 * P ? P : std::nan("");
  };
  const double peak = peak_b;
  // A decade or more around the entered peak induction, ending a little above Bs.
  const double x1 = std::min(peak * 4, c.Bs * 1.25), x0 = std::min(peak / 4, x1 / 12);
  // The y range: the curve over the x range and the two marked values, within four decades
  // below and three above them.
  double y0 = std::min<double>(measured, model), y1 = std::max<double>(measured, model);
  if (!(y0 > 0)) y0 = y1 > 0 ? y1 : 1;
  for (int i = 0; i <= 200; ++i) {
    const double P = loss(x0 * std::pow(x1 / x0, i / 200.0));
    if (std::isfinite(P)) y0 = std::min(y0, P), y1 = std::max(y1, P);
  }
  y1 = std::min(y1, 1000 * std::max<double>(measured, model));
  y0 = std::max(y0, std::max<double>(measured, model) / 1e4);
  plot::Figure figure(Id(id, "loss"), kWide, kHeight,
                      plot::LogAxis(x0, x1, "peak induction Bpk (T)"),
                      plot::LogAxis(y0, y1, "loss per volume (W/m\u00B3)"));
  std::vector<Point> curve =
      plot::Sample(loss, figure.X().axis.lo, figure.X().axis.hi, figure.X(), figure.Y());
  // The curve passes exactly through the model's value at the entered peak induction.
  curve.push_back({peak, loss(peak)});
  std::sort(curve.begin(), curve.end(), [](Point a, Point b) { return a.x < b.x; });
  figure.Curve(curve, kFalling, "loss");
  if (c.Bs < figure.X().axis.hi) {
    figure.VerticalLine(c.Bs, kRule, "Bs");
    figure.Label({c.Bs, figure.Y().axis.lo}, -5, -8, "end", "Bs");
  }
  figure.Marker({peak, measured}, kKneeEntered, "loss-entered",
                "entered: " + Shortest(measured) + " W/m\u00B3 at " + Shortest(peak_b) + " T");
  figure.Marker({peak, model}, kKneeModel, "loss-model",
                "model: " + Shortest(model) + " W/m\u00B3 at " + Shortest(peak_b) + " T");
  figure.Note("at " + Approx(frequency, "Hz") + "; the model's loss is proportional to frequency");
  const double threshold = static_cast<double>(c.Bs) * c.Br / (static_cast<double>(c.Bs) + c.Br);
  if (threshold > figure.X().axis.lo) {
    figure.Note("not drawn below " + Approx(threshold, "T") + ", where the peak field is under Hc");
  }
  figure.LegendLine("model loss at " + Approx(frequency, "Hz"), kFalling);
  figure.LegendMarker("loss figure, entered", kKneeEntered);
  figure.LegendMarker("model at the entered peak induction", kKneeModel);
  if (c.Bs < figure.X().axis.hi) figure.LegendLine("Bs, the model's saturation", kRule);
  figure.LegendColumns(2);
  return figure.Svg("Model core loss against peak induction");
}

}  // namespace corefit::report
