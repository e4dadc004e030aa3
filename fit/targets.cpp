#include "fit/targets.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fit/refine_problem.h"
#include "fit/targets_text.h"
#include "model/peak_loop.h"
#include "numeric/least_squares.h"

namespace corefit {

std::optional<TargetKind> FindTargetKind(std::string_view name) {
  for (const TargetKindRow& row : kTargetKinds) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

namespace {

// One target as the fit compares it with the model.
struct Term {
  TargetKind kind;
  int index = 0;
  Stored at = 0;         // what TargetDeviation shows beside it
  Stored entered = 0;    // the datasheet's value
  Stored argument = 0;   // the polarisation of a point, the peak induction of a loss figure, Hmax
  Stored frequency = 0;  // of a loss figure
  double per_mu = 0;     // of AL: the model's AL over its µi
  double weight = 1;
  double root_weight = 1;  // sqrt(weight), the residual's factor
};

std::vector<Term> Terms(const EnteredData& data, std::span<const LossFigure> figures,
                        const Targets& t) {
  const Stored Mu0 = MakeConstants().Mu0;
  const auto weight = [&](TargetKind kind) { return t.weights[static_cast<std::size_t>(kind)]; };
  std::vector<Term> terms;
  const auto add = [&](Term s, double w) {
    s.weight = w;
    s.root_weight = std::sqrt(w);
    terms.push_back(s);
  };
  add({.kind = TargetKind::kSaturation,
       .at = data.PointB(1),
       .entered = data.PointH(1),
       .argument = data.PointB(1)},
      weight(TargetKind::kSaturation));
  add({.kind = TargetKind::kKnee,
       .at = data.PointB(2),
       .entered = data.PointH(2),
       .argument = data.PointB(2)},
      weight(TargetKind::kKnee));
  for (std::size_t k = 0; k < figures.size(); ++k) {
    add({.kind = TargetKind::kLoss,
         .index = static_cast<int>(k),
         .at = figures[k].PeakB,
         .entered = figures[k].LossMeasured,
         .argument = figures[k].PeakB,
         .frequency = figures[k].Frequency},
        weight(TargetKind::kLoss));
  }
  for (std::size_t k = 0; k < t.curve.size(); ++k) {
    const CurvePoint& p = t.curve[k];
    add({.kind = TargetKind::kCurve,
         .index = static_cast<int>(k),
         .at = p.B,
         .entered = p.H,
         .argument = Polarisation(p.B, p.H, Mu0)},
        weight(TargetKind::kCurve) / static_cast<double>(t.curve.size()));
  }
  if (t.remanence) {
    add({.kind = TargetKind::kRemanence,
         .at = t.remanence->Hmax,
         .entered = t.remanence->value,
         .argument = t.remanence->Hmax},
        weight(TargetKind::kRemanence));
  }
  if (t.coercivity) {
    add({.kind = TargetKind::kCoercivity,
         .at = t.coercivity->Hmax,
         .entered = t.coercivity->value,
         .argument = t.coercivity->Hmax},
        weight(TargetKind::kCoercivity));
  }
  if (t.initial_permeability) {
    add({.kind = TargetKind::kInitialPermeability, .entered = *t.initial_permeability},
        weight(TargetKind::kInitialPermeability));
  }
  if (t.al) {
    add({.kind = TargetKind::kInitialPermeability,
         .index = 1,
         .entered = t.al->al,
         .per_mu = t.al->per_mu},
        weight(TargetKind::kInitialPermeability));
  }
  return terms;
}

// The model's value for one target: the field of the first magnetisation curve at a point's
// polarisation, the loss at a figure's peak field, the loop's figures at Hmax (model/peak_loop.h),
// each computed in extended precision and stored once.
Stored ModelValue(const Term& s, const Candidate& c, const Loop& loop, Stored Mu0) {
  switch (s.kind) {
    case TargetKind::kSaturation:
    case TargetKind::kKnee:
    case TargetKind::kCurve:
      return ModelField(c, s.argument);
    case TargetKind::kLoss:
      return ModelLoss(c, ModelField(c, s.argument), s.frequency).LossModel;
    case TargetKind::kRemanence:
      return Store(LoopThroughPeak(loop, Mu0, s.argument).remanence);
    case TargetKind::kCoercivity:
      return Store(LoopThroughPeak(loop, Mu0, s.argument).coercivity);
    case TargetKind::kInitialPermeability:
      if (s.index == 1) return Store(InitialPermeability(loop, Mu0) * s.per_mu);
      return Store(InitialPermeability(loop, Mu0));
    case TargetKind::kCount:
      break;
  }
  return std::numeric_limits<Stored>::quiet_NaN();
}

// The deviations of `c` in the search's sign, (entered - model) / entered, one per term, and
// the model values; returns the fit error sqrt(sum of w_i d_i^2), the weighted squares summed in
// extended precision in the order of the terms and the root stored once.
Stored Deviations(std::span<const Term> terms, const Candidate& c, std::vector<Stored>& d,
                  std::vector<Stored>* models = nullptr) {
  const Stored Mu0 = MakeConstants().Mu0;
  const Loop loop = MakeLoop(c);
  d.resize(terms.size());
  if (models) models->resize(terms.size());
  Extended squares = 0;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const Stored model = ModelValue(terms[i], c, loop, Mu0);
    d[i] = RelativeDeviation(terms[i].entered, model);
    if (models) (*models)[i] = model;
    if (terms[i].weight != 0)
      squares = squares + static_cast<Extended>(terms[i].weight) * Power<2>(d[i]);
  }
  return Store(std::sqrt(squares));
}

// The least-squares problem over the refine step's coordinates: residual i is
// sqrt(w_i) d_i, so |r|^2 is the square of the fit error.
struct TargetProblem {
  const Problem& box;
  std::span<const Term> terms;
  std::int64_t& evaluations;
  mutable std::vector<Stored> scratch = {};

  void operator()(const Point& x, std::vector<double>& r) const {
    ++evaluations;
    Deviations(terms, box.At(x), scratch);
    r.resize(terms.size());
    for (std::size_t i = 0; i < terms.size(); ++i) {
      r[i] = terms[i].weight == 0 ? 0 : terms[i].root_weight * static_cast<double>(scratch[i]);
    }
  }
};

TargetScore Score(std::span<const Term> terms, const Candidate& c) {
  TargetScore s;
  s.parameters = c;
  std::vector<Stored> d, models;
  s.FitError = Deviations(terms, c, d, &models);
  double squares = 0;
  double worst = -1;
  for (std::size_t i = 0; i < terms.size(); ++i) {
    const Term& term = terms[i];
    // Shown as (model - entered) / entered: the exact negation, 0 - d keeping a zero +0.
    const Stored shown = 0 - d[i];
    s.deviations.push_back(
        {.kind = term.kind,
         .index = term.index,
         .at = term.at,
         .weight = term.weight,
         .value = {.entered = term.entered, .model = models[i], .deviation = shown}});
    if (term.kind != TargetKind::kCurve) continue;
    ++s.curve.points;
    squares += Power<2>(static_cast<double>(shown));
    if (std::fabs(shown) > worst || std::isnan(shown)) {
      worst = std::isnan(shown) ? INFINITY : std::fabs(shown);
      s.curve.worst = shown;
      s.curve.worst_index = term.index;
    }
  }
  if (s.curve.points > 0) s.curve.rms = std::sqrt(squares / s.curve.points);
  return s;
}

// The refine step's box with its floor raised above every curve point's polarisation, or none
// when the data allow no box (a peak induction that is not positive).
std::optional<Extended> Floor(const EnteredData& data, std::span<const LossFigure> figures,
                              std::span<const Term> terms) {
  Extended floor = data.PointB(1);
  for (const LossFigure& f : figures) {
    if (!Gt(f.PeakB, 0)) return std::nullopt;
    floor = std::max(floor, static_cast<Extended>(f.PeakB));
  }
  for (const Term& s : terms) {
    if (s.kind == TargetKind::kCurve) floor = std::max(floor, static_cast<Extended>(s.argument));
  }
  if (!(floor > 0 && std::isfinite(static_cast<double>(floor)))) return std::nullopt;
  return floor;
}

struct Polished {
  Point x;
  TargetScore score;
};

// The best of the polishes from `starts`: the lowest fit error, the first of equal ones.
std::optional<Polished> PolishFrom(const Problem& box, std::span<const Term> terms,
                                   std::span<const Point> starts, std::int64_t& evaluations) {
  const TargetProblem problem{.box = box, .terms = terms, .evaluations = evaluations};
  std::optional<Polished> best;
  for (Point x : starts) {
    double cost = 0;
    MinimizeLeastSquares(problem, x, cost, kLow, kHigh, {true, true, true}, kRefinePolish);
    if (!std::isfinite(cost)) continue;
    TargetScore score = Score(terms, box.At(x));
    if (!best || Lt(score.FitError, best->score.FitError)) best = Polished{x, std::move(score)};
  }
  return best;
}

// Where the curve's polarisations (the knee and saturation points among them) do not rise with
// the field: the first such pair in the order of the field, and how many there are. Points equal
// in both values are one point.
void CheckMonotonic(const EnteredData& data, const Targets& t, std::vector<TargetNote>& notes) {
  const Stored Mu0 = MakeConstants().Mu0;
  struct Entry {
    CurvePoint shown;
    Stored J;
  };
  std::vector<Entry> points;
  for (int i = 1; i <= 2; ++i) {
    const Extended B =
        static_cast<Extended>(data.PointB(i)) + Mu0 * static_cast<Extended>(data.PointH(i));
    points.push_back({{.B = Store(B), .H = data.PointH(i)}, data.PointB(i)});
  }
  for (const CurvePoint& p : t.curve) points.push_back({p, Polarisation(p.B, p.H, Mu0)});
  std::stable_sort(points.begin(), points.end(), [](const Entry& a, const Entry& b) {
    return a.shown.H < b.shown.H || (a.shown.H == b.shown.H && a.J < b.J);
  });
  int pairs = 0;
  const Entry* first = nullptr;
  for (std::size_t i = 1; i < points.size(); ++i) {
    const Entry& a = points[i - 1];
    const Entry& b = points[i];
    if (a.shown.H == b.shown.H && a.J == b.J) continue;
    if (b.J > a.J && b.shown.H > a.shown.H) continue;
    if (pairs++ == 0) first = &a;
  }
  if (pairs > 0) {
    notes.push_back({TargetFinding::kCurveNotMonotonic,
                     CurveNotMonotonicText(first[0].shown, first[1].shown, pairs)});
  }
}

// The kinds' misses for the µi note: each kind's largest |deviation|, the curve's RMS one.
std::array<double, kTargetKindCount> Misses(const TargetScore& s) {
  std::array<double, kTargetKindCount> miss{};
  for (const TargetDeviation& d : s.deviations) {
    if (d.kind == TargetKind::kCurve) continue;
    double& m = miss[static_cast<std::size_t>(d.kind)];
    m = std::max(m, std::fabs(static_cast<double>(d.value.deviation)));
  }
  miss[static_cast<std::size_t>(TargetKind::kCurve)] = s.curve.rms;
  return miss;
}

}  // namespace

TargetScore ScoreTargets(const EnteredData& data, std::span<const LossFigure> figures,
                         const Targets& targets, const Candidate& c) {
  return Score(Terms(data, figures, targets), c);
}

TargetFit RefineTargets(const EnteredData& data, std::span<const LossFigure> extra,
                        const Targets& targets, const RefineResult& refined,
                        const BestResult& grid) {
  TargetFit result;
  const std::vector<LossFigure> figures = AllLossFigures(data, extra);
  const std::vector<Term> terms = Terms(data, figures, targets);
  CheckMonotonic(data, targets, result.notes);
  const std::optional<Extended> floor = Floor(data, figures, terms);
  if (!floor) return result;
  const Problem box{.data = data,
                    .figures = figures,
                    .floor = *floor,
                    .evaluations = result.evaluations,
                    .used = 0};

  // The starts: the refine step's fits, else the grid's best, each projected into the box.
  std::vector<Point> starts;
  if (refined.refined) {
    starts.push_back(box.From(refined.best.fit.parameters));
    for (const RefinedFit& a : refined.alternatives) starts.push_back(box.From(a.fit.parameters));
  } else if (Lt(grid.BestError, 1)) {
    starts.push_back(box.From({.Hc = grid.BestHc, .Br = grid.BestBr, .Bs = grid.BestBs}));
  }
  std::optional<Polished> best = PolishFrom(box, terms, starts, result.evaluations);
  if (!best) return result;
  result.refined = true;
  result.best = best->score;
  if (best->x[1] <= kLow[1]) result.edge = RefineEdge::kBsAtFloor;

  // Points at or above the asymptote of the fit to the other figures, or the point that holds Bs
  // at its floor.
  std::vector<CurvePoint> above;
  for (const Term& s : terms) {
    if (s.kind != TargetKind::kCurve) continue;
    const bool over_reference = refined.refined && !Gt(refined.best.fit.parameters.Bs, s.argument);
    const bool holds_floor = result.edge == RefineEdge::kBsAtFloor && s.argument == *floor;
    if (over_reference || holds_floor) above.push_back(targets.curve[s.index]);
  }
  if (!above.empty()) {
    const Stored reference = refined.refined ? refined.best.fit.parameters.Bs : Store(*floor);
    result.notes.push_back({TargetFinding::kPointAboveSaturation,
                            PointAboveSaturationText(above, reference, result.best.parameters.Bs)});
  }

  // µi more than kMuIReach off: fitted again without it, to say what pulls against it.
  constexpr double kMuIReach = 0.10;
  const auto mu_index = static_cast<std::size_t>(TargetKind::kInitialPermeability);
  const auto mu_of = [](const TargetScore& score) -> const TargetDeviation& {
    for (const TargetDeviation& d : score.deviations) {
      if (d.kind == TargetKind::kInitialPermeability) return d;
    }
    return score.deviations.back();
  };
  if ((targets.initial_permeability || targets.al) && targets.weights[mu_index] > 0) {
    const TargetDeviation& mu = mu_of(result.best);
    if (!(std::fabs(static_cast<double>(mu.value.deviation)) <= kMuIReach)) {
      Targets without = targets;
      without.weights[mu_index] = 0;
      const std::vector<Term> free_terms = Terms(data, figures, without);
      const std::optional<Polished> free =
          PolishFrom(box, free_terms, std::span(&best->x, 1), result.evaluations);
      if (free) {
        const auto with_miss = Misses(result.best), without_miss = Misses(free->score);
        std::vector<Pull> pulls;
        for (std::size_t k = 0; k < kTargetKindCount; ++k) {
          if (k == mu_index || targets.weights[k] == 0) continue;
          if (with_miss[k] > without_miss[k] + 0.005) {
            pulls.push_back({kTargetKinds[k].label, without_miss[k], with_miss[k]});
          }
        }
        std::ranges::sort(pulls, [](const Pull& a, const Pull& b) {
          return a.with - a.without > b.with - b.without;
        });
        if (pulls.size() > 3) pulls.resize(3);
        result.notes.push_back({TargetFinding::kMuIUnreachable,
                                MuIUnreachableText(mu.value.entered, mu.value.model,
                                                   mu_of(free->score).value.model, pulls)});
      }
    }
  }
  return result;
}

}  // namespace corefit
