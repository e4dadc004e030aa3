#include "fit/refine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "fit/refine_problem.h"
#include "fit/refine_text.h"
#include "numeric/least_squares.h"

namespace corefit {

namespace {

// Two fits are the same when no parameter differs by more than this, relatively.
constexpr double kSameFit = 1e-3;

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

// Minimises the problem's residuals from `x` over the box, the coordinates with movable[j] false
// held.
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
  double cost = 0;
  const LeastSquaresResult solved =
      MinimizeLeastSquares(p, x, cost, kLow, kHigh, movable, kRefinePolish, near_known);
  return {x, cost, solved.stopped};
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

// On the edge Hm = Hc of `best`'s loss figure: the parameters there that meet both curve points,
// and the share of that figure, in per cent, their loss gives; none when no such parameters
// meet the points to 1e-4.
std::optional<double> EdgeLossPercent(const Problem& p, const Found& best) {
  const int k = best.fit.edge_figure;
  Problem curve = p;
  curve.used = 2;
  const Polished edge = Polish(curve, best.x, {true, true, false});
  if (!(std::sqrt(edge.cost) <= 1e-4)) return std::nullopt;
  const ScoredCandidate at = ScoreCandidate(p.data, p.figures, p.At(edge.x));
  const double percent = 100.0 * at.losses[k].model / p.figures[k].LossMeasured;
  // A share that is no number says nothing: the warning then leaves it out.
  if (!std::isfinite(percent)) return std::nullopt;
  return percent;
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
    result.warnings.push_back(
        {WarningCode::kNoExactFit,
         NoExactFitText(result.best, figures,
                        result.best.edge == RefineEdge::kPeakFieldAtHc ? EdgeLossPercent(p, *best)
                                                                       : std::nullopt)});
  }
  if (!result.alternatives.empty()) {
    result.warnings.push_back(
        {WarningCode::kTwoSolutions, TwoSolutionsText(result.best.fit, result.alternatives)});
  }
  if (grid_fitted && Gt(error, result.grid.FitError)) {
    result.warnings.push_back(
        {WarningCode::kWorseThanGrid,
         WorseThanGridText(error, result.grid.FitError, data, figures, grid_candidate)});
  }
  return result;
}

}  // namespace corefit
