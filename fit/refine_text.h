// The refine step's warning texts: what each of its findings says to the user, written apart
// from the polish that finds them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "fit/refine.h"
#include "model/model.h"

namespace corefit {

// The closest valid fit is not exact. For an edge of kPeakFieldAtHc, `edge_loss_percent` is the
// share of that loss figure, in per cent, that the parameters on the edge meeting both curve
// points give (none when no parameters there meet them).
std::string NoExactFitText(const RefinedFit& best, std::span<const LossFigure> figures,
                           std::optional<double> edge_loss_percent);

// `best` and every one of `alternatives` meet the figures exactly.
std::string TwoSolutionsText(const ScoredCandidate& best, std::span<const RefinedFit> alternatives);

// The refined fit error `refined` is above the grid's `grid_error`; `grid` is the grid's best,
// which may lie outside the valid region at `figures`.
std::string WorseThanGridText(Stored refined, Stored grid_error, const EnteredData& data,
                              std::span<const LossFigure> figures, const Candidate& grid);

}  // namespace corefit
