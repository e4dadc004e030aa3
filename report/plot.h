// Plots as self-contained inline SVG: round-number axes, curves, markers, areas and a legend.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace corefit::report {

// A number in SVG coordinates: fixed with two decimals, "." as the separator in every locale.
// The drawing skips what is not finite; should such a value get through, it reads "nan".
std::string Coordinate(double v);

// ---------------------------------------------------------------------------------------------
// Ticks.

// The round step (1, 2 or 5 times a power of ten) that divides `span` into at most
// `max_intervals` intervals with as many intervals as possible. `span` must be positive.
double NiceStep(double span, int max_intervals);

// The multiples of `step` in [lo, hi], computed as k * step (no accumulated error), with an
// exact 0 where one falls in the range.
std::vector<double> LinearTicks(double lo, double hi, double step);

// The 1-2-5 values (1, 2, 5 times a power of ten) in [lo, hi] when the range spans less than
// three decades, else the powers of ten alone. 0 < lo < hi.
std::vector<double> LogTicks(double lo, double hi);

// The largest 1-2-5 value not above v and the smallest not below it (v > 0).
double LogFloor(double v);
double LogCeil(double v);

// A linear tick's label with as many decimals as `step` needs; negative numbers get a true
// minus sign (U+2212).
std::string LinearLabel(double v, double step);

// Labels for log ticks: plain decimals when every tick is between 0.001 and 10000, else the
// power notation "10³", "2×10⁵" for all of them, so that one axis reads one way.
std::vector<std::string> LogLabels(const std::vector<double>& ticks);

// ---------------------------------------------------------------------------------------------
// Axes and the coordinate mapping.

enum class Scale { kLinear, kLog };

struct Axis {
  Scale scale = Scale::kLinear;
  double lo = 0, hi = 1;  // the data range shown
  std::vector<double> ticks;
  std::vector<std::string> labels;  // one per tick
  std::vector<double> minor;        // unlabelled grid lines (log axes: 2..9 times a decade)
  std::string title;
};

// A linear axis over [lo, hi] widened to round numbers, with at most `max_intervals` tick
// intervals. A zero or non-finite span is widened around the value.
Axis LinearAxis(double lo, double hi, int max_intervals, std::string title);

// A log axis over [lo, hi] widened to 1-2-5 values. Without 0 < lo <= hi it shows the decade
// below hi, or 1 .. 10.
Axis LogAxis(double lo, double hi, std::string title);

// Maps data values of `axis` linearly (or linearly in log10) onto [from, to] in pixels; `to` may
// be below `from` (a y axis grows upward).
struct Mapping {
  Axis axis;
  double from = 0, to = 1;
  double operator()(double v) const;
};

// ---------------------------------------------------------------------------------------------
// Plots.

struct Point {
  double x = 0, y = 0;
};

struct Line {
  std::string colour = "#000";
  double width = 1.5;
  std::string dash;  // SVG dash array, empty for solid
};

enum class Shape { kCircle, kSquare, kDiamond, kTriangle };

struct MarkerStyle {
  Shape shape = Shape::kCircle;
  std::string colour = "#000";
  bool filled = true;
  double size = 5;  // half the marker's width, px
};

struct Fill {
  std::string colour = "#888";
  double opacity = 0.3;
};

// Samples f on [x0, x1] finely enough for a smooth line: starts from `start` even intervals and
// halves an interval (at most 16 times) while its midpoint is more than `tolerance` pixels off
// the chord under the mappings `x` and `y`, or it still spans more than 8 pixels across, or f
// is finite at only some of its ends and midpoint. Points where f is not finite are kept, with
// a NaN value, so that a line breaks there.
std::vector<Point> Sample(const std::function<double(double)>& f, double x0, double x1,
                          const Mapping& x, const Mapping& y, double tolerance = 0.2,
                          int start = 64);

// One plot: a frame with the data area inset by margins, its axes, grid, titles and legend.
// Every drawn element carries a class (and optional data attributes) so that its role can be
// found in the document.
class Plot {
 public:
  // `id` must be unique in the page and made of letters, digits and '-'.
  Plot(std::string id, double width, double height, Axis x, Axis y);

  // The data area inside the frame, in pixels.
  double Left() const { return left_; }
  double Right() const { return width_ - right_; }
  double Top() const { return top_; }
  double Bottom() const { return height_ - bottom_; }
  const Mapping& X() const { return x_; }
  const Mapping& Y() const { return y_; }

  // A polyline through data points, broken where a coordinate is not finite, clipped to the
  // data area.
  void Curve(const std::vector<Point>& points, const Line& line, std::string_view role);
  // A filled polygon through data points, clipped to the data area.
  void Area(const std::vector<Point>& polygon, const Fill& fill, std::string_view role);
  // A vertical line at data x over the whole data area.
  void VerticalLine(double x, const Line& line, std::string_view role);
  // A marker centred on a data point, drawn over the curves and not clipped; `tooltip` shows
  // on hover.
  void Marker(Point p, const MarkerStyle& style, std::string_view role, std::string_view tooltip);
  // A short text in the data area's top left corner (below any earlier notes).
  void Note(std::string_view text);
  // A text label at a data point, offset by (dx, dy) pixels, anchored "start", "middle" or
  // "end".
  void Label(Point p, double dx, double dy, std::string_view anchor, std::string_view text);

  // Legend entries, laid out under the x axis title in rows that fit the width.
  void LegendLine(std::string_view text, const Line& line);
  void LegendMarker(std::string_view text, const MarkerStyle& style);
  void LegendArea(std::string_view text, const Fill& fill);
  // Entries fill rows of `columns` (fewer when they would not fit the width), left to right.
  void LegendColumns(int columns) { legend_columns_ = columns; }
  // Room for at least `rows` rows of legend, so that plots shown together match in size.
  void LegendRows(int rows) { legend_rows_ = rows; }

  // The figure as an <svg> element with its own size; `caption` is its accessible title.
  std::string Svg(std::string_view caption) const;

 private:
  struct LegendEntry {
    enum Kind { kLine, kMarker, kArea } kind;
    std::string text;
    Line line;
    MarkerStyle marker;
    Fill fill;
  };

  std::string Path(const std::vector<Point>& points) const;
  std::string LegendSvg(double& height) const;

  std::string id_;
  double width_, height_;
  double left_ = 64, right_ = 16, top_ = 14, bottom_ = 46;
  Mapping x_, y_;
  std::string clipped_;    // curves and areas
  std::string unclipped_;  // markers, labels, notes
  int notes_ = 0;
  std::vector<LegendEntry> legend_;
  int legend_columns_ = 3;
  int legend_rows_ = 0;
};

// The SVG for a marker shape centred on (cx, cy) in pixels.
std::string MarkerShape(double cx, double cy, const MarkerStyle& style);

}  // namespace corefit::report
