/*
 * Checks the path from a data range to SVG text: choosing round ticks and their labels, mapping
 * axis values to pixels, sampling a function densely enough for those pixels, and drawing curves
 * and markers. The tick and label tests compare against tables of written-out results, while the
 * sampling tests evaluate the function again and measure the error in pixels. Each test builds its
 * own axes and shares only the NaN constant and one comparison helper, so the tests can run in any
 * order.
 */
#include "report/plot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace corefit::report {
namespace {

// Marks an undefined value or a gap. NaN compares unequal even to itself, so results are checked
// with std::isnan and not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Compares element by element with a relative tolerance, plus a small absolute one so that an
// expected 0 has some slack too: 300 may be off by 3e-10, 0 by 1e-15.
void ExpectValues(const std::vector<double>& actual, const std::vector<double>& expected,
                  const std::string& what) {
  // A fatal check, because the loop indexes both vectors by the length of the first. It leaves
  // only this helper; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i], expected[i], std::fabs(expected[i]) * 1e-12 + 1e-15)
        << what << " #" << i;
  }
}

// The step is the smallest round one that keeps within the interval limit, and both ends then move
// outward to multiples of it. For -240 .. 240 with 8 intervals, 480 / 8 = 60 becomes 100, so the
// axis runs from -300 to 300 in 6 intervals. Zero is labelled "0" even where its neighbours carry
// decimals.
TEST(Ticks, LinearAxisWidensToRoundNumbers) {
  struct Case {
    double lo, hi;
    int max_intervals;
    std::vector<double> ticks;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {-240,
       240,
       8,
       {-300, -200, -100, 0, 100, 200, 300},
       {"\u2212300", "\u2212200", "\u2212100", "0", "100", "200", "300"}},
      {0, 1, 5, {0, 0.2, 0.4, 0.6, 0.8, 1}, {"0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      {0.0768, 0.4767, 6, {0, 0.1, 0.2, 0.3, 0.4, 0.5}, {"0", "0.1", "0.2", "0.3", "0.4", "0.5"}},
      {-0.52,
       0.52,
       8,
       {-0.6, -0.4, -0.2, 0, 0.2, 0.4, 0.6},
       {"\u22120.6", "\u22120.4", "\u22120.2", "0", "0.2", "0.4", "0.6"}},
      {-11.2,
       11.2,
       8,
       {-15, -10, -5, 0, 5, 10, 15},
       {"\u221215", "\u221210", "\u22125", "0", "5", "10", "15"}},
      {0.01,
       0.04,
       8,
       {0.01, 0.015, 0.02, 0.025, 0.03, 0.035, 0.04},
       {"0.010", "0.015", "0.020", "0.025", "0.030", "0.035", "0.040"}},
      {1.6,
       3000,
       6,
       {0, 500, 1000, 1500, 2000, 2500, 3000},
       {"0", "500", "1000", "1500", "2000", "2500", "3000"}},
      {1.6, 3000, 3, {0, 1000, 2000, 3000}, {"0", "1000", "2000", "3000"}},
      // A single value is widened around it; zero around itself by one.
      {7, 7, 5, {6, 6.5, 7, 7.5, 8}, {"6.0", "6.5", "7.0", "7.5", "8.0"}},
      {0, 0, 4, {-1, -0.5, 0, 0.5, 1}, {"\u22121.0", "\u22120.5", "0", "0.5", "1.0"}},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.lo) + " .. " + std::to_string(c.hi);
    const Axis axis = LinearAxis(c.lo, c.hi, c.max_intervals, "t");
    ExpectValues(axis.ticks, c.ticks, what);
    EXPECT_EQ(axis.labels, c.labels) << what;
    // The axis ends exactly on its outer ticks, hence exact equality here, and it must enclose the
    // data range.
    EXPECT_EQ(axis.lo, axis.ticks.front()) << what;
    EXPECT_EQ(axis.hi, axis.ticks.back()) << what;
    EXPECT_LE(axis.lo, c.lo) << what;
    EXPECT_GE(axis.hi, c.hi) << what;
  }
}

// The step is span / max_intervals rounded up to the next 1, 2 or 5 times a power of ten. A
// quotient that is already round stays: 7e5 / 7 gives 1e5, while 7.1e5 / 7, about 101429, goes to
// 2e5.
TEST(Ticks, NiceStepIsOneTwoOrFiveTimesAPowerOfTen) {
  struct Case {
    double span;
    int max_intervals;
    double step;
  };
  for (const Case& c : std::vector<Case>{{1, 5, 0.2},
                                         {1, 4, 0.5},
                                         {1, 10, 0.1},
                                         {480, 8, 100},
                                         {0.003, 3, 0.001},
                                         {7e5, 7, 1e5},
                                         {7.1e5, 7, 2e5},
                                         {9.9, 1, 10}}) {
    EXPECT_DOUBLE_EQ(NiceStep(c.span, c.max_intervals), c.step)
        << c.span << " / " << c.max_intervals;
  }
}

// Rounding to the step's decimals hides floating-point residue: 0.1 + 0.2 is slightly more than
// 0.3, and a tick meant as zero may come out as 1e-17 of either sign, which must show as "0"
// without a minus.
TEST(Ticks, LinearLabelsHaveTheStepsDecimalsAndATrueMinus) {
  EXPECT_EQ(LinearLabel(0.1 + 0.2, 0.1), "0.3");
  EXPECT_EQ(LinearLabel(-0.2, 0.1), "\u22120.2");
  EXPECT_EQ(LinearLabel(1e-17, 0.1), "0");
  EXPECT_EQ(LinearLabel(-1e-17, 0.1), "0");
  EXPECT_EQ(LinearLabel(0.05, 0.05), "0.05");
  EXPECT_EQ(LinearLabel(2500, 500), "2500");
}

// Ends widen to the neighbouring 1-2-5 value, so 0.037 .. 0.45 becomes 0.02 .. 0.5. The range 1e3
// .. 1e7 spans four decades and gets powers of ten only.
TEST(Ticks, LogAxisUsesOneTwoFiveBelowThreeDecadesAndDecadesAbove) {
  struct Case {
    double lo, hi;
    std::vector<double> ticks;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {0.05, 0.8, {0.05, 0.1, 0.2, 0.5, 1}, {"0.05", "0.1", "0.2", "0.5", "1"}},
      {0.037, 0.45, {0.02, 0.05, 0.1, 0.2, 0.5}, {"0.02", "0.05", "0.1", "0.2", "0.5"}},
      {20, 480, {20, 50, 100, 200, 500}, {"20", "50", "100", "200", "500"}},
      {1.2e4,
       9e4,
       {1e4, 2e4, 5e4, 1e5},
       {"10\u2074", "2\u00D710\u2074", "5\u00D710\u2074", "10\u2075"}},
      {1e3,
       1e7,
       {1e3, 1e4, 1e5, 1e6, 1e7},
       {"10\u00B3", "10\u2074", "10\u2075", "10\u2076", "10\u2077"}},
      {2e-4,
       3e-3,
       {2e-4, 5e-4, 1e-3, 2e-3, 5e-3},
       {"2\u00D710\u207B\u2074", "5\u00D710\u207B\u2074", "10\u207B\u00B3", "2\u00D710\u207B\u00B3",
        "5\u00D710\u207B\u00B3"}},
  };
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.lo) + " .. " + std::to_string(c.hi);
    const Axis axis = LogAxis(c.lo, c.hi, "t");
    ExpectValues(axis.ticks, c.ticks, what);
    EXPECT_EQ(axis.labels, c.labels) << what;
    EXPECT_LE(axis.lo, c.lo) << what;
    EXPECT_GE(axis.hi, c.hi) << what;
    // Minor ticks lie strictly inside the axis, so none coincides with an end.
    for (const double m : axis.minor) {
      EXPECT_GT(m, axis.lo) << what;
      EXPECT_LT(m, axis.hi) << what;
    }
  }
}

// A usable upper end gets the decade below it (0 .. 50 shows 5 .. 50), a lone usable lower end the
// decade above it, and with neither the axis is 1 .. 10. The reversed range 5 .. 2 keeps its upper
// end and shows 0.2 .. 2.
TEST(Ticks, LogAxisWithoutAPositiveRangeShowsADecade) {
  struct Case {
    double lo, hi, shown_lo, shown_hi;
  };
  for (const Case& c : std::vector<Case>{{0, 50, 5, 50},
                                         {-3, 2, 0.2, 2},
                                         {kNaN, 2, 0.2, 2},
                                         {1, kNaN, 1, 10},
                                         {-1, -0.5, 1, 10},
                                         {5, 2, 0.2, 2}}) {
    const Axis axis = LogAxis(c.lo, c.hi, "t");
    EXPECT_DOUBLE_EQ(axis.lo, c.shown_lo) << c.lo << " .. " << c.hi;
    EXPECT_DOUBLE_EQ(axis.hi, c.shown_hi) << c.lo << " .. " << c.hi;
    EXPECT_FALSE(axis.ticks.empty());
  }
}

// A value already in the 1-2-5 series is its own floor and ceiling; 7 lies between 5 and 10.
TEST(Ticks, LogFloorAndCeilAreTheNeighbouringOneTwoFiveValues) {
  struct Case {
    double v, floor, ceil;
  };
  for (const Case& c : std::vector<Case>{{0.037, 0.02, 0.05},
                                         {0.2, 0.2, 0.2},
                                         {7, 5, 10},
                                         {1e5, 1e5, 1e5},
                                         {1.2e5, 1e5, 2e5},
                                         {9.99e-3, 5e-3, 1e-2}}) {
    EXPECT_DOUBLE_EQ(LogFloor(c.v), c.floor) << c.v;
    EXPECT_DOUBLE_EQ(LogCeil(c.v), c.ceil) << c.v;
  }
}

TEST(Mapping, LinearAndLogAxesMapOntoPixels) {
  Axis linear = LinearAxis(0, 10, 5, "x");
  const Mapping x{linear, 100, 300};
  EXPECT_DOUBLE_EQ(x(0), 100);
  EXPECT_DOUBLE_EQ(x(10), 300);
  EXPECT_DOUBLE_EQ(x(2.5), 150);
  EXPECT_DOUBLE_EQ(x(-5), 0);       // outside the range: extrapolated, the clip path cuts it off
  const Mapping y{linear, 200, 0};  // a y axis grows upward
  EXPECT_DOUBLE_EQ(y(0), 200);
  EXPECT_DOUBLE_EQ(y(10), 0);
  EXPECT_DOUBLE_EQ(y(7.5), 50);

  // Three decades over 300 pixels make 100 pixels each, so the square root of 10, half a decade,
  // lands at 50.
  const Mapping log{LogAxis(1, 1000, "x"), 0, 300};
  EXPECT_DOUBLE_EQ(log(1), 0);
  EXPECT_NEAR(log(10), 100, 1e-12);
  EXPECT_NEAR(log(std::sqrt(10.0)), 50, 1e-12);
  EXPECT_NEAR(log(1000), 300, 1e-12);
  // The logarithm of 0 would be minus infinity; NaN is expected instead, the same as for negative
  // input.
  EXPECT_TRUE(std::isnan(log(0)));
  EXPECT_TRUE(std::isnan(log(-1)));
  EXPECT_TRUE(std::isnan(log(kNaN)));
}

TEST(Coordinate, FixedTwoDecimalsWithoutNegativeZero) {
  EXPECT_EQ(Coordinate(12.345), "12.35");
  EXPECT_EQ(Coordinate(-0.001), "0.00");
  EXPECT_EQ(Coordinate(-3.5), "-3.50");
  EXPECT_EQ(Coordinate(kNaN), "nan");
}

// The polyline through the samples stays within a pixel of the function everywhere, also
// across a knee far sharper than the first even spacing resolves.
TEST(Sample, PolylineFollowsASharpKneeWithinAPixel) {
  // One unit is 300 pixels across and 200 pixels up. The knee of f is 0.002 wide, only 0.6 pixels,
  // and f already reaches half its limit there.
  const Mapping x{LinearAxis(-1, 1, 4, "x"), 0, 600};
  const Mapping y{LinearAxis(-1, 1, 4, "y"), 400, 0};
  const auto f = [](double v) { return v / (std::fabs(v) + 0.002); };
  const std::vector<Point> points = Sample(f, -1, 1, x, y, 0.2, 16);
  ASSERT_GE(points.size(), 2u);
  EXPECT_EQ(points.front().x, -1);
  EXPECT_EQ(points.back().x, 1);
  double worst = 0;
  for (std::size_t i = 1; i < points.size(); ++i) {
    ASSERT_LT(points[i - 1].x, points[i].x);
    for (int k = 1; k < 10; ++k) {
      const double t = k / 10.0;
      // Nine points inside each segment compare the straight chord with the function, as a
      // vertical distance in pixels.
      const double v = points[i - 1].x + (points[i].x - points[i - 1].x) * t;
      const double chord = points[i - 1].y + (points[i].y - points[i - 1].y) * t;
      worst = std::max(worst, std::fabs(y(f(v)) - y(chord)));
    }
  }
  EXPECT_LT(worst, 1.0);
  // Together with the pixel bound this demands uneven spacing: 2000 even steps of 0.001 would
  // leave the chord from 0 to 0.001 about 6.7 pixels off at its middle.
  EXPECT_LT(points.size(), 2000u);
}

TEST(Sample, NonFiniteValuesStayAsBreaks) {
  const Mapping x{LinearAxis(-1, 1, 4, "x"), 0, 600};
  const Mapping y{LinearAxis(0, 1, 4, "y"), 400, 0};
  const auto f = [](double v) { return v < 0 ? kNaN : std::sqrt(v); };
  const std::vector<Point> points = Sample(f, -1, 1, x, y);
  // Stays NaN if no sample is finite, and the comparisons below then fail.
  double first_finite = kNaN;
  for (const Point& p : points) {
    if (std::isfinite(p.y)) {
      first_finite = p.x;
      break;
    }
  }
  // The edge of the defined part is found to well under a pixel.
  EXPECT_GE(first_finite, 0);
  EXPECT_LT(x(first_finite) - x(0), 0.5);
  // Undefined samples are kept with their NaN, not dropped, so that the curve can break there.
  EXPECT_TRUE(std::isnan(points.front().y));
}

TEST(Plot, CurvesBreakAtGapsAndTextIsEscaped) {
  Plot figure("f-1", 400, 300, LinearAxis(0, 4, 4, "H <A/m>"), LinearAxis(0, 4, 4, "B"));
  // The NaN at x = 2 splits the curve into 0-1 and 3-4, each one move and one line: two 'M' and
  // two 'L' in the path.
  figure.Curve({{0, 0}, {1, 1}, {2, kNaN}, {3, 3}, {4, 4}}, {}, "c");
  figure.Marker({1, 1}, {}, "m&m", "x<y");
  // A marker without a finite position is left out whole, so its role name must not occur in the
  // SVG.
  figure.Marker({kNaN, 1}, {}, "hidden", "");
  const std::string svg = figure.Svg("A & B");
  const std::size_t path = svg.find("<path class=\"curve\"");
  ASSERT_NE(path, std::string::npos);
  // Cuts out this one path element, so that letters elsewhere in the SVG are not counted.
  const std::string d = svg.substr(path, svg.find("/>", path) - path);
  EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), 2) << d;
  EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 2) << d;
  EXPECT_NE(svg.find("H &lt;A/m&gt;"), std::string::npos);
  EXPECT_NE(svg.find("<title id=\"f-1-title\">A &amp; B</title>"), std::string::npos);
  EXPECT_NE(svg.find("data-role=\"m&amp;m\"><title>x&lt;y</title>"), std::string::npos);
  EXPECT_EQ(svg.find("hidden"), std::string::npos);
  // The marker sits at the mapped point.
  const std::string centre =
      "cx=\"" + Coordinate(figure.X()(1)) + "\" cy=\"" + Coordinate(figure.Y()(1)) + "\"";
  EXPECT_NE(svg.find(centre), std::string::npos) << centre;
}

}  // namespace
}  // namespace corefit::report
