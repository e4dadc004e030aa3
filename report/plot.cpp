/*
 * Builds a plot as SVG text. LinearAxis and LogAxis turn a data range into round limits, ticks and
 * labels; the Plot constructor sizes the margins from those labels and fixes the two mappings from
 * data to pixels. The drawing methods map their points at once and append markup to a clipped or
 * an unclipped layer, so within a layer later calls lie on top. Legend entries are only stored,
 * and Svg lays them out and joins the layers, so it comes after the drawing calls.
 */
#include "report/plot.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "text/escape.h"

namespace corefit::report {
namespace {

// Stands for a value that has no place on the axis; Path lifts the pen there and the single-item
// methods draw nothing.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::string_view kMinus = "\u2212";

// Text metrics for the layout: the sans-serif faces of the page average about 0.56 em per
// character in digits and lower case; the layout counts 0.56 em.
constexpr double kTickFont = 12, kTitleFont = 13, kLegendFont = 12, kNoteFont = 12;
double TextWidth(std::string_view text, double font) {
  std::size_t chars = 0;
  // In UTF-8 the bytes after a character's first have the form 10xxxxxx and are skipped. A label
  // of 10 with superscript minus and 3 is seven bytes but four characters, so 26.88 wide at font
  // size 12.
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;  // code points, not bytes
  return static_cast<double>(chars) * font * 0.56;
}

std::string Fixed(double v, int decimals) {
  std::array<char, 64> buffer{};
  const auto r = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v,
                               std::chars_format::fixed, decimals);
  // to_chars writes no terminator, so the returned pointer marks the end of the text.
  return std::string(buffer.data(), r.ptr);
}

bool Finite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

// The mantissa (1, 2 or 5) and the decade of a 1-2-5 value.
std::pair<int, int> OneTwoFive(double v) {
  // Needs v above zero, as log10 has no finite value otherwise.
  int e = static_cast<int>(std::floor(std::log10(v)));
  int m = static_cast<int>(std::lround(v / std::pow(10.0, e)));
  // If log10 lands just under a whole number, the mantissa rounds to 10: 1000 read with e = 2
  // gives m = 10, which is carried to 1 and 3.
  if (m >= 10) m /= 10, ++e;
  return {m, e};
}

std::string Superscript(int n) {
  // A table is needed because the superscript digits are not consecutive code points: 1, 2 and 3
  // lie apart from the rest.
  static constexpr std::array<std::string_view, 10> kDigits = {
      "\u2070", "\u00B9", "\u00B2", "\u00B3", "\u2074",
      "\u2075", "\u2076", "\u2077", "\u2078", "\u2079"};
  std::string out;
  // The comma puts both steps under the if, so only digits are left for the table index below.
  if (n < 0) out += "\u207B", n = -n;
  const std::string digits = std::to_string(n);
  for (char c : digits) out += kDigits[static_cast<std::size_t>(c - '0')];
  return out;
}

std::string Dash(const Line& line) {
  // The leading space separates the attribute from the one before it in Stroke; an empty dash
  // means a solid line.
  return line.dash.empty() ? "" : " stroke-dasharray=\"" + line.dash + "\"";
}

std::string Stroke(const Line& line) {
  return "fill=\"none\" stroke=\"" + line.colour + "\" stroke-width=\"" + Fixed(line.width, 2) +
         "\"" + Dash(line) + " stroke-linejoin=\"round\"";
}

}  // namespace

std::string Coordinate(double v) {
  if (!std::isfinite(v)) return "nan";  // never drawn: the tests look for it
  std::string s = Fixed(v, 2);
  // A small negative such as -0.001 rounds to -0.00, which is the same place as 0.00 and gets the
  // same text.
  if (s == "-0.00") s = "0.00";
  return s;
}

// Returns the smallest step of the form 1, 2 or 5 times a power of ten that covers span in
// max_intervals. A span of 10 in 6 intervals gives raw 1.67 and step 2. The span must be positive
// and finite; LinearAxis widens an empty range before calling.
double NiceStep(double span, int max_intervals) {
  const double raw = span / std::max(1, max_intervals);
  double decade = std::pow(10.0, std::floor(std::log10(raw)));
  for (;;) {
    for (const double m : {1.0, 2.0, 5.0}) {
      // A relative slack keeps an exact fit (span 1, 5 intervals: step 0.2) from being rounded
      // up to the next step by the representation error of raw.
      if (m * decade >= raw * (1 - 1e-9)) return m * decade;
    }
    // Needed when raw lies above 5 in its decade: a raw of 6 passes over 1, 2 and 5 and takes 10.
    decade *= 10;
  }
}

std::vector<double> LinearTicks(double lo, double hi, double step) {
  std::vector<double> ticks;
  // The slack keeps a tick at either end that rounding has put a hair outside the range.
  const double eps = step * 1e-9;
  const auto first = static_cast<long long>(std::ceil((lo - eps) / step));
  const auto last = static_cast<long long>(std::floor((hi + eps) / step));
  // Multiplying a whole k, instead of adding step repeatedly, keeps rounding errors from piling up
  // and makes the tick at zero exactly 0, which Svg compares against to darken the zero line.
  for (long long k = first; k <= last; ++k) ticks.push_back(static_cast<double>(k) * step);
  return ticks;
}

// The largest 1-2-5 value not above v, which must be positive: for 30 the candidates 10 and 20
// pass, 50 does not, and the result is 20.
double LogFloor(double v) {
  const int e = static_cast<int>(std::floor(std::log10(v)));
  // This value from the decade below stands only if log10 was rounded up and even 1 times the
  // decade exceeds v.
  double best = std::pow(10.0, e - 1) * 5;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    const double c = m * std::pow(10.0, e);
    if (c <= v * (1 + 1e-12)) best = c;
  }
  return best;
}

// The counterpart of LogFloor: the smallest 1-2-5 value not below v, so 30 gives 50 and 60 gives
// 100. The slack leaves a v that is already round where it is.
double LogCeil(double v) {
  const int e = static_cast<int>(std::floor(std::log10(v)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    const double c = m * std::pow(10.0, e);
    if (c >= v * (1 - 1e-12)) return c;
  }
  return 10 * std::pow(10.0, e);
}

std::vector<double> LogTicks(double lo, double hi) {
  // Under three decades the ticks are 1, 2 and 5 of each decade, from there on only powers of ten.
  // A range of 1 to 100 gets seven ticks, 1 to 1000 gets four.
  const bool fine = std::log10(hi / lo) < 3;
  std::vector<double> ticks;
  // One decade more at each end guards against a rounded log10; the range test in the loop drops
  // what lies outside.
  const int e0 = static_cast<int>(std::floor(std::log10(lo))) - 1;
  const int e1 = static_cast<int>(std::ceil(std::log10(hi))) + 1;
  for (int e = e0; e <= e1; ++e) {
    for (const int m : {1, 2, 5}) {
      if (m != 1 && !fine) continue;
      // A decimal literal such as 2e-3 is the nearest double to the round number; m * 10^e in
      // floating point may be one unit off it.
      const double v = std::stod(std::to_string(m) + "e" + std::to_string(e));
      if (v >= lo * (1 - 1e-12) && v <= hi * (1 + 1e-12)) ticks.push_back(v);
    }
  }
  return ticks;
}

std::string LinearLabel(double v, double step) {
  // As many decimals as the step needs: 0.2 gives one, 20 gives none. The 1e-9 keeps a step of
  // 0.001 whose log10 falls just under -3 from getting a fourth.
  const int decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  // A value this small against the step is rounding residue of zero and must not appear with a
  // sign or decimals.
  if (std::fabs(v) < step * 1e-6) return "0";
  std::string s = Fixed(std::fabs(v), decimals);
  return v < 0 ? std::string(kMinus) + s : s;
}

std::vector<std::string> LogLabels(const std::vector<double>& ticks) {
  bool plain = true;
  // One tick outside 0.001 to just under 10000 switches the whole axis to powers of ten, so that
  // the two styles do not mix.
  for (const double t : ticks) plain = plain && t >= 1e-3 * (1 - 1e-9) && t < 1e4;
  std::vector<std::string> labels;
  for (const double t : ticks) {
    const auto [m, e] = OneTwoFive(t);
    if (plain) {
      // Passing the tick's own decade as the step gives each label just its own decimals: 0.05
      // gets two, 20 gets none.
      labels.push_back(LinearLabel(t, std::pow(10.0, e)));
    } else {
      labels.push_back((m == 1 ? std::string() : std::to_string(m) + "\u00D7") + "10" +
                       Superscript(e));
    }
  }
  return labels;
}

Axis LinearAxis(double lo, double hi, int max_intervals, std::string title) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  if (hi < lo) std::swap(lo, hi);
  // A range with no usable width would give a zero step, so it is widened: 5 to 5 becomes 4.5 to
  // 5.5, and 0 to 0 becomes -1 to 1.
  if (!(hi - lo > 1e-12 * std::max(std::fabs(lo), std::fabs(hi)))) {
    const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.1;
    lo -= pad, hi += pad;
  }
  const double step = NiceStep(hi - lo, max_intervals);
  Axis axis;
  axis.scale = Scale::kLinear;
  // The limits move outward to whole steps, which can exceed max_intervals: 1 to 11 in 5 gives
  // step 2 and an axis of 0 to 12, six intervals. The slack keeps a limit already on a step from
  // moving one further.
  axis.lo = std::floor(lo / step + 1e-9) * step;
  axis.hi = std::ceil(hi / step - 1e-9) * step;
  axis.ticks = LinearTicks(axis.lo, axis.hi, step);
  // One label per tick in the same order, since Svg looks both up with one index.
  for (const double t : axis.ticks) axis.labels.push_back(LinearLabel(t, step));
  axis.title = std::move(title);
  return axis;
}

Axis LogAxis(double lo, double hi, std::string title) {
  // A range that a log axis cannot show becomes the decade below hi, or 1 .. 10.
  if (!(hi > 0) || !std::isfinite(hi)) hi = 10;
  // The negated comparison also catches NaN. hi is settled first because lo falls back on it.
  if (!(lo > 0) || !std::isfinite(lo) || lo > hi) lo = hi / 10;
  Axis axis;
  axis.scale = Scale::kLog;
  axis.lo = LogFloor(lo);
  axis.hi = LogCeil(hi);
  // When both ends round to the same value, say 10, the axis would have no width and Mapping would
  // divide by zero; here hi becomes LogCeil(15), which is 20.
  if (axis.hi <= axis.lo) axis.hi = LogCeil(axis.lo * 1.5);
  axis.ticks = LogTicks(axis.lo, axis.hi);
  axis.labels = LogLabels(axis.ticks);
  const int e0 = static_cast<int>(std::floor(std::log10(axis.lo)));
  const int e1 = static_cast<int>(std::ceil(std::log10(axis.hi)));
  for (int e = e0; e <= e1; ++e) {
    // Powers of ten are left out since they are ticks already. A 2 or 5 may coincide with a tick,
    // whose darker line Svg draws later.
    for (int m = 2; m <= 9; ++m) {
      const double v = m * std::pow(10.0, e);
      if (v > axis.lo && v < axis.hi) axis.minor.push_back(v);
    }
  }
  axis.title = std::move(title);
  return axis;
}

// Nothing is clamped: a value outside the axis maps beyond the frame and is left to the clip path.
// from may be larger than to, as on the y axis, where pixels count downward.
double Mapping::operator()(double v) const {
  if (axis.scale == Scale::kLog) {
    if (!(v > 0)) return kNaN;
    const double l0 = std::log10(axis.lo), l1 = std::log10(axis.hi);
    return from + (std::log10(v) - l0) / (l1 - l0) * (to - from);
  }
  return from + (v - axis.lo) / (axis.hi - axis.lo) * (to - from);
}

// Follows f with straight pieces judged in pixels, and returns data points in order from x0 to x1,
// both included. The mappings serve only to decide where to split; Path maps the points again when
// drawing.
std::vector<Point> Sample(const std::function<double(double)>& f, double x0, double x1,
                          const Mapping& x, const Mapping& y, double tolerance, int start) {
  struct Sampled {
    Point data, px;
  };
  const auto at = [&](double v) {
    const Point d{v, f(v)};
    return Sampled{d, {x(d.x), std::isfinite(d.y) ? y(d.y) : kNaN}};
  };
  std::vector<Point> out;
  // Appends b but not a, which the caller or the left half has already appended, so no end point
  // shared by two pieces is stored twice.
  const std::function<void(const Sampled&, const Sampled&, int)> refine = [&](const Sampled& a,
                                                                              const Sampled& b,
                                                                              int depth) {
    const Sampled m = at((a.data.x + b.data.x) / 2);
    bool split = false;
    // The limit bounds the work at a jump or a gap's edge, where halving may never satisfy the
    // test: at most 65536 pieces per starting interval.
    if (depth < 16) {
      if (!Finite(a.px) || !Finite(b.px) || !Finite(m.px)) {
        // Splits where only some of the three points can be drawn, which closes in on the gap's
        // edge. If none can, the piece is left whole.
        split = Finite(a.px) != Finite(b.px) || Finite(m.px) != Finite(a.px);
      } else {
        const double cx = (a.px.x + b.px.x) / 2, cy = (a.px.y + b.px.y) / 2;
        // The first test measures how far the curve's midpoint lies from the chord's. The second
        // splits pieces wider than 8 pixels anyway, as a wave can cross its chord right at the
        // midpoint and look straight.
        split = std::hypot(m.px.x - cx, m.px.y - cy) > tolerance || std::fabs(b.px.x - a.px.x) > 8;
      }
    }
    if (split) {
      refine(a, m, depth + 1);
      refine(m, b, depth + 1);
    } else {
      out.push_back(b.data);
    }
  };
  Sampled previous = at(x0);
  out.push_back(previous.data);
  const int n = std::max(1, start);
  for (int i = 1; i <= n; ++i) {
    // The last point is x1 itself, as the computed sum could miss it by a rounding error.
    const Sampled next = at(i == n ? x1 : x0 + (x1 - x0) * i / n);
    refine(previous, next, 0);
    previous = next;
  }
  return out;
}

std::string MarkerShape(double cx, double cy, const MarkerStyle& s) {
  const std::string paint = s.filled
                                ? "fill=\"" + s.colour + "\" stroke=\"" + s.colour + "\""
                                : "fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"2\"";
  // The factors below keep the shapes close in area: for r = 1 about 3.14 for the circle, 3.24 for
  // the square, 2.88 for the diamond and 2.64 for the triangle.
  const double r = s.size;
  switch (s.shape) {
    case Shape::kCircle:
      return "<circle cx=\"" + Coordinate(cx) + "\" cy=\"" + Coordinate(cy) + "\" r=\"" +
             Coordinate(r) + "\" " + paint + "/>";
    case Shape::kSquare: {
      const double h = r * 0.9;
      return "<rect x=\"" + Coordinate(cx - h) + "\" y=\"" + Coordinate(cy - h) + "\" width=\"" +
             Coordinate(2 * h) + "\" height=\"" + Coordinate(2 * h) + "\" " + paint + "/>";
    }
    case Shape::kDiamond:
      return "<polygon points=\"" + Coordinate(cx) + "," + Coordinate(cy - r * 1.2) + " " +
             Coordinate(cx + r * 1.2) + "," + Coordinate(cy) + " " + Coordinate(cx) + "," +
             Coordinate(cy + r * 1.2) + " " + Coordinate(cx - r * 1.2) + "," + Coordinate(cy) +
             "\" " + paint + "/>";
    case Shape::kTriangle:
      // The bounding box is centred on the point, so the point is where the box's centre is.
      return "<polygon points=\"" + Coordinate(cx) + "," + Coordinate(cy - r * 1.1) + " " +
             Coordinate(cx + r * 1.2) + "," + Coordinate(cy + r * 1.1) + " " +
             Coordinate(cx - r * 1.2) + "," + Coordinate(cy + r * 1.1) + "\" " + paint + "/>";
  }
  return {};
}

Plot::Plot(std::string id, double width, double height, Axis x, Axis y)
    : id_(std::move(id)), width_(width), height_(height) {
  double widest = 0;
  // The labels are measured here, before the axes are moved into the mappings at the end.
  for (const auto& label : y.labels) widest = std::max(widest, TextWidth(label, kTickFont));
  // Room for the rotated title and the widest label, with gaps: a widest label of 26.88 gives a
  // margin of 67.88.
  left_ = 10 + kTitleFont + 10 + widest + 8;
  // Half the last x label may stand out to the right of the frame.
  const double last = x.labels.empty() ? 0 : TextWidth(x.labels.back(), kTickFont);
  right_ = std::max(16.0, last / 2 + 6);
  top_ = 12;
  // The x labels stand a little lower than the lowest y label reaches, so that the two do not
  // touch at the corner.
  bottom_ = 10 + kTickFont + 8 + kTitleFont + 6;
  x_ = {std::move(x), left_, width_ - right_};
  // Runs from the bottom edge to the top one, so that larger values stand higher although SVG's y
  // grows downward.
  y_ = {std::move(y), height_ - bottom_, top_};
}

std::string Plot::Path(const std::vector<Point>& points) const {
  std::string d;
  bool pen_down = false;
  for (const Point& p : points) {
    const Point px{x_(p.x), y_(p.y)};
    if (!Finite(px)) {
      // The next drawable point then starts a new subpath with M, so a gap in the data stays a gap
      // and is not bridged by a line.
      pen_down = false;
      continue;
    }
    d += pen_down ? 'L' : 'M';
    d += Coordinate(px.x);
    d += ',';
    d += Coordinate(px.y);
    pen_down = true;
  }
  return d;
}

void Plot::Curve(const std::vector<Point>& points, const Line& line, std::string_view role) {
  const std::string d = Path(points);
  if (d.empty()) return;
  clipped_ += "<path class=\"curve\" data-role=\"" + text::EscapeHtml(role) + "\" d=\"" + d +
              "\" " + Stroke(line) + "/>\n";
}

void Plot::Area(const std::vector<Point>& polygon, const Fill& fill, std::string_view role) {
  const std::string d = Path(polygon);
  if (d.empty()) return;
  // The Z closes the outline. A polygon interrupted by an undrawable point falls into several
  // subpaths, which SVG fills as if each were closed.
  clipped_ += "<path class=\"area\" data-role=\"" + text::EscapeHtml(role) + "\" d=\"" + d +
              "Z\" fill=\"" + fill.colour + "\" fill-opacity=\"" + Fixed(fill.opacity, 2) +
              "\" stroke=\"none\"/>\n";
}

void Plot::VerticalLine(double x, const Line& line, std::string_view role) {
  const double px = x_(x);
  if (!std::isfinite(px)) return;
  clipped_ += "<line class=\"rule\" data-role=\"" + text::EscapeHtml(role) + "\" x1=\"" +
              Coordinate(px) + "\" x2=\"" + Coordinate(px) + "\" y1=\"" + Coordinate(Top()) +
              "\" y2=\"" + Coordinate(Bottom()) + "\" " + Stroke(line) + "/>\n";
}

void Plot::Marker(Point p, const MarkerStyle& style, std::string_view role,
                  std::string_view tooltip) {
  const Point px{x_(p.x), y_(p.y)};
  if (!Finite(px)) return;
  // Outside the clip, so a marker on the frame's edge is drawn whole; one beyond the axis range
  // shows outside the frame too. Browsers show the title element as the tooltip.
  unclipped_ += "<g class=\"marker\" data-role=\"" + text::EscapeHtml(role) + "\"><title>" +
                text::EscapeHtml(tooltip) + "</title>" + MarkerShape(px.x, px.y, style) + "</g>\n";
}

void Plot::Note(std::string_view text) {
  // Notes stack downward from the upper left corner in call order, with baselines 20, 36 and 52
  // below the top.
  const double y = Top() + 8 + kNoteFont + notes_ * (kNoteFont + 4);
  ++notes_;
  unclipped_ += "<text class=\"note\" x=\"" + Coordinate(Left() + 8) + "\" y=\"" + Coordinate(y) +
                "\" font-size=\"" + Fixed(kNoteFont, 0) + "\" fill=\"#333\">" +
                text::EscapeHtml(text) + "</text>\n";
}

void Plot::Label(Point p, double dx, double dy, std::string_view anchor, std::string_view text) {
  const Point px{x_(p.x), y_(p.y)};
  if (!Finite(px)) return;
  // dx and dy are pixels added after the mapping, so the distance from the point does not depend
  // on the axes, and a positive dy moves the text down.
  unclipped_ += "<text class=\"label\" x=\"" + Coordinate(px.x + dx) + "\" y=\"" +
                Coordinate(px.y + dy) + "\" text-anchor=\"" + text::EscapeHtml(anchor) +
                "\" font-size=\"" + Fixed(kNoteFont, 0) + "\" fill=\"#222\">" +
                text::EscapeHtml(text) + "</text>\n";
}

void Plot::LegendLine(std::string_view text, const Line& line) {
  // Only the style that matches the kind is filled in, and LegendSvg reads no other.
  legend_.push_back({LegendEntry::kLine, std::string(text), line, {}, {}});
}
void Plot::LegendMarker(std::string_view text, const MarkerStyle& style) {
  legend_.push_back({LegendEntry::kMarker, std::string(text), {}, style, {}});
}
void Plot::LegendArea(std::string_view text, const Fill& fill) {
  legend_.push_back({LegendEntry::kArea, std::string(text), {}, {}, fill});
}

std::string Plot::LegendSvg(double& height) const {
  constexpr double kSwatch = 28, kGap = 8, kAfter = 24, kRow = 20;
  // Set before the early return so that an empty legend still takes up the rows reserved for it:
  // two rows give 46.
  height = legend_rows_ > 0 ? static_cast<double>(legend_rows_) * kRow + 6 : 0;
  if (legend_.empty()) return {};
  const std::size_t n = legend_.size();
  // The widest number of columns, at most the one asked for, whose widest entries fit.
  std::vector<double> widths;
  std::size_t columns = std::max<std::size_t>(1, std::min<std::size_t>(legend_columns_, n));
  // Tries fewer columns until the widest entries fit. One column is accepted even if too wide,
  // which ends the loop before the count reaches zero.
  for (;; --columns) {
    widths.assign(columns, 0);
    for (std::size_t i = 0; i < n; ++i) {
      // Entries run row by row, so entry i stands in column i % columns, and that column is as
      // wide as its widest entry.
      widths[i % columns] =
          std::max(widths[i % columns], kSwatch + kGap + TextWidth(legend_[i].text, kLegendFont));
    }
    double total = 0;
    for (const double w : widths) total += w;
    if (columns == 1 || Left() + total + kAfter * static_cast<double>(columns - 1) <= width_ - 8) {
      break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    const LegendEntry& e = legend_[i];
    double x = Left();
    for (std::size_t c = 0; c < i % columns; ++c) x += widths[c] + kAfter;
    // The legend begins at height_, below the x axis title, so height_ itself does not include it.
    const double cy = height_ + static_cast<double>(i / columns) * kRow + kRow / 2;
    out += "<g class=\"legend-entry\">";
    switch (e.kind) {
      case LegendEntry::kLine:
        out += "<line x1=\"" + Coordinate(x) + "\" x2=\"" + Coordinate(x + kSwatch) + "\" y1=\"" +
               Coordinate(cy) + "\" y2=\"" + Coordinate(cy) + "\" " + Stroke(e.line) + "/>";
        break;
      case LegendEntry::kMarker:
        out += MarkerShape(x + kSwatch / 2, cy, e.marker);
        break;
      case LegendEntry::kArea:
        out += "<rect x=\"" + Coordinate(x) + "\" y=\"" + Coordinate(cy - 6) + "\" width=\"" +
               Coordinate(kSwatch) + "\" height=\"12\" fill=\"" + e.fill.colour +
               "\" fill-opacity=\"" + Fixed(e.fill.opacity, 2) + "\"/>";
        break;
    }
    out += "<text x=\"" + Coordinate(x + kSwatch + kGap) + "\" y=\"" + Coordinate(cy + 4) +
           "\" font-size=\"" + Fixed(kLegendFont, 0) + "\">" + text::EscapeHtml(e.text) +
           "</text></g>\n";
  }
  // Rounds up, so five entries in two columns take three rows; legend_rows_ is a minimum and does
  // not cut the legend.
  const std::size_t rows =
      std::max((n + columns - 1) / columns, static_cast<std::size_t>(std::max(legend_rows_, 0)));
  height = static_cast<double>(rows) * kRow + 6;
  return out;
}

std::string Plot::Svg(std::string_view caption) const {
  double legend_height = 0;
  // Comes first because the legend's height goes into the viewBox and the height of the opening
  // tag.
  const std::string legend = LegendSvg(legend_height);
  const double total = height_ + legend_height;
  // The clip path is found by this name, so plots that share a page need different ids.
  const std::string clip = id_ + "-clip";
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"plot\" id=\"" + id_ +
                    "\" viewBox=\"0 0 " + Coordinate(width_) + " " + Coordinate(total) +
                    "\" width=\"" + Coordinate(width_) + "\" height=\"" + Coordinate(total) +
                    "\" role=\"img\" aria-labelledby=\"" + id_ + "-title\">\n<title id=\"" + id_ +
                    "-title\">" + text::EscapeHtml(caption) + "</title>\n";
  out += "<defs><clipPath id=\"" + clip + "\"><rect x=\"" + Coordinate(Left()) + "\" y=\"" +
         Coordinate(Top()) + "\" width=\"" + Coordinate(Right() - Left()) + "\" height=\"" +
         Coordinate(Bottom() - Top()) + "\"/></clipPath></defs>\n";

  // Grid: minor lines fainter than the ticked ones, the zero lines darker.
  out += "<g class=\"grid\" stroke-width=\"1\">\n";
  const auto vertical = [&](double px, const char* colour) {
    out += "<line x1=\"" + Coordinate(px) + "\" x2=\"" + Coordinate(px) + "\" y1=\"" +
           Coordinate(Top()) + "\" y2=\"" + Coordinate(Bottom()) + "\" stroke=\"" + colour +
           "\"/>\n";
  };
  const auto horizontal = [&](double py, const char* colour) {
    out += "<line x1=\"" + Coordinate(Left()) + "\" x2=\"" + Coordinate(Right()) + "\" y1=\"" +
           Coordinate(py) + "\" y2=\"" + Coordinate(py) + "\" stroke=\"" + colour + "\"/>\n";
  };
  // Minor lines go first, so that a ticked line at the same place covers them.
  for (const double v : x_.axis.minor) vertical(x_(v), "#eeeeee");
  for (const double v : y_.axis.minor) horizontal(y_(v), "#eeeeee");
  for (const double v : x_.axis.ticks) vertical(x_(v), v == 0 ? "#9a9a9a" : "#dddddd");
  for (const double v : y_.axis.ticks) horizontal(y_(v), v == 0 ? "#9a9a9a" : "#dddddd");
  out += "</g>\n";

  out += "<g clip-path=\"url(#" + clip + ")\">\n" + clipped_ + "</g>\n";
  // Drawn after the clipped layer, so curves that reach the edge do not cover the frame.
  out += "<rect class=\"frame\" x=\"" + Coordinate(Left()) + "\" y=\"" + Coordinate(Top()) +
         "\" width=\"" + Coordinate(Right() - Left()) + "\" height=\"" +
         Coordinate(Bottom() - Top()) + "\" fill=\"none\" stroke=\"#555\" stroke-width=\"1\"/>\n";

  // Tick marks and labels.
  out += "<g class=\"ticks\" font-size=\"" + Fixed(kTickFont, 0) + "\" fill=\"#222\">\n";
  for (std::size_t i = 0; i < x_.axis.ticks.size(); ++i) {
    const double px = x_(x_.axis.ticks[i]);
    out += "<line x1=\"" + Coordinate(px) + "\" x2=\"" + Coordinate(px) + "\" y1=\"" +
           Coordinate(Bottom()) + "\" y2=\"" + Coordinate(Bottom() + 4) +
           "\" stroke=\"#555\"/><text class=\"tick-x\" x=\"" + Coordinate(px) + "\" y=\"" +
           Coordinate(Bottom() + 9 + kTickFont) + "\" text-anchor=\"middle\">" +
           text::EscapeHtml(x_.axis.labels[i]) + "</text>\n";
  }
  for (std::size_t i = 0; i < y_.axis.ticks.size(); ++i) {
    const double py = y_(y_.axis.ticks[i]);
    out += "<line x1=\"" + Coordinate(Left() - 4) + "\" x2=\"" + Coordinate(Left()) + "\" y1=\"" +
           Coordinate(py) + "\" y2=\"" + Coordinate(py) +
           "\" stroke=\"#555\"/><text class=\"tick-y\" x=\"" + Coordinate(Left() - 7) + "\" y=\"" +
           Coordinate(py + kTickFont * 0.35) + "\" text-anchor=\"end\">" +
           text::EscapeHtml(y_.axis.labels[i]) + "</text>\n";
  }
  out += "</g>\n";

  // Axis titles.
  out += "<text class=\"axis-title\" x=\"" + Coordinate((Left() + Right()) / 2) + "\" y=\"" +
         Coordinate(height_ - 6) + "\" text-anchor=\"middle\" font-size=\"" + Fixed(kTitleFont, 0) +
         "\">" + text::EscapeHtml(x_.axis.title) + "</text>\n";
  // The title is turned about its own anchor point, so it stays centred on the frame's height.
  const double ty = (Top() + Bottom()) / 2;
  out += "<text class=\"axis-title\" x=\"" + Coordinate(10 + kTitleFont) + "\" y=\"" +
         Coordinate(ty) + "\" text-anchor=\"middle\" font-size=\"" + Fixed(kTitleFont, 0) +
         "\" transform=\"rotate(-90 " + Coordinate(10 + kTitleFont) + " " + Coordinate(ty) +
         ")\">" + text::EscapeHtml(y_.axis.title) + "</text>\n";

  // Placed after the grid, frame and ticks, so markers, notes and labels lie over them.
  out += unclipped_;
  out += "<g class=\"legend\">\n" + legend + "</g>\n</svg>\n";
  return out;
}

}  // namespace corefit::report
