// The bounded least-squares solver and its Cholesky solve, on problems whose answers are known in
// closed form: a linear fit, a minimum outside the box, a held coordinate, an early stop.
#include "numeric/least_squares.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "numeric/cholesky.h"

namespace corefit {
namespace {

using P2 = std::array<double, 2>;

TEST(Cholesky, SolvesASymmetricPositiveDefiniteSystem) {
  // M = [[4, 2, 0], [2, 5, 1], [0, 1, 3]] and d = (1, -2, 3): b = M d.
  const SquareMatrix<3> M = {{{4, 2, 0}, {2, 5, 1}, {0, 1, 3}}};
  const std::array<double, 3> b = {4 * 1 + 2 * -2, 2 * 1 + 5 * -2 + 3, -2 + 3 * 3};
  std::array<double, 3> d{};
  ASSERT_TRUE(SolveSymmetric<3>(M, b, {true, true, true}, d));
  EXPECT_NEAR(d[0], 1, 1e-14);
  EXPECT_NEAR(d[1], -2, 1e-14);
  EXPECT_NEAR(d[2], 3, 1e-14);
}

TEST(Cholesky, LeavesOutTheUnknownsThatAreNotFree) {
  // Without the middle unknown: [[4, 0], [0, 3]] d = (8, 6), so d = (2, 0, 2).
  const SquareMatrix<3> M = {{{4, 2, 0}, {2, 5, 1}, {0, 1, 3}}};
  std::array<double, 3> d{};
  ASSERT_TRUE(SolveSymmetric<3>(M, {8, 100, 6}, {true, false, true}, d));
  EXPECT_NEAR(d[0], 2, 1e-14);
  EXPECT_EQ(d[1], 0);
  EXPECT_NEAR(d[2], 2, 1e-14);
}

TEST(Cholesky, RefusesAMatrixThatIsNotPositiveDefinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SquareMatrix<2> cases[] = {
      {{{1, 2}, {2, 1}}},  // eigenvalues 3 and -1
      {{{0, 0}, {0, 1}}},  // singular
      {{{nan, 0}, {0, 1}}},
  };
  for (const SquareMatrix<2>& M : cases) {
    P2 d{};
    EXPECT_FALSE(SolveSymmetric<2>(M, {1, 1}, {true, true}, d));
  }
}

// Residuals of the straight line y = a + b t through (t, y) = (0, 1), (1, 3), (2, 4): least
// squares gives b = 3/2 and a = 7/6 (the normal equations), with the residuals -1/6, 1/3, -1/6.
void Line(const P2& x, std::vector<double>& r) {
  const double t[] = {0, 1, 2}, y[] = {1, 3, 4};
  r.resize(3);
  for (int i = 0; i < 3; ++i) r[i] = x[0] + x[1] * t[i] - y[i];
}

constexpr double kTwoSteps[] = {1e-3, 1e-5};

LeastSquaresParam Central() {
  return {.steps = kTwoSteps, .good_enough = 0, .max_iterations = 100};
}

TEST(LeastSquares, FindsTheLinearLeastSquaresLine) {
  P2 x = {0, 0};
  double fx = 0;
  MinimizeLeastSquares(Line, x, fx, P2{-10, -10}, P2{10, 10}, {true, true}, Central());
  EXPECT_NEAR(x[0], 7.0 / 6, 1e-7);
  EXPECT_NEAR(x[1], 1.5, 1e-7);
  EXPECT_NEAR(fx, 1.0 / 36 + 1.0 / 9 + 1.0 / 36, 1e-12);
}

TEST(LeastSquares, EndsOnTheFaceOfTheBoxThatCutsOffTheMinimum) {
  // With b <= 1 the best a for b = 1 is the mean of y - t: (1 + 2 + 2) / 3 = 5/3.
  P2 x = {0, 0};
  double fx = 0;
  MinimizeLeastSquares(Line, x, fx, P2{-10, -10}, P2{10, 1}, {true, true}, Central());
  EXPECT_EQ(x[1], 1);
  EXPECT_NEAR(x[0], 5.0 / 3, 1e-7);
}

TEST(LeastSquares, KeepsACoordinateThatIsNotMovable) {
  // b held at 0: a is the mean of y, 8/3.
  P2 x = {0, 0};
  double fx = 0;
  MinimizeLeastSquares(Line, x, fx, P2{-10, -10}, P2{10, 10}, {true, false}, Central());
  EXPECT_EQ(x[1], 0);
  EXPECT_NEAR(x[0], 8.0 / 3, 1e-7);
}

TEST(LeastSquares, StopsAtAnExactZeroAndWhenTheCallerSaysSo) {
  // r = (x0 - 2, x1 + 1) has its zero at (2, -1).
  const auto shifted = [](const P2& x, std::vector<double>& r) { r = {x[0] - 2, x[1] + 1}; };
  P2 x = {0, 0};
  double fx = 1;
  const LeastSquaresResult solved =
      MinimizeLeastSquares(shifted, x, fx, P2{-5, -5}, P2{5, 5}, {true, true}, LeastSquaresParam{});
  EXPECT_FALSE(solved.stopped);
  EXPECT_LE(std::sqrt(fx), 1e-6);

  x = {0, 0};
  int asked = 0;
  const LeastSquaresResult stopped =
      MinimizeLeastSquares(shifted, x, fx, P2{-5, -5}, P2{5, 5}, {true, true}, LeastSquaresParam{},
                           [&](const P2&, double) { return ++asked == 1; });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(stopped.iterations, 1);
}

TEST(LeastSquares, LeavesAStartWhereTheResidualsAreNotFinite) {
  const auto nowhere = [](const P2& x, std::vector<double>& r) {
    r = {x[0] < 1 ? std::numeric_limits<double>::infinity() : x[0]};
  };
  P2 x = {0, 0};
  double fx = 0;
  MinimizeLeastSquares(nowhere, x, fx, P2{-5, -5}, P2{5, 5}, {true, true}, LeastSquaresParam{});
  EXPECT_EQ(x, (P2{0, 0}));
  EXPECT_EQ(fx, std::numeric_limits<double>::infinity());
}

}  // namespace
}  // namespace corefit
