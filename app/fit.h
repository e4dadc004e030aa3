// Fitting one material outside the dialogue: the dialogue's curve checks, its entered data, the
// same search, and what the fit is worth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "search/search.h"

namespace corefit {

// One value as the user gave it: the stored real in SI units (T, A/m, W/m^3, Hz, m, m^2, turns)
// and the text it was read from, as given ("300 mT", "0.3"). `text` may be empty when the value
// was made in code.
struct GivenValue {
  Stored value = 0;
  std::string text;
};

// The core of the simulator's inductor line: cross-section A (m^2), magnetic path length Lm (m),
// gap length Lg (m) and the number of turns N.
struct CoreGeometry {
  GivenValue A, Lm, Lg, N;
};

// One material's datasheet figures: the knee point and the saturation point of the
// magnetisation curve (induction, field), and the core loss loss_p at the peak induction loss_b
// and the frequency loss_f.
struct MaterialInput {
  std::string name;  // may be empty
  GivenValue knee_b, knee_h;
  GivenValue sat_b, sat_h;
  GivenValue loss_p, loss_b, loss_f;
  std::optional<CoreGeometry> core;
};

// The dialogue's two order checks on the curve, in its order: the saturation induction below
// the knee induction is found first, then the saturation field below the knee field. Both
// compare the values as entered (before the conversion to polarisation) with the program's
// less-than, so equal values pass and a NaN fails.
enum class CurveCheck {
  kInOrder,
  kSaturationBelowKneeInduction,
  kSaturationBelowKneeField,
};
CurveCheck CheckCurve(const MaterialInput& input);

// The reason in plain words ("the saturation induction 0.3 is below the knee induction 0.45"),
// naming the values as given; empty for kInOrder.
std::string CurveCheckText(CurveCheck check, const MaterialInput& input);

// The entered data exactly as the dialogue builds it from the same seven stored values: the
// curve inductions become polarisations B - Mu0 H (Mu0 of MakeConstants), the loss figure's
// peak induction stays as given.
EnteredData EnterMaterial(const MaterialInput& input);

enum class WarningCode {
  kNoFit,           // no candidate of the fine search had a fit error below 1
  kPoorFit,         // fit error above 0.2
  kSquareLoop,      // Br / Bs above 2/3
  kCollapsedRange,  // a fine-search range is a single value
};

// "no_fit", "poor_fit", "square_loop", "collapsed_range": the codes as they appear in the
// machine-readable output.
std::string_view WarningName(WarningCode code);

struct Warning {
  WarningCode code;
  std::string text;  // one or two plain English sentences: what happened and what to do
};

// The relative deviations of the best candidate, (entered - model) / entered, each as the
// search computed it, with the model's value beside the entered one.
struct Deviation {
  Stored entered = 0;
  Stored model = 0;
  Stored deviation = 0;
};

struct FitResult {
  MaterialInput input;
  EnteredData data;  // EnterMaterial(input)

  // The two search phases, from the search library, as the dialogue runs them.
  BoundsScanResult bounds_scan;
  FineSearchResult fine_search;

  // The best candidate: fine_search.best's BestHc, BestBr, BestBs.
  Candidate best;
  // EvaluateCandidate(data, best): the model fields PointH(4..6) at PointB(1..3), the
  // deviations, the model loss, and FitError, which equals fine_search.best.BestError.
  // Left at its defaults when not fitted.
  Evaluation evaluation;

  // False for the no-fit result Bs = Br = Hc = 0 (BestError 1); everything below that describes
  // the fit is then left at its defaults.
  bool fitted = false;

  // knee: the knee field PointH(2) against the model's PointH(5); saturation: PointH(1) against
  // PointH(4); loss: LossMeasured against the model loss.
  Deviation knee, saturation, loss;

  // The loop's shape (model/loop.h): Br / Bs, and the relative initial permeability and
  // permeability at Hc.
  Extended br_over_bs = 0;
  Extended initial_permeability = 0;
  Extended permeability_at_hc = 0;

  std::vector<Warning> warnings;  // in the order of WarningCode

  // The dialogue's result line as a transcript shows it, without the trailing blank:
  // "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705". For the no-fit
  // result "Bs= 0 Br= 0 Hc= 0".
  std::string result_line;

  // The simulator's inductor line with Hc, Br, Bs as ShortestNumber and the geometry of
  // input.core in SI units, or visible placeholders "A=<area m2> Lm=<path m> Lg=<gap m>
  // N=<turns>" without it. Empty when not fitted.
  std::string simulator_line;
  // True when simulator_line holds the placeholders, which the user has to fill in.
  bool simulator_placeholders = false;
};

// Fits one material: EnterMaterial, BoundsScan and FineSearch with `workers` threads (the
// result does not depend on their number), then the evaluation of the best candidate and
// everything derived from it. The curve must pass CheckCurve: the dialogue never searches a
// curve that fails it, so FitMaterial throws std::invalid_argument with CurveCheckText.
FitResult FitMaterial(const MaterialInput& input, unsigned workers);
// The same on the threads of `pool`, which a batch starts once for all its materials.
FitResult FitMaterial(const MaterialInput& input, WorkerPool& pool);

// The result line of the dialogue for `best`: "Bs=" FormatNumber(BestBs) "Br=" ... "Hc=" ...,
// without the trailing blank. std::nullopt when a value is not finite (the dialogue stops
// with an error there).
std::optional<std::string> ResultLine(const BestResult& best);

}  // namespace corefit
