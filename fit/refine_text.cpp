/*
 * Turns what the refine step found into sentences for the user, and judges nothing that the fit
 * has not already settled. The wording follows the edge where the fit ended, the size of its fit
 * error, or the first loss figure that the grid's candidate fails. Small helpers give numbers and
 * parameter sets one format and one set of units across the texts. No state is kept between calls.
 */
#include "fit/refine_text.h"

#include <cstdio>

#include "fit/validity.h"

namespace corefit {
namespace {

// Precision counts significant digits, not decimals, and %g drops trailing zeros: with 4 digits,
// 0.05 stays "0.05" and 1234567 becomes "1.235e+06". The few digits asked for here fit easily in
// the buffer.
std::string Number(double value, int digits = 4) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
  return buffer;
}

std::string Parameters(const Candidate& c) {
  return "Hc = " + Number(c.Hc, 6) + " A/m, Br = " + Number(c.Br, 6) +
         " T, Bs = " + Number(c.Bs, 6) + " T";
}

// How close the closest valid fit comes, in words that tell a miss of a few per cent from one
// of half the figure.
std::string HowClose(Stored fit_error) {
  // The bounds must be tested in rising order: 0.12 fails this one and stops at the next, 0.3
  // passes both by. A NaN fails both comparisons and gets the last text. Each text starts with a
  // space because it is appended to a finished sentence.
  if (fit_error <= 0.05) {
    return " The model comes within a few per cent of this datasheet but cannot meet it "
           "exactly; the deviations show by how much.";
  }
  if (fit_error <= 0.2) {
    return " The model meets this datasheet only roughly; the deviations show by how much.";
  }
  return " The model cannot follow this datasheet: it misses by the deviations shown.";
}

}  // namespace

std::string NoExactFitText(const RefinedFit& best, std::span<const LossFigure> figures,
                           std::optional<double> edge_loss_percent) {
  const ScoredCandidate& s = best.fit;
  const std::string error = Number(s.FitError, 3);
  switch (best.edge) {
    case RefineEdge::kPeakFieldAtHc: {
      // The edge is tied to one figure, so `figures` must be the same list, in the same order,
      // that the fit was made with.
      const LossFigure& figure = figures[best.edge_figure];
      std::string text = "No exact fit where the model's loss formula holds: at the loss figure " +
                         Number(figure.LossMeasured, 6) + " W/m3 at " + Number(figure.PeakB, 6) +
                         " T the peak field Hm must stay above Hc, and the closest valid fit "
                         "lies on that edge (Hm = Hc), with fit error " +
                         error + ".";
      if (edge_loss_percent) {
        text += " Meeting both curve points exactly on that edge would give " +
                Number(*edge_loss_percent, 3) +
                " % of that loss figure; the fit shown spreads the misses over all the figures "
                "instead.";
      }
      return text + HowClose(s.FitError);
    }
    case RefineEdge::kBrAtBs:
      return "No exact fit where the model's loss formula holds: the closest valid fit has Br "
             "at Bs (a square loop), with fit error " +
             error + "." + HowClose(s.FitError);
    case RefineEdge::kBsAtFloor:
      return "No exact fit where the model's field formula holds: the closest valid fit has Bs "
             "at the saturation point's polarisation or at a loss figure's peak induction, with "
             "fit error " +
             error + "." + HowClose(s.FitError);
    case RefineEdge::kParameterLimit:
      // These limits repeat the search box of refine_problem.h and must change with it: x1 ends at
      // ln 100, so Bs = F (1 + exp(x1)) reaches at most 101 F.
      return "No exact fit: the closest fit found has a parameter at the end of the range "
             "refining searches (Hc from 0.001 to 1e7 A/m, Bs up to 101 times the saturation "
             "polarisation), with fit error " +
             error + ". Check the units of the figures.";
    case RefineEdge::kNone:
      // Leaves the switch instead of returning, so that a fit which ended on no edge gets the
      // general text below.
      break;
  }
  // The bound shown is the one IsExact compares with, the larger of kExactFitError and twice this
  // fit's rounding noise, so it can differ from fit to fit.
  return "No exact fit found: the closest valid fit has fit error " + error + ", above the " +
         Number(ExactBelow(s), 2) +
         " that rounding can leave. The deviations show by how much it misses.";
}

std::string TwoSolutionsText(const ScoredCandidate& best,
                             std::span<const RefinedFit> alternatives) {
  const auto one = [](const ScoredCandidate& s) {
    return Parameters(s.parameters) + " (fit error " + Number(s.FitError, 2) + ")";
  };
  std::string text =
      "Two solutions: these parameter sets each meet the figures exactly: " + one(best);
  for (const RefinedFit& a : alternatives) text += "; " + one(a.fit);
  text +=
      ". These figures cannot tell them apart; a second loss figure at another peak induction "
      "can.";
  return text;
}

std::string WorseThanGridText(Stored refined, Stored grid_error, const EnteredData& data,
                              std::span<const LossFigure> figures, const Candidate& grid) {
  std::string why;
  // A reason is added only when the grid's candidate fails the valid region. The loop names the
  // first figure at fault; when only Hc, Br or the saturation point breaks the region, no figure
  // matches and the general reason stands alone.
  if (!InValidRegion(data, figures, grid)) {
    why = " because the grid's best lies outside the range where the model means something";
    for (const LossFigure& f : figures) {
      // Tested before the peak field, as in InValidRegion: the field limit Bs Bpk / (Bs - Bpk) has
      // a meaning only while Bs lies above the peak induction.
      if (PeakAtOrAboveBs(grid, f.PeakB)) {
        why += " (its Bs is not above the peak induction " + Number(f.PeakB) + " T)";
        break;
      }
      if (!PeakFieldAboveHc(grid, f.PeakB)) {
        why += " (its peak field at " + Number(f.PeakB) + " T is not above Hc)";
        break;
      }
    }
  }
  return "The refined fit error " + Number(refined, 3) + " is above the grid's " +
         Number(grid_error, 3) + why +
         ". The grid's lower figure means nothing there; the refined fit is the best valid one.";
}

}  // namespace corefit
