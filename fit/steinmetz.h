// Loss over frequency: a Steinmetz fit of the loss figures, the band where the model's loss stays
// near it, and a resistance across the winding for the loss that grows faster than f.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fit/refine.h"
#include "model/core.h"

namespace corefit {

// The Steinmetz equation P = k f^alpha B^beta, P in W/m^3, f in Hz, B in T, written about a
// reference figure (f0, B0, P0) on the fitted curve, which keeps it usable when one exponent
// cannot be found:
//
//   P(f, B) = P0 (f / f0)^alpha (B / B0)^beta,   k = P0 / (f0^alpha B0^beta).
//
// Fitted by least squares in logarithms, ln P = ln k + alpha ln f + beta ln B, over every loss
// figure (exact for two figures at one induction or one frequency, and for three figures whose
// frequencies and inductions are not in line on a log-log plane):
//   - every figure at one induction: alpha alone (beta unknown; the fit holds at that induction);
//   - every figure at one frequency: beta alone (it holds at that frequency);
//   - otherwise both, which needs the figures not in line in (ln f, ln B): three or more, since
//     two figures differing in both cannot tell alpha from beta.
struct SteinmetzFit {
  bool fitted = false;
  std::string reason;  // why not, when not fitted: one plain sentence with what to give
  Extended f0 = 0, B0 = 0, P0 = 0;  // the reference: geometric means of the figures
  std::optional<Extended> alpha;    // the frequency exponent
  std::optional<Extended> beta;     // the induction exponent
  std::optional<Extended> k;        // with both exponents
  // Per figure, (Steinmetz - entered) / entered, in the order of the figures.
  std::vector<Extended> deviations;
};
SteinmetzFit FitSteinmetz(std::span<const LossFigure> figures);

// The fit's loss at (f, B); a missing exponent counts as 0, so that the value holds at the
// figures' one induction (or frequency) only.
Extended SteinmetzLoss(const SteinmetzFit& fit, Extended f, Extended B);

// What magnetic materials show; an exponent outside points to a mistyped figure.
inline constexpr double kLowestAlpha = 1, kHighestAlpha = 3;
inline constexpr double kLowestBeta = 1.5, kHighestBeta = 3.5;
// The warnings of a fit's exponents, each a sentence that names the exponent and the figures.
std::vector<std::string> SteinmetzWarnings(const SteinmetzFit& fit,
                                           std::span<const LossFigure> figures);

// The model's loss stays within +-bound of the Steinmetz fit unless the user chooses another.
inline constexpr double kDefaultBandBound = 0.25;

// An interval [low, high] of frequency (Hz) or induction (T). For frequency an end may be 0 or
// infinity; for induction an end on the model's own range (Bs Br / (Bs + Br) below, Bs above)
// is marked, since the model's loss means nothing beyond it.
struct Band {
  Extended low = 0, high = 0;
  bool low_is_range_end = false, high_is_range_end = false;
};

// At one entered induction: the frequencies where the model's loss is within the bound of the
// Steinmetz fit. The model's loss is W(B) f, the Steinmetz one grows as f^alpha, so their ratio
// r(f) = r(f1) (f / f1)^(1 - alpha) and the edges are f1 ((1 +- bound) / r(f1))^(1 / (1 - alpha)).
struct FrequencyBand {
  Stored induction = 0;
  Extended ratio = 0;         // model / Steinmetz at the first figure of this induction
  Extended at_frequency = 0;  // that figure's frequency
  std::optional<Band> band;   // none when the model is off by more than the bound at every f
  std::string reason;         // why there is no band, when there is none
};

// At one entered frequency: the inductions where the model's loss is within the bound, found
// on the model's range by a scan and bisection at each edge. Usually one interval.
struct InductionBand {
  Stored frequency = 0;
  std::vector<Band> bands;
  std::string reason;
};

struct LossBands {
  double bound = kDefaultBandBound;
  std::vector<FrequencyBand> frequency;  // one per entered induction (needs alpha)
  std::vector<InductionBand> induction;  // one per entered frequency (needs beta)
  // Why there are no bands of a kind: the fit has no alpha (or beta), or was not made.
  std::string frequency_reason, induction_reason;
};
LossBands MakeLossBands(const Candidate& c, const SteinmetzFit& fit,
                        std::span<const LossFigure> figures, double bound = kDefaultBandBound);

// Why a band bound is unusable, or std::nullopt: it must lie above 0 and below 1.
std::optional<std::string> BandBoundProblem(double bound);

// A resistance R across the winding
// ---------------------------------
// A sine flux B(t) = Bpk sin(2 pi f t) through N turns of area A gives the winding voltage
// V(t) = N A dB/dt, of peak V = N A 2 pi f Bpk. Its mean power in R is V^2 / (2 R) (the peak
// squared over two: the rms voltage V / sqrt 2 squared), and per volume of material A Lm
//
//   P_R = (N A 2 pi f Bpk)^2 / (2 R A Lm) = 2 pi^2 N^2 A f^2 Bpk^2 / (R Lm) = c(f, Bpk) / R,
//
// the classical eddy-current form, growing as f^2 Bpk^2 beside the model's W(Bpk) f.
Extended ResistanceCoefficient(const WoundCore& core, Extended f, Extended peak_b);

// The loss split at one figure.
struct LossSplit {
  LossFigure figure;
  Extended hysteresis = 0;  // W/m^3: the model's loss (or the hysteresis part it must meet)
  Extended resistance = 0;  // W/m^3: c(f, Bpk) / R
  Extended deviation = 0;   // (hysteresis + resistance - entered) / entered
};

struct ResistanceFit {
  bool found = false;
  std::string reason;  // why not
  Extended R = 0;      // ohm
  // Two figures at one induction are met exactly by W f + c f^2 / R: W is then the hysteresis
  // energy per cycle and volume (J/m^3) the model must give at that induction, and the fit's
  // own loss there is replaced by W f.
  bool exact = false;
  std::optional<Extended> hysteresis_energy;
  std::vector<LossSplit> splits;
  std::optional<std::string> warning;  // the resistance carries most of the lowest figure's loss
};

// Two figures at one induction, solved exactly:
//   P1 = W f1 + c1 / R,  P2 = W f2 + c2 / R,  c_i = c(f_i, B),
// so 1/R = (P2 / f2 - P1 / f1) / (c2 / f2 - c1 / f1) and W = P1 / f1 - (c1 / f1) / R.
// Refused, with the reason, when 1/R or W comes out zero or negative.
ResistanceFit ExactResistance(const WoundCore& core, const LossFigure& first,
                              const LossFigure& second);

// Any figures with the model's losses `model_losses` (W/m^3, one per figure) fixed: the 1/R that
// minimises the sum of ((model + c / R - P) / P)^2, 1/R = sum(e a) / sum(a^2) with
// e = (P - model) / P and a = c / P. Refused when it comes out zero or negative: the model
// alone already meets or exceeds the figures.
ResistanceFit LeastSquaresResistance(const WoundCore& core, std::span<const LossFigure> figures,
                                     std::span<const Extended> model_losses);

// Whether every figure has one induction and there are exactly two frequencies: the case that
// ExactResistance meets exactly.
bool TwoFrequenciesAtOneInduction(std::span<const LossFigure> figures);

}  // namespace corefit
