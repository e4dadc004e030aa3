// The three plots of a material: the B-H loop, the loop near the origin and the loss curve.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "fit/validity.h"
#include "model/loop.h"
#include "report/circuit_plots.h"
#include "report/plot.h"
#include "report/report.h"
#include "text/readable.h"

namespace corefit::report {
namespace {

// Lines and markers that stay apart in grey print: the branches differ in dash as well as
// colour, entered points are filled black, the model's points hollow.
const Line kFalling{"#1f4e8c", 2.2, ""};
const Line kRising{"#d95f02", 2.2, "9 4"};
const Line kMean{"#444444", 1.4, "3 3"};
const Line kRule{"#777777", 1.2, "6 3 2 3"};
const Line kSimulated{"#1a9850", 1.6, "2 2"};  // ngspice's loop (--check)
const Fill kCycle{"#6baed6", 0.35};
const Fill kOutside{"#d73027", 0.16};  // where the model's loss means nothing
const MarkerStyle kKneeEntered{Shape::kCircle, "#000000", true, 5};
const MarkerStyle kKneeModel{Shape::kCircle, "#b2182b", false, 5.5};
const MarkerStyle kSatEntered{Shape::kSquare, "#000000", true, 5};
const MarkerStyle kSatModel{Shape::kSquare, "#b2182b", false, 5.5};
const MarkerStyle kRemanence{Shape::kDiamond, "#1f4e8c", true, 5};
const MarkerStyle kCurveEntered{Shape::kCircle, "#555555", true, 3};
const MarkerStyle kCoercive{Shape::kTriangle, "#d95f02", true, 5};

constexpr double kWide = 620, kHeight = 400;
// The legend rows of the B-H loop (eight entries in two columns, one more row with the simulated
// loop), which the zoomed loop beside it reserves too, so that the two are the same size.
constexpr int kLoopLegendRows = 4;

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

// The plots draw the chosen fit (FitResult::chosen), and the model's values at the entered
// points for it.
LoopView View(const FitResult& f) {
  return {MakeLoop(f.chosen.parameters), MakeConstants().Mu0};
}

Stored KneeModel(const FitResult& f) {
  return f.chosen.knee.model;
}
Stored SaturationModel(const FitResult& f) {
  return f.chosen.saturation.model;
}
Stored PeakField(const FitResult& f) {
  return f.chosen.peak_h;
}

// Whether the plots have a model to draw.
bool HasModel(const FitResult& f) {
  return f.chosen.fitted;
}

void DrawBranches(Plot& plot, const LoopView& v, double h0, double h1) {
  const auto& X = plot.X();
  const auto& Y = plot.Y();
  plot.Curve(Sample([&](double H) { return v.falling(H); }, h0, h1, X, Y), kFalling, "falling");
  plot.Curve(Sample([&](double H) { return v.rising(H); }, h0, h1, X, Y), kRising, "rising");
  plot.Curve(Sample([&](double H) { return v.mean(H); }, h0, h1, X, Y), kMean, "mean");
}

// The two branches between -Hm and +Hm as one closed outline: along the falling branch up to
// +Hm, back along the rising branch.
void DrawCycle(Plot& plot, const LoopView& v, double Hm) {
  if (!(Hm > 0) || !std::isfinite(Hm)) return;
  const auto& X = plot.X();
  const auto& Y = plot.Y();
  std::vector<Point> outline = Sample([&](double H) { return v.falling(H); }, -Hm, Hm, X, Y);
  std::vector<Point> back = Sample([&](double H) { return v.rising(H); }, -Hm, Hm, X, Y);
  outline.insert(outline.end(), back.rbegin(), back.rend());
  plot.Area(outline, kCycle, "cycle");
}

// ngspice's loop of the first loss figure when the fit was checked (--check), over the model's.
bool HasSimulatedLoop(const FitResult& f) {
  return f.simulated && f.simulated->result && !f.simulated->result->losses.empty() &&
         !f.simulated->result->losses.front().loop.empty();
}

int LoopLegendRows(const FitResult& f) {
  return kLoopLegendRows + (HasSimulatedLoop(f) ? 1 : 0);
}

void DrawSimulated(Plot& plot, const FitResult& f) {
  if (!HasSimulatedLoop(f)) return;
  const spice::LossCheck& l = f.simulated->result->losses.front();
  std::vector<Point> points;
  for (const auto& [h, b] : l.loop) points.push_back({h, b});
  plot.Curve(points, kSimulated, "simulated");
  plot.LegendLine("ngspice's loop at the first loss figure", kSimulated);
}

void DrawPoints(Plot& plot, const FitResult& f, bool model) {
  const Stored knee_b = f.input.knee_b.value, knee_h = f.input.knee_h.value;
  const Stored sat_b = f.input.sat_b.value, sat_h = f.input.sat_h.value;
  plot.Marker({knee_h, knee_b}, kKneeEntered, "knee",
              "knee point: " + Shortest(knee_b) + " T at " + Shortest(knee_h) + " A/m");
  plot.Marker({sat_h, sat_b}, kSatEntered, "saturation",
              "saturation point: " + Shortest(sat_b) + " T at " + Shortest(sat_h) + " A/m");
  // The further curve points, entered: the fit's deviation at each is in its title.
  for (std::size_t k = 0; k < f.input.curve.size(); ++k) {
    const CurvePoint& p = f.input.curve[k];
    std::string title = "curve point " + std::to_string(k + 1) + ": " + Shortest(p.B) + " T at " +
                        Shortest(p.H) + " A/m";
    for (const TargetDeviation& t : f.chosen.targets) {
      if (t.kind == TargetKind::kCurve && t.index == static_cast<int>(k)) {
        title += ", model " + Shortest(t.value.model) + " A/m (" +
                 text::Percent(t.value.deviation) + ")";
      }
    }
    plot.Marker({p.H, p.B}, kCurveEntered, "curve-" + std::to_string(k + 1), title);
  }
  if (!model) return;
  const Stored knee_model = KneeModel(f), sat_model = SaturationModel(f);
  plot.Marker({knee_model, knee_b}, kKneeModel, "knee-model",
              "model: " + Shortest(knee_model) + " A/m at " + Shortest(knee_b) + " T");
  plot.Marker({sat_model, sat_b}, kSatModel, "saturation-model",
              "model: " + Shortest(sat_model) + " A/m at " + Shortest(sat_b) + " T");
}

void PointLegend(Plot& plot, bool model, bool curve) {
  if (curve) plot.LegendMarker("curve points, entered", kCurveEntered);
  plot.LegendMarker("knee point, entered", kKneeEntered);
  if (model) plot.LegendMarker("model field, same induction", kKneeModel);
  plot.LegendMarker("saturation point, entered", kSatEntered);
  if (model) plot.LegendMarker("model field, same induction", kSatModel);
}

}  // namespace

std::string LoopPlot(const FitResult& f, std::string_view id) {
  const Stored knee_b = f.input.knee_b.value, knee_h = f.input.knee_h.value;
  const Stored sat_b = f.input.sat_b.value, sat_h = f.input.sat_h.value;
  const bool model = HasModel(f);
  const LoopView v = View(f);
  double h_max = std::fabs(sat_h);
  double curve_b = 0;
  for (const CurvePoint& p : f.input.curve) {
    h_max = std::max(h_max, std::fabs(static_cast<double>(p.H)));
    curve_b = std::max(curve_b, std::fabs(static_cast<double>(p.B)));
  }
  if (model) h_max = std::max(h_max, Finite(SaturationModel(f), 0));
  h_max = Finite(h_max, 1) * 1.15;
  double b_max = std::max(
      {static_cast<double>(std::fabs(sat_b)), static_cast<double>(std::fabs(knee_b)), curve_b});
  if (model) {
    b_max = std::max({b_max, std::fabs(v.falling(h_max)), std::fabs(v.rising(-h_max))});
  }
  b_max = Finite(b_max, 1) * 1.08;
  Plot plot(Id(id, "loop"), kWide, kHeight,
            // Without a loop only the entered points are drawn, in their quadrant.
            LinearAxis(model ? -h_max : std::min({0.0, 1.15 * knee_h, 1.15 * sat_h}), h_max, 8,
                       "field strength H (A/m)"),
            LinearAxis(model ? -b_max : std::min({0.0, 1.08 * knee_b, 1.08 * sat_b}), b_max, 8,
                       "induction B (T)"));
  const double h0 = plot.X().axis.lo, h1 = plot.X().axis.hi;
  // At or above Bs the peak field is no solution of the model (a root outside its range), so
  // there is no cycle to shade.
  const bool cycle = model && !PeakAtOrAboveBs(f.chosen.parameters, f.input.loss_b.value);
  if (model) {
    const Stored Hm = cycle ? PeakField(f) : Stored{0};
    DrawCycle(plot, v, Hm);
    DrawBranches(plot, v, h0, h1);
    plot.LegendLine("falling branch", kFalling);
    plot.LegendLine("rising branch", kRising);
    plot.LegendLine("mean curve", kMean);
    if (Hm > 0 && std::isfinite(Hm)) {
      // The area the loss formula's cycle spans; the loss itself is the energy along the two
      // branches, a little less than this area.
      plot.LegendArea("between the branches, \u00B1Hm = \u00B1" + Approx(Hm, "A/m"), kCycle);
    }
  } else {
    plot.Note("No fit: there is no model loop to draw.");
  }
  DrawPoints(plot, f, model);
  PointLegend(plot, model, !f.input.curve.empty());
  DrawSimulated(plot, f);
  plot.LegendColumns(2);
  plot.LegendRows(LoopLegendRows(f));
  const std::string& name = f.input.name;
  return plot.Svg("B\u2013H loop of " + (name.empty() ? std::string("the material") : name));
}

std::string ZoomPlot(const FitResult& f, std::string_view id) {
  if (!HasModel(f)) return {};
  const LoopView v = View(f);
  const Candidate& c = f.chosen.parameters;
  const double Hc = c.Hc, Br = c.Br;
  const double h_max = Finite(4 * Hc, 1);
  double b_max = std::max({std::fabs(v.falling(h_max)), std::fabs(v.rising(-h_max)), Br});
  b_max = Finite(b_max, 1) * 1.08;
  // As large as the full loop, so that the two read alike side by side or one above the other.
  Plot plot(Id(id, "zoom"), kWide, kHeight, LinearAxis(-h_max, h_max, 8, "field strength H (A/m)"),
            LinearAxis(-b_max, b_max, 8, "induction B (T)"));
  if (!PeakAtOrAboveBs(c, f.input.loss_b.value)) DrawCycle(plot, v, PeakField(f));
  DrawBranches(plot, v, plot.X().axis.lo, plot.X().axis.hi);
  const Stored Mu0 = v.Mu0;
  plot.Marker({0, Br}, kRemanence, "remanence", "Br = " + Shortest(c.Br) + " T");
  plot.Marker({Hc, v.rising(Hc)}, kCoercive, "coercive", "Hc = " + Shortest(c.Hc) + " A/m");
  plot.Label({0, Br}, -9, -8, "end", "Br = " + Approx(Br, "T"));
  plot.Label({Hc, Mu0 * Hc}, 9, 16, "start", "Hc = " + Approx(Hc, "A/m"));
  plot.LegendLine("falling branch", kFalling);
  plot.LegendMarker("remanence Br", kRemanence);
  plot.LegendLine("rising branch", kRising);
  plot.LegendMarker("coercive force Hc", kCoercive);
  plot.LegendLine("mean curve", kMean);
  DrawSimulated(plot, f);
  plot.LegendColumns(2);
  plot.LegendRows(LoopLegendRows(f));
  return plot.Svg("The loop near the origin, \u00B14 Hc");
}

std::string LossPlot(const FitResult& f, std::string_view id) {
  // Every loss figure: the first, then the further ones.
  struct Entered {
    Stored loss, peak, frequency;
  };
  std::vector<Entered> entered = {
      {f.input.loss_p.value, f.input.loss_b.value, f.input.loss_f.value}};
  for (const LossInput& l : f.input.more_losses) {
    entered.push_back({l.p.value, l.b.value, l.f.value});
  }
  if (!HasModel(f)) return {};
  // Without positive peak inductions there is nothing to draw on log axes.
  for (const Entered& e : entered) {
    if (!(e.peak > 0) || !std::isfinite(e.peak)) return {};
  }
  const Candidate& c = f.chosen.parameters;
  // The loss expression is the loop integral only while the peak field is above Hc and the peak
  // polarisation below Bs. Close to Bs the peak field grows without bound, the four stored terms
  // with it, and their difference is rounding noise; the curve stops where the terms' rounding
  // could move the loss by half a percent.
  const auto loss_at = [&](double peak, Stored frequency) {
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
  // The model's value at each entered point, from the program's own model functions.
  std::vector<double> model;
  for (const Entered& e : entered) {
    model.push_back(ModelLoss(c, ModelField(c, e.peak), e.frequency).LossModel);
  }
  // One curve per frequency, in the order the figures first give it.
  std::vector<Stored> frequencies;
  for (const Entered& e : entered) {
    if (std::find(frequencies.begin(), frequencies.end(), e.frequency) == frequencies.end()) {
      frequencies.push_back(e.frequency);
    }
  }
  double low = entered.front().peak, high = low;
  for (const Entered& e : entered) {
    low = std::min<double>(low, e.peak);
    high = std::max<double>(high, e.peak);
  }
  const double Bs = c.Bs;
  // A decade or more around the entered peak inductions, ending at the round value above the
  // larger of Bs and the highest peak induction, so that all stay inside and the axis stays
  // near Bs.
  const double x1 = 1.02 * std::max(Bs, high), x0 = std::min(low / 4, x1 / 12);
  // The y range: the curves over the x range, within four decades below and three above the
  // marked values, and always the marked values themselves (those above zero: a log axis has no
  // place for the others).
  double top = 0;
  for (std::size_t k = 0; k < entered.size(); ++k) {
    for (const double v : {static_cast<double>(entered[k].loss), model[k]}) {
      if (v > 0 && std::isfinite(v)) top = std::max(top, v);
    }
  }
  if (!(top > 0)) top = 1;
  double y0 = top, y1 = top;
  for (const Stored frequency : frequencies) {
    for (int i = 0; i <= 200; ++i) {
      const double P = loss_at(x0 * std::pow(x1 / x0, i / 200.0), frequency);
      if (std::isfinite(P)) y0 = std::min(y0, P), y1 = std::max(y1, P);
    }
  }
  y1 = std::min(y1, 1000 * top);
  y0 = std::max(y0, top / 1e4);
  for (std::size_t k = 0; k < entered.size(); ++k) {
    for (const double marked : {static_cast<double>(entered[k].loss), model[k]}) {
      // A little room around a marked value, so that its marker does not sit on the frame.
      if (marked > 0 && std::isfinite(marked)) {
        y0 = std::min(y0, marked / 1.3);
        y1 = std::max(y1, marked * 1.3);
      }
    }
  }
  Plot plot(Id(id, "loss"), kWide, kHeight, LogAxis(x0, x1, "peak induction Bpk (T)"),
            LogAxis(y0, y1, "loss per volume (W/m\u00B3)"));
  const double lo = plot.X().axis.lo, hi = plot.X().axis.hi;
  const double bottom = plot.Y().axis.lo, ceiling = plot.Y().axis.hi;
  // Where the model's loss means nothing, shaded: below Bs Br / (Bs + Br) the peak field is
  // under Hc, from Bs on no field reaches the induction.
  const double threshold = Bs * c.Br / (Bs + static_cast<double>(c.Br));
  const auto shade = [&](double from, double to) {
    plot.Area({{from, bottom}, {to, bottom}, {to, ceiling}, {from, ceiling}}, kOutside,
              "outside-range");
  };
  const bool below = threshold > lo, above = Bs < hi;
  if (below) shade(lo, std::min(threshold, hi));
  if (above) shade(Bs, hi);
  static const Line kCurves[] = {kFalling, kRising, kMean};
  for (std::size_t n = 0; n < frequencies.size(); ++n) {
    const Stored frequency = frequencies[n];
    const auto loss = [&](double peak) { return loss_at(peak, frequency); };
    std::vector<Point> curve = Sample(loss, lo, hi, plot.X(), plot.Y());
    // The curve passes exactly through the model's value at each entered peak induction.
    for (const Entered& e : entered) {
      if (e.frequency == frequency) curve.push_back({e.peak, loss(e.peak)});
    }
    std::sort(curve.begin(), curve.end(), [](Point a, Point b) { return a.x < b.x; });
    const Line& line = kCurves[n % std::size(kCurves)];
    plot.Curve(curve, line, n == 0 ? std::string("loss") : "loss-" + std::to_string(n + 1));
    plot.LegendLine("model loss at " + Approx(frequency, "Hz"), line);
  }
  // With two or more loss figures, the Steinmetz fit at each frequency, dotted.
  SteinmetzCurves(plot, f.circuit.steinmetz, f.circuit.bands, frequencies);
  if (above) {
    plot.VerticalLine(Bs, kRule, "Bs");
    plot.Label({Bs, bottom}, -5, -8, "end", "Bs");
  }
  bool all_shown = true;
  for (std::size_t k = 0; k < entered.size(); ++k) {
    const Entered& e = entered[k];
    const std::string suffix = k == 0 ? "" : "-" + std::to_string(k + 1);
    const std::string at = " W/m\u00B3 at " + Shortest(e.peak) + " T" +
                           (entered.size() == 1 ? "" : ", " + Approx(e.frequency, "Hz"));
    plot.Marker({e.peak, e.loss}, kKneeEntered, "loss-entered" + suffix,
                "entered: " + Shortest(e.loss) + at);
    // A model loss at or below zero (possible only outside the model's range) sits on the
    // bottom edge, where it is said.
    const bool shown = model[k] > 0 && std::isfinite(model[k]);
    all_shown = all_shown && shown;
    plot.Marker({e.peak, shown ? model[k] : bottom}, kKneeModel, "loss-model" + suffix,
                "model: " + Shortest(Store(model[k])) + at);
  }
  if (entered.size() == 1) {
    plot.Note("at " + Approx(entered.front().frequency, "Hz") +
              "; the model's loss is proportional to frequency");
  } else {
    // How far off each point is, (model - entered) / entered.
    std::string off;
    for (std::size_t k = 0; k < entered.size(); ++k) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%+.1f %%", 100 * (model[k] / entered[k].loss - 1));
      off += (k == 0 ? "" : ", ") + std::string(buffer);
    }
    plot.Note("the model's loss is proportional to frequency; off by " + off);
  }
  bool outside_hc = false, outside_bs = false;
  for (const Entered& e : entered) {
    outside_bs = outside_bs || PeakAtOrAboveBs(c, e.peak);
    outside_hc = outside_hc || !PeakFieldAboveHc(c, e.peak);
  }
  if (outside_bs || outside_hc) {
    plot.Note(outside_bs ? "a loss figure lies outside the model's range: at or above Bs"
                         : "a loss figure lies outside the model's range: its peak field is "
                           "not above Hc");
  } else if (below || above) {
    plot.Note("shaded: outside the model's range, where no curve is drawn");
  }
  if (!all_shown) {
    plot.Note(
        "a model loss at or below zero has no place on a log axis: marked on the bottom "
        "edge");
  }
  plot.LegendMarker(entered.size() == 1 ? "loss figure, entered" : "loss figures, entered",
                    kKneeEntered);
  plot.LegendMarker("model at the entered peak induction", kKneeModel);
  if (above) plot.LegendLine("Bs, the model's saturation", kRule);
  if (below || above) {
    plot.LegendArea(below ? "outside the model's range: peak field under Hc" +
                                std::string(above ? ", or above Bs" : "")
                          : "outside the model's range: above Bs",
                    kOutside);
  }
  plot.LegendColumns(2);
  return plot.Svg("Model core loss against peak induction");
}

}  // namespace corefit::report
