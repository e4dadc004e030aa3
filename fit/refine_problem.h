// The refine step's problem: the coordinates of the polish over the model's valid region, and
// the residuals of a candidate against the curve points and the loss figures.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fit/refine.h"
#include "model/model.h"
#include "numeric/least_squares.h"

namespace corefit {

// The residuals of `c` in the search's sign, (entered - model) / entered: the saturation point,
// the knee point, then each loss figure. Returns the fit error of all of them. `e` receives the
// evaluation against the first loss figure (EvaluateCandidate), `peak_fields` and `losses` the
// peak field and the model loss at every figure.
// Defined here, so that the polish evaluates it without a call.
inline Stored CandidateResiduals(const EnteredData& data, std::span<const LossFigure> figures,
                                 const Candidate& c, std::vector<Stored>& residuals, Evaluation& e,
                                 std::vector<Stored>* peak_fields, std::vector<Stored>* losses) {
  e = EvaluateCandidate(data, c);
  residuals.resize(2 + figures.size());
  residuals[0] = e.PointDeviation(1);
  residuals[1] = e.PointDeviation(2);
  residuals[2] = e.LossDeviation;
  if (peak_fields) peak_fields->assign(1, e.PointH(6));
  if (losses) losses->assign(1, e.Loss.LossModel);
  if (figures.size() == 1) return e.FitError;

  Extended squares =
      PointSquares(e.PointDeviation(1), e.PointDeviation(2)) + Power<2>(e.LossDeviation);
  for (std::size_t k = 1; k < figures.size(); ++k) {
    const LossFigure& f = figures[k];
    const Stored Hm = ModelField(c, f.PeakB);
    const Stored loss = ModelLoss(c, Hm, f.Frequency).LossModel;
    const Stored deviation = RelativeDeviation(f.LossMeasured, loss);
    residuals[2 + k] = deviation;
    squares = squares + Power<2>(deviation);
    if (peak_fields) peak_fields->push_back(Hm);
    if (losses) losses->push_back(loss);
  }
  return Store(std::sqrt(squares));
}

// The coordinates of the polish
// -----------------------------
// The three parameters are searched as x = (x0, x1, x2) in a box:
//
//   Hc = exp(x0)                                   x0 in [ln 1e-3, ln 1e7]
//   Bs = F (1 + exp(x1))                           x1 in [ln 1e-6, ln 100]
//   Br = x2 cap(Bs)                                x2 in [1e-6, 1 - 1e-4]
//   cap(Bs) = min(Bs, min over the figures of Bs Bpk / (Bs - Bpk))
//
// with the floor F the largest of PointB(1) and every peak induction Bpk. Every point of the box
// is inside the valid region: Hc > 0; Bs > F, so above PointB(1) and every Bpk; Br < Bs; and
// Br < Bs Bpk / (Bs - Bpk), which is Hm > Hc at that figure. The two hairs (a relative 1e-6 above
// the floor for Bs, 1e-4 below the cap for Br) keep the stored values inside after rounding and
// keep the loss away from its 0 / 0 at Hm = Hc. The logarithms make relative changes of Hc and of
// Bs - F equally easy; Bs - F matters because the saturation point pins Bs very tightly.
constexpr int kDims = 3;
using Point = std::array<double, kDims>;

constexpr Point kLow = {-6.907755278982137, -13.815510557964274, 1e-6};    // ln 1e-3, ln 1e-6
constexpr Point kHigh = {16.11809565095832, 4.605170185988092, 1 - 1e-4};  // ln 1e7, ln 100

// The settings of every polish in these coordinates
// -------------------------------------------------
// Difference steps of the Jacobian, in the coordinates above. 1e-3 first: much smaller steps
// stall on the rounding noise of the stored loss terms, whose difference cancels by factors up to
// about 2000, while at 1e-3 that noise stays far below the change the step makes. The smaller
// ones serve only when a narrow, curved valley defeats the larger (a loss figure far below the
// knee, with Br a few per cent of Bs).
//
// Below a fit error of 1e-6 the polish stops: the stored precision leaves little more to gain.
//
// A step that moves no coordinate by more than 1e-6 has stalled: the parameters change by about a
// millionth, some ten units in the last place of a stored real, and the rounding noise of the
// residuals decides the rest.
//
// Near a minimum with residuals left, |r|^2 changes by less than its own rounding noise, about
// 2 |r| times the noise of one residual, while the Gauss-Newton step, taken from r and J, still
// points to the minimum. So with central differences a step is kept unless it raises |r|^2 by
// more than 1e-6 |r|; the step size ends the polish.
//
// The solver's formulas are in numeric/least_squares.h. A fit that ends on a face of the box is
// the best valid one nearby, and the face says what the model cannot meet.
inline constexpr double kRefineSteps[] = {1e-3, 1e-4};
inline constexpr LeastSquaresParam kRefinePolish = {.steps = kRefineSteps,
                                                    .good_enough = 1e-6,
                                                    .max_iterations = 60,
                                                    .lambda_start = 1e-3,
                                                    .lambda_up = 10,
                                                    .lambda_down = 3,
                                                    .lambda_floor = 1e-9,
                                                    .attempts = 10,
                                                    .diagonal_floor = 1e-12,
                                                    .stall = 1e-6,
                                                    .noise = 1e-6};

struct Problem {
  const EnteredData& data;
  std::span<const LossFigure> figures;
  Extended floor;  // F
  std::int64_t& evaluations;
  // How many residuals the polish minimises: all, or 2 for the curve points alone.
  std::size_t used;
  mutable std::vector<Stored> residuals = {};  // scratch of operator()

  Extended Cap(Stored Bs) const {
    Extended cap = Bs;
    for (const LossFigure& f : figures) {
      const Extended bpk = f.PeakB;
      cap = std::min(cap, (Bs * bpk) / (Bs - bpk));
    }
    return cap;
  }

  Candidate At(const Point& x) const {
    Candidate c;
    c.Hc = Store(std::exp(x[0]));
    c.Bs = Store(floor * (1 + std::exp(x[1])));
    c.Br = Store(x[2] * Cap(c.Bs));
    return c;
  }

  // The candidate's point in the box, projected onto it when the candidate lies outside.
  Point From(const Candidate& c) const {
    Point x;
    x[0] = c.Hc > 0 ? std::log(static_cast<double>(c.Hc)) : kLow[0];
    const double above = static_cast<double>(c.Bs / floor - 1);
    x[1] = above > 0 ? std::log(above) : kLow[1];
    for (int j = 0; j < 2; ++j) x[j] = std::clamp(x[j], kLow[j], kHigh[j]);
    const Stored Bs = At(x).Bs;
    x[2] = std::clamp(static_cast<double>(c.Br / Cap(Bs)), kLow[2], kHigh[2]);
    if (!std::isfinite(x[2])) x[2] = 0.5;
    return x;
  }

  // The residuals used at `x`, the least-squares solver's residual function.
  void operator()(const Point& x, std::vector<double>& r) const {
    ++evaluations;
    Evaluation e;
    CandidateResiduals(data, figures, At(x), residuals, e, nullptr, nullptr);
    r.resize(used);
    for (std::size_t i = 0; i < used; ++i) r[i] = residuals[i];
  }

  // The sum of the squared residuals used, or +inf when one is not finite; `r` receives them.
  double Cost(const Point& x, std::vector<double>& r) const {
    (*this)(x, r);
    return SumOfSquares(r);
  }
};

}  // namespace corefit
