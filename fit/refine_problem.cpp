#include "fit/refine_problem.h"

#include <algorithm>
#include <cmath>

#include "fit/validity.h"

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

// A deviation with its two values, in the sign people read (ShownDeviation).
Deviation Shown(Stored entered, Stored model, Stored search_deviation) {
  return {.entered = entered, .model = model, .deviation = ShownDeviation(search_deviation)};
}

}  // namespace

// The residuals of `c` in the search's sign, (entered - model) / entered: the saturation point,
// the knee point, then each loss figure. Returns the fit error of all of them. `e` receives the
// evaluation against the first loss figure (EvaluateCandidate), `peak_fields` and `losses` the
// peak field and the model loss at every figure.

ScoredCandidate ScoreCandidate(const EnteredData& data, std::span<const LossFigure> figures,
                               const Candidate& c) {
  ScoredCandidate s;
  s.parameters = c;
  std::vector<Stored> residuals, losses;
  Evaluation e;
  s.FitError = CandidateResiduals(data, figures, c, residuals, e, &s.peak_fields, &losses);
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

}  // namespace corefit
