#include "fit/refine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

#include "fit/trust.h"

namespace corefit {

std::vector<LossFigure> AllLossFigures(const EnteredData& data, std::span<const LossFigure> extra) {
  std::vector<LossFigure> figures;
  figures.reserve(1 + extra.size());
  figures.push_back(
      {.LossMeasured = data.LossMeasured, .PeakB = data.PointB(3), .Frequency = data.Frequency});
  figures.insert(figures.end(), extra.begin(), extra.end());
  return figures;
}

bool InValidRegion(const EnteredData& data, std::span<const LossFigure> figures,
                   const Candidate& c) {
  if (!(Gt(c.Hc, 0) && Gt(c.Br, 0) && Gt(c.Bs, c.Br) && Gt(c.Bs, data.PointB(1)))) return false;
  if (!std::isfinite(c.Hc) || !std::isfinite(c.Bs)) return false;
  return std::ranges::all_of(figures, [&](const LossFigure& f) {
    return Gt(f.PeakB, 0) && !PeakAtOrAboveBs(c, f.PeakB) && PeakFieldAboveHc(c, f.PeakB);
  });
}

namespace {

// The deviation as shown, (model - entered) / entered, from the search's (entered - model) /
// entered: the two differ only in the sign of the numerator, and rounding is symmetric, so the
// negation is exact. 0 - x rather than -x keeps a zero deviation +0.
Deviation Shown(Stored entered, Stored model, Stored search_deviation) {
  return {.entered = entered, .model = model, .deviation = 0 - search_deviation};
}

// The residuals of `c` in the search's sign, (entered - model) / entered: the saturation point,
// the knee point, then each loss figure. Returns the fit error of all of them. `e` receives the
// evaluation against the first loss figure (EvaluateCandidate), `peak_fields` and `losses` the
// peak field and the model loss at every figure.
Stored Residuals(const EnteredData& data, std::span<const LossFigure> figures, const Candidate& c,
                 std::vector<Stored>& residuals, Evaluation& e, std::vector<Stored>* peak_fields,
                 std::vector<Stored>* losses) {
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

}  // namespace

ScoredCandidate ScoreCandidate(const EnteredData& data, std::span<const LossFigure> figures,
                               const Candidate& c) {
  ScoredCandidate s;
  s.parameters = c;
  std::vector<Stored> residuals, losses;
  Evaluation e;
  s.FitError = Residuals(data, figures, c, residuals, e, &s.peak_fields, &losses);
  s.saturation = Shown(data.PointH(1), e.PointH(4), e.PointDeviation(1));
  s.knee = Shown(data.PointH(2), e.PointH(5), e.PointDeviation(2));
  Extended noise = 0;
  for (std::size_t k = 0; k < figures.size(); ++k) {
    s.losses.push_back(Shown(figures[k].LossMeasured, losses[k], residuals[2 + k]));
    const CoreLoss loss = ModelLoss(c, s.peak_fields[k], figures[k].Frequency);
    const Extended A = loss.LossTermA, B = loss.LossTermB, C = loss.LossTermC, D = loss.LossTermD;
    const Extended cancel =
        (std::fabs(A) + std::fabs(B) + std::fabs(C) + std::fabs(D)) / std::fabs(((A - C) - B) - D);
    if (std::isfinite(cancel)) noise += Power<2>(cancel * 0x1p-24L);
  }
  s.RoundingNoise = static_cast<double>(std::sqrt(noise));
  return s;
}

double ExactBelow(const ScoredCandidate& s) {
  return std::max(kExactFitError, 2 * s.RoundingNoise);
}

bool IsExact(const ScoredCandidate& s) {
  return s.FitError <= ExactBelow(s);
}

bool PartedByRidge(double midpoint_cost, double exact_below) {
  return !(midpoint_cost <= Power<2>(kRidgeFactor * exact_below));
}

namespace {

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

// Difference steps of the Jacobian, in the coordinates above. 1e-3 first: much smaller steps
// stall on the rounding noise of the stored loss terms, whose difference cancels by factors up to
// about 2000, while at 1e-3 that noise stays far below the change the step makes. The smaller
// ones serve only when a narrow, curved valley defeats the larger (a loss figure far below the
// knee, with Br a few per cent of Bs).
constexpr double kSteps[] = {1e-3, 1e-4};

// Below this fit error the polish stops: the stored precision leaves little more to gain.
constexpr double kGoodEnough = 1e-6;
constexpr int kMaxIterations = 60;

// Two fits are the same when no parameter differs by more than this, relatively.
constexpr double kSameFit = 1e-3;

struct Problem {
  const EnteredData& data;
  std::span<const LossFigure> figures;
  Extended floor;  // F
  std::int64_t& evaluations;
  // How many residuals the polish minimises: all, or 2 for the curve points alone.
  std::size_t used;
  mutable std::vector<Stored> residuals = {};  // scratch of Cost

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

  // The sum of the squared residuals used, or +inf when one is not finite; `r` receives them.
  double Cost(const Point& x, std::vector<double>& r) const {
    ++evaluations;
    Evaluation e;
    Residuals(data, figures, At(x), residuals, e, nullptr, nullptr);
    r.resize(used);
    double sum = 0;
    for (std::size_t i = 0; i < used; ++i) {
      r[i] = residuals[i];
      sum += r[i] * r[i];
    }
    return std::isfinite(sum) ? sum : std::numeric_limits<double>::infinity();
  }
};

// Solves the symmetric positive definite system M d = b by Cholesky; the rows and columns with
// free[j] false are left out (their d is 0). Returns false when M is not positive definite.
bool SolveSymmetric(std::array<std::array<double, kDims>, kDims> M, Point b,
                    const std::array<bool, kDims>& free, Point& d) {
  std::array<std::array<double, kDims>, kDims> L{};
  for (int i = 0; i < kDims; ++i) {
    if (!free[i]) continue;
    for (int j = 0; j <= i; ++j) {
      if (!free[j]) continue;
      double s = M[i][j];
      for (int k = 0; k < j; ++k) {
        if (free[k]) s -= L[i][k] * L[j][k];
      }
      if (i == j) {
        if (!(s > 0)) return false;
        L[i][i] = std::sqrt(s);
      } else {
        L[i][j] = s / L[j][j];
      }
    }
  }
  for (int i = 0; i < kDims; ++i) {  // L y = b
    if (!free[i]) continue;
    for (int k = 0; k < i; ++k) {
      if (free[k]) b[i] -= L[i][k] * b[k];
    }
    b[i] /= L[i][i];
  }
  for (int i = kDims - 1; i >= 0; --i) {  // L^T d = y
    d[i] = 0;
    if (!free[i]) continue;
    double s = b[i];
    for (int k = i + 1; k < kDims; ++k) {
      if (free[k]) s -= L[k][i] * d[k];
    }
    d[i] = s / L[i][i];
  }
  return true;
}

// Projected Levenberg-Marquardt
// -----------------------------
// With the residuals r(x) and their Jacobian J, each iteration solves
//
//   (J^T J + lambda diag(J^T J)) d = -J^T r
//
// over the free coordinates, clamps x + d to the box, and keeps the step when it lowers |r|^2
// (then lambda / 3), else tries again with 10 lambda. A coordinate that sits on a face of the
// box while the gradient J^T r points out of it is held there for the iteration, so the polish
// slides along the face; a fit that ends on a face is the best valid one nearby, and the face
// says what the model cannot meet. `movable` fixes coordinates for the whole polish.
//
// J starts as forward differences, (r(x + h e_j) - r(x)) / h with h = 1e-3. Where an exact fit
// exists r tends to 0, and the error of order h in J does not move that solution. Where none
// does (a fit on an edge, or more loss figures than parameters) it biases the end point by about
// h |r|, so once the forward steps stall the polish goes on with central differences,
// (r(x + h e_j) - r(x - h e_j)) / 2h, whose error is of order h^2, and then with the smaller
// steps of kSteps, each until it stalls. At a face the difference is taken one-sided, inwards.
struct Polished {
  Point x;
  double cost;
  bool abandoned = false;  // stopped near a known fit
};

// A fit one polish ended at.
struct Known {
  Point x;
  double cost;
};

// A polish that comes within kNear (in every coordinate) of a fit of `known` that is at least as
// good stops there: it is on its way to it.
constexpr double kNear = 0.05;

// A step that moves no coordinate by more than this has stalled: the parameters change by about a
// millionth, some ten units in the last place of a stored real, and the rounding noise of the
// residuals decides the rest.
constexpr double kStall = 1e-6;

// Near a minimum with residuals left, |r|^2 changes by less than its own rounding noise, about
// 2 |r| times the noise of one residual, while the Gauss-Newton step, taken from r and J, still
// points to the minimum. So with central differences a step is kept unless it raises |r|^2 by
// more than kNoise |r|; the step size (kStall) ends the polish.
constexpr double kNoise = 1e-6;

Polished Polish(const Problem& p, Point x, const std::array<bool, kDims>& movable,
                std::span<const Known> known = {}) {
  const auto near_known = [&](const Point& at, double at_cost) {
    return std::ranges::any_of(known, [&](const Known& k) {
      if (k.cost > at_cost) return false;
      for (int j = 0; j < kDims; ++j) {
        if (std::fabs(at[j] - k.x[j]) > kNear) return false;
      }
      return true;
    });
  };
  std::vector<double> r, trial_r, plus, minus;
  double cost = p.Cost(x, r);
  if (!std::isfinite(cost)) return {x, cost, false};
  double lambda = 1e-3;
  // Phase 0: forward differences with kSteps[0]; phase n >= 1: central ones with kSteps[n - 1].
  int phase = 0;
  constexpr int kPhases = 1 + std::size(kSteps);
  std::array<std::vector<double>, kDims> columns;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    if (cost <= kGoodEnough * kGoodEnough) break;
    const bool central = phase > 0;
    const double step = kSteps[central ? phase - 1 : 0];
    std::array<bool, kDims> free = movable;
    for (int j = 0; j < kDims; ++j) {
      if (!free[j]) continue;
      const bool up = x[j] + step <= kHigh[j], down = x[j] - step >= kLow[j];
      Point xp = x, xm = x;
      double span = 0;
      bool finite = true;
      if (central && up && down) {
        xp[j] += step;
        xm[j] -= step;
        span = 2 * step;
        finite = std::isfinite(p.Cost(xp, plus)) && std::isfinite(p.Cost(xm, minus));
      } else {
        const double h = up ? step : -step;
        xp[j] += h;
        span = h;
        finite = std::isfinite(p.Cost(xp, plus));
        minus = r;
      }
      if (!finite) {
        free[j] = false;
        continue;
      }
      columns[j].resize(r.size());
      for (std::size_t i = 0; i < r.size(); ++i) columns[j][i] = (plus[i] - minus[i]) / span;
    }
    std::array<std::array<double, kDims>, kDims> A{};
    Point g{};
    for (int j = 0; j < kDims; ++j) {
      if (!free[j]) continue;
      for (std::size_t i = 0; i < r.size(); ++i) g[j] += columns[j][i] * r[i];
      for (int k = 0; k <= j; ++k) {
        if (!free[k]) continue;
        for (std::size_t i = 0; i < r.size(); ++i) A[j][k] += columns[j][i] * columns[k][i];
        A[k][j] = A[j][k];
      }
    }
    // Hold a coordinate on a face that the descent direction -g points out of.
    for (int j = 0; j < kDims; ++j) {
      if ((x[j] <= kLow[j] && g[j] > 0) || (x[j] >= kHigh[j] && g[j] < 0)) free[j] = false;
    }
    if (std::ranges::none_of(free, [](bool f) { return f; })) break;

    bool progressed = false;
    for (int attempt = 0; attempt < 10; ++attempt) {
      auto M = A;
      for (int j = 0; j < kDims; ++j) M[j][j] += lambda * std::max(A[j][j], 1e-12);
      Point minus_g;
      for (int j = 0; j < kDims; ++j) minus_g[j] = -g[j];
      Point d{};
      if (!SolveSymmetric(M, minus_g, free, d)) {
        lambda *= 10;
        continue;
      }
      Point trial = x;
      for (int j = 0; j < kDims; ++j) trial[j] = std::clamp(x[j] + d[j], kLow[j], kHigh[j]);
      if (trial == x) break;
      const double trial_cost = p.Cost(trial, trial_r);
      const double noise = kNoise * std::sqrt(cost);
      if (trial_cost < cost + (central ? noise : 0)) {
        // The gain the linear model predicts for the step taken, -(g^T d + d^T A d / 2).
        double predicted = 0;
        bool moved = false;
        for (int j = 0; j < kDims; ++j) {
          const double dj = trial[j] - x[j];
          moved |= std::fabs(dj) > kStall;
          predicted -= g[j] * dj;
          for (int k = 0; k < kDims; ++k) predicted -= 0.5 * dj * A[j][k] * (trial[k] - x[k]);
        }
        progressed = moved && (!central || predicted > noise);
        x = trial;
        cost = trial_cost;
        r.swap(trial_r);
        lambda = std::max(lambda / 3, 1e-9);
        break;
      }
      lambda *= 10;
    }
    if (!progressed) {
      if (++phase == kPhases) break;
      lambda = 1e-3;
      continue;
    }
    if (near_known(x, cost)) return {x, cost, true};
  }
  return {x, cost, false};
}

struct Found {
  RefinedFit fit;
  Point x;
  bool from_grid;
};

bool SameFit(const Candidate& a, const Candidate& b) {
  const auto near = [](Stored u, Stored v) {
    return std::fabs(static_cast<double>(u) - v) <= kSameFit * std::fabs(static_cast<double>(v));
  };
  return near(a.Hc, b.Hc) && near(a.Br, b.Br) && near(a.Bs, b.Bs);
}

// Two exact fits are distinct solutions when some parameter differs by more than kSameFit and
// the fit error half-way between them (in the coordinates of the polish) is kRidgeFactor times
// what counts as exact there: a ridge parts them (PartedByRidge). Without a ridge they are two
// points of one flat valley, a solution that the figures pin down poorly, not two.
bool Apart(const Problem& p, const Found& a, const Found& b) {
  if (SameFit(a.fit.fit.parameters, b.fit.fit.parameters)) return false;
  Point mid;
  for (int j = 0; j < kDims; ++j) mid[j] = (a.x[j] + b.x[j]) / 2;
  std::vector<double> r;
  const double exact = std::max(ExactBelow(a.fit.fit), ExactBelow(b.fit.fit));
  return PartedByRidge(p.Cost(mid, r), exact);
}

std::string Number(double value, int digits = 4) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

std::string Parameters(const Candidate& c) {
  return "Hc = " + Number(c.Hc, 6) + " A/m, Br = " + Number(c.Br, 6) +
         " T, Bs = " + Number(c.Bs, 6) + " T";
}

// Which face of the box the fit rests on, as an edge of the valid region.
void FindEdge(const Problem& p, const Point& x, RefinedFit& f) {
  f.edge = RefineEdge::kNone;
  if (x[2] >= kHigh[2]) {
    const Stored Bs = f.fit.parameters.Bs;
    Extended cap = Bs;
    f.edge = RefineEdge::kBrAtBs;
    for (std::size_t k = 0; k < p.figures.size(); ++k) {
      const Extended bpk = p.figures[k].PeakB;
      const Extended limit = (Bs * bpk) / (Bs - bpk);
      if (limit < cap) {
        cap = limit;
        f.edge = RefineEdge::kPeakFieldAtHc;
        f.edge_figure = static_cast<int>(k);
      }
    }
  } else if (x[1] <= kLow[1]) {
    f.edge = RefineEdge::kBsAtFloor;
  } else if (x[0] <= kLow[0] || x[0] >= kHigh[0] || x[1] >= kHigh[1] || x[2] <= kLow[2]) {
    f.edge = RefineEdge::kParameterLimit;
  }
}

std::string NoExactFitText(const Problem& p, const Found& best) {
  const ScoredCandidate& s = best.fit.fit;
  const std::string error = Number(s.FitError, 3);
  switch (best.fit.edge) {
    case RefineEdge::kPeakFieldAtHc: {
      const int k = best.fit.edge_figure;
      const LossFigure& figure = p.figures[k];
      std::string text = "No exact fit where the model's loss formula holds: at the loss figure " +
                         Number(figure.LossMeasured, 6) + " W/m3 at " + Number(figure.PeakB, 6) +
                         " T the peak field Hm must stay above Hc, and the closest valid fit "
                         "lies on that edge (Hm = Hc), with fit error " +
                         error + ".";
      // On that edge, the parameters that meet both curve points: what loss do they give?
      Problem curve = p;
      curve.used = 2;
      Point x = best.x;
      const Polished edge = Polish(curve, x, {true, true, false});
      if (std::sqrt(edge.cost) <= 1e-4) {
        const ScoredCandidate at = ScoreCandidate(p.data, p.figures, p.At(edge.x));
        text += " There, the parameters that meet both curve points give " +
                Number(100.0 * at.losses[k].model / figure.LossMeasured, 3) +
                " % of that loss figure.";
      }
      return text + " The model cannot meet this datasheet; the deviations show by how much.";
    }
    case RefineEdge::kBrAtBs:
      return "No exact fit where the model's loss formula holds: the closest valid fit has Br "
             "at Bs (a square loop), with fit error " +
             error + ". The model cannot meet this datasheet; the deviations show by how much.";
    case RefineEdge::kBsAtFloor:
      return "No exact fit where the model's field formula holds: the closest valid fit has Bs "
             "at the saturation point's polarisation or at a loss figure's peak induction, with "
             "fit error " +
             error + ". The model cannot meet this datasheet; the deviations show by how much.";
    case RefineEdge::kParameterLimit:
      return "No exact fit: the closest fit found has a parameter at the end of the range "
             "refining searches (Hc from 0.001 to 1e7 A/m, Bs up to 101 times the saturation "
             "polarisation), with fit error " +
             error + ". Check the units of the figures.";
    case RefineEdge::kNone:
      break;
  }
  return "No exact fit found: the closest valid fit has fit error " + error + ", above the " +
         Number(ExactBelow(s), 2) +
         " that rounding can leave. The deviations show by how much it misses.";
}

}  // namespace

RefineResult Refine(const EnteredData& data, std::span<const LossFigure> extra,
                    const BestResult& grid) {
  RefineResult result;
  const std::vector<LossFigure> figures = AllLossFigures(data, extra);
  const Candidate grid_candidate{.Hc = grid.BestHc, .Br = grid.BestBr, .Bs = grid.BestBs};
  const bool grid_fitted = Lt(grid.BestError, 1);
  if (grid_fitted) {
    result.grid = ScoreCandidate(data, figures, grid_candidate);
    ++result.evaluations;
  }

  Extended floor = data.PointB(1);
  for (const LossFigure& f : figures) {
    if (!Gt(f.PeakB, 0)) return result;
    floor = std::max(floor, static_cast<Extended>(f.PeakB));
  }
  if (!(floor > 0 && std::isfinite(static_cast<double>(floor)))) return result;

  const Problem p{.data = data,
                  .figures = figures,
                  .floor = floor,
                  .evaluations = result.evaluations,
                  .used = 2 + figures.size()};

  // The starts: the grid's best, then fixed points spread over Bs and Br, where a second exact
  // fit lies when there is one. Each fixed start takes the Hc that meets the saturation field
  // exactly: the model field is proportional to Hc at a fixed Br and Bs (both roots are Hc times
  // a factor of Br, Bs and B), so Hc = PointH(1) / ModelField(Hc = 1).
  std::vector<std::pair<Point, bool>> starts;
  if (grid_fitted) starts.push_back({p.From(grid_candidate), true});
  for (const double above : {0.02, 0.2, 1.0}) {
    for (const double u : {0.3, 0.85}) {
      Point x{0, std::log(above), u};
      Candidate unit = p.At(x);
      unit.Hc = 1;
      const double hc = data.PointH(1) / static_cast<double>(ModelField(unit, data.PointB(1)));
      x[0] = std::clamp(hc > 0 ? std::log(hc) : 0.0, kLow[0], kHigh[0]);
      if (!std::isfinite(x[0])) continue;
      starts.push_back({x, false});
    }
  }

  std::vector<Found> found;
  std::vector<Known> known;
  for (const auto& [start, from_grid] : starts) {
    const Polished polished = Polish(p, start, {true, true, true}, known);
    if (!std::isfinite(polished.cost) || polished.abandoned) continue;
    known.push_back({polished.x, polished.cost});
    Found f{.fit = {.fit = ScoreCandidate(p.data, figures, p.At(polished.x))},
            .x = polished.x,
            .from_grid = from_grid};
    FindEdge(p, polished.x, f.fit);
    found.push_back(std::move(f));
  }
  // A grid's best inside the region competes as it is, so that refining never loses to it.
  if (grid_fitted && InValidRegion(data, figures, grid_candidate)) {
    found.push_back({.fit = {.fit = result.grid}, .x = p.From(grid_candidate), .from_grid = true});
  }
  if (found.empty()) return result;

  // The best: the one from the grid's best when it is exact (nearest to the grid's result),
  // else the lowest fit error.
  const Found* best = &*std::ranges::min_element(found, [&](const Found& a, const Found& b) {
    return a.fit.fit.FitError < b.fit.fit.FitError;
  });
  for (const Found& f : found) {
    if (f.from_grid && IsExact(f.fit.fit)) {
      best = &f;
      break;
    }
  }
  result.refined = true;
  result.best = best->fit;

  std::vector<const Found*> distinct = {best};
  for (const Found& f : found) {
    if (!IsExact(f.fit.fit)) continue;
    if (std::ranges::none_of(distinct, [&](const Found* d) { return Apart(p, *d, f); })) continue;
    distinct.push_back(&f);
    result.alternatives.push_back(f.fit);
  }

  const Stored error = result.best.fit.FitError;
  if (!IsExact(result.best.fit) && (result.best.edge != RefineEdge::kNone || figures.size() == 1)) {
    result.warnings.push_back({WarningCode::kNoExactFit, NoExactFitText(p, *best)});
  }
  if (!result.alternatives.empty()) {
    const auto one = [](const ScoredCandidate& s) {
      return Parameters(s.parameters) + " (fit error " + Number(s.FitError, 2) + ")";
    };
    std::string text = "Two solutions: these parameter sets each meet the figures exactly: " +
                       one(result.best.fit);
    for (const RefinedFit& a : result.alternatives) text += "; " + one(a.fit);
    text +=
        ". These figures cannot tell them apart; a second loss figure at another peak induction "
        "can.";
    result.warnings.push_back({WarningCode::kTwoSolutions, std::move(text)});
  }
  if (grid_fitted && Gt(error, result.grid.FitError)) {
    std::string why;
    if (!InValidRegion(data, figures, grid_candidate)) {
      why = " because the grid's best lies outside the range where the model means something";
      for (const LossFigure& f : figures) {
        if (PeakAtOrAboveBs(grid_candidate, f.PeakB)) {
          why += " (its Bs is not above the peak induction " + Number(f.PeakB) + " T)";
          break;
        }
        if (!PeakFieldAboveHc(grid_candidate, f.PeakB)) {
          why += " (its peak field at " + Number(f.PeakB) + " T is not above Hc)";
          break;
        }
      }
    }
    result.warnings.push_back(
        {WarningCode::kWorseThanGrid,
         "The refined fit error " + Number(error, 3) + " is above the grid's " +
             Number(result.grid.FitError, 3) + why +
             ". The grid's lower figure means nothing there; the refined fit is the best valid "
             "one."});
  }
  return result;
}

}  // namespace corefit
