// Bounded nonlinear least squares: a projected Levenberg-Marquardt solver over a box.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <vector>

#include "numeric/cholesky.h"

namespace corefit {

inline constexpr double kOneStep[] = {1e-3};

// The settings of MinimizeLeastSquares. The defaults suit residuals of order 1 that carry a
// rounding noise of about 1e-7 each, as single-precision figures do.
struct LeastSquaresParam {
  // Difference steps of the Jacobian, in the coordinates of the box: the first for the forward
  // phase and the first central one, each further one for a central phase of its own.
  std::span<const double> steps = kOneStep;
  double good_enough = 1e-6;  // stop once |r| is at or below this
  int max_iterations = 60;
  double lambda_start = 1e-3;  // the damping at the start of every phase
  double lambda_up = 10;       // a step rejected: lambda times this
  double lambda_down = 3;      // a step kept: lambda over this, down to lambda_floor
  double lambda_floor = 1e-9;
  int attempts = 10;              // rejected steps in a row before the iteration gives up
  double diagonal_floor = 1e-12;  // damping of a diagonal entry of J^T J at least this
  double stall = 1e-6;            // a step that moves no coordinate by more has stalled
  double noise = 0;               // a central step may raise |r|^2 by noise |r|
};

struct LeastSquaresResult {
  int iterations = 0;
  bool stopped = false;  // ended by the caller's stop test
};

// The sum of the squares of `r`, summed in order, or +inf when it is not finite.
inline double SumOfSquares(std::span<const double> r) {
  double sum = 0;
  for (const double v : r) sum += v * v;
  return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
}

// Minimises fx = |r(x)|^2 over the box lb <= x <= ub, starting from x (which must lie in it),
// and leaves the end point in x and its fx. residuals(x, r) fills r with the residuals at x (the
// same count at every x; a residual that is not finite makes fx +inf there). The coordinates with
// movable[j] false keep their start value. stop(x, fx), asked after each step that made progress,
// ends the solve early when it returns true.
//
// Projected Levenberg-Marquardt
// -----------------------------
// With the residuals r(x) and their Jacobian J, each iteration solves
//
//   (J^T J + lambda diag(max(J^T J, diagonal_floor))) d = -J^T r
//
// over the free coordinates, clamps x + d to the box, and keeps the step when it lowers |r|^2
// (then lambda / lambda_down), else tries again with lambda_up lambda. A coordinate that sits on
// a face of the box while the gradient J^T r points out of it is held there for the iteration,
// so the solve slides along the face; a solution that ends on a face is the best one in the box
// nearby.
//
// J starts as forward differences, (r(x + h e_j) - r(x)) / h with h = steps[0]. Where a zero of
// r exists the error of order h in J does not move that solution. Where none does it biases the
// end point by about h |r|, so once the forward steps stall the solve goes on with central
// differences, (r(x + h e_j) - r(x - h e_j)) / 2h, whose error is of order h^2, with each step of
// `steps` in turn, each until it stalls. At a face the difference is taken one-sided, inwards.
//
// Near a minimum with residuals left, |r|^2 changes by less than its own rounding noise while
// the Gauss-Newton step still points to the minimum: so in the central phases a step is kept
// unless it raises |r|^2 by more than noise |r|, and a phase ends when a step moves no coordinate
// by more than `stall` or gains less than that noise by the linear model,
// -(g^T d + d^T (J^T J) d / 2) with g = J^T r.
template <std::size_t N, class Residuals, class Stop>
LeastSquaresResult MinimizeLeastSquares(Residuals&& residuals, std::array<double, N>& x_io,
                                        double& fx_io, const std::array<double, N>& lb,
                                        const std::array<double, N>& ub,
                                        const std::array<bool, N>& movable,
                                        const LeastSquaresParam& settings, Stop&& stop) {
  using Point = std::array<double, N>;
  // A copy the compiler may keep in registers: the caller's could alias the vectors below.
  const LeastSquaresParam param = settings;
  constexpr int n = static_cast<int>(N);
  const auto cost_at = [&](const Point& at, std::vector<double>& r) {
    residuals(at, r);
    return SumOfSquares(r);
  };
  LeastSquaresResult result;
  // The solve works on copies, which the compiler may keep in registers (the residual vectors
  // could otherwise alias the caller's), and hands them back at every return.
  Point x = x_io;
  double fx = 0;
  const auto done = [&] {
    x_io = x;
    fx_io = fx;
    return result;
  };
  std::vector<double> r, trial_r, plus, minus;
  fx = cost_at(x, r);
  if (!std::isfinite(fx)) return done();
  double lambda = param.lambda_start;
  // Phase 0: forward differences with steps[0]; phase p >= 1: central ones with steps[p - 1].
  int phase = 0;
  const int phases = 1 + static_cast<int>(param.steps.size());
  std::array<std::vector<double>, N> columns;
  for (int iteration = 0; iteration < param.max_iterations; ++iteration) {
    result.iterations = iteration + 1;
    if (fx <= param.good_enough * param.good_enough) break;
    const bool central = phase > 0;
    const double step = param.steps[central ? phase - 1 : 0];
    std::array<bool, N> free = movable;
    for (int j = 0; j < n; ++j) {
      if (!free[j]) continue;
      const bool up = x[j] + step <= ub[j], down = x[j] - step >= lb[j];
      Point xp = x, xm = x;
      double span = 0;
      bool finite = true;
      if (central && up && down) {
        xp[j] += step;
        xm[j] -= step;
        span = 2 * step;
        finite = std::isfinite(cost_at(xp, plus)) && std::isfinite(cost_at(xm, minus));
      } else {
        const double h = up ? step : -step;
        xp[j] += h;
        span = h;
        finite = std::isfinite(cost_at(xp, plus));
        minus = r;
      }
      if (!finite) {
        free[j] = false;
        continue;
      }
      columns[j].resize(r.size());
      for (std::size_t i = 0; i < r.size(); ++i) columns[j][i] = (plus[i] - minus[i]) / span;
    }
    SquareMatrix<N> A{};  // J^T J
    Point g{};            // J^T r
    for (int j = 0; j < n; ++j) {
      if (!free[j]) continue;
      for (std::size_t i = 0; i < r.size(); ++i) g[j] += columns[j][i] * r[i];
      for (int k = 0; k <= j; ++k) {
        if (!free[k]) continue;
        for (std::size_t i = 0; i < r.size(); ++i) A[j][k] += columns[j][i] * columns[k][i];
        A[k][j] = A[j][k];
      }
    }
    // Hold a coordinate on a face that the descent direction -g points out of.
    for (int j = 0; j < n; ++j) {
      if ((x[j] <= lb[j] && g[j] > 0) || (x[j] >= ub[j] && g[j] < 0)) free[j] = false;
    }
    if (std::ranges::none_of(free, [](bool f) { return f; })) break;

    bool progressed = false;
    for (int attempt = 0; attempt < param.attempts; ++attempt) {
      auto M = A;
      for (int j = 0; j < n; ++j) M[j][j] += lambda * std::max(A[j][j], param.diagonal_floor);
      Point minus_g;
      for (int j = 0; j < n; ++j) minus_g[j] = -g[j];
      Point d{};
      if (!SolveSymmetric(M, minus_g, free, d)) {
        lambda *= param.lambda_up;
        continue;
      }
      Point trial = x;
      for (int j = 0; j < n; ++j) trial[j] = std::clamp(x[j] + d[j], lb[j], ub[j]);
      if (trial == x) break;
      const double trial_cost = cost_at(trial, trial_r);
      const double noise = param.noise * std::sqrt(fx);
      if (trial_cost < fx + (central ? noise : 0)) {
        // The gain the linear model predicts for the step taken, -(g^T d + d^T A d / 2).
        double predicted = 0;
        bool moved = false;
        for (int j = 0; j < n; ++j) {
          const double dj = trial[j] - x[j];
          moved |= std::fabs(dj) > param.stall;
          predicted -= g[j] * dj;
          for (int k = 0; k < n; ++k) predicted -= 0.5 * dj * A[j][k] * (trial[k] - x[k]);
        }
        progressed = moved && (!central || predicted > noise);
        x = trial;
        fx = trial_cost;
        r.swap(trial_r);
        lambda = std::max(lambda / param.lambda_down, param.lambda_floor);
        break;
      }
      lambda *= param.lambda_up;
    }
    if (!progressed) {
      if (++phase == phases) break;
      lambda = param.lambda_start;
      continue;
    }
    if (stop(x, fx)) {
      result.stopped = true;
      return done();
    }
  }
  return done();
}

// The same without an early stop.
template <std::size_t N, class Residuals>
LeastSquaresResult MinimizeLeastSquares(Residuals&& residuals, std::array<double, N>& x, double& fx,
                                        const std::array<double, N>& lb,
                                        const std::array<double, N>& ub,
                                        const std::array<bool, N>& movable,
                                        const LeastSquaresParam& param) {
  return MinimizeLeastSquares(residuals, x, fx, lb, ub, movable, param,
                              [](const std::array<double, N>&, double) { return false; });
}

}  // namespace corefit
