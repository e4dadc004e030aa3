// Fitting one material with the dialogue's search: its result by name, what it is worth, and
// the record a run keeps of each material.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/input.h"
#include "fit/refine.h"
#include "fit/trust.h"
#include "fit/warning.h"
#include "model/model.h"
#include "search/search.h"

namespace corefit {

// A fit error above this is worth a warning: one of the three figures is off by more than 20 %.
inline constexpr double kPoorFitError = 0.2;

// The rules of the warnings, each an exact test of stored values that the warnings are made
// from:
//   poor fit     FitError > kPoorFitError (the stored error against the double 0.2)
//   square loop  Br / Bs > 2/3, as 3 Br > 2 Bs in extended precision, where both products are
//                exact
//   collapsed    a fine-search range low = high (the coarse scan accepted some candidate)
bool IsPoorFit(Stored fit_error);
bool IsSquareLoop(const Candidate& best);
bool IsCollapsedRange(Stored low, Stored high);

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
  // The model's peak field Hm (A/m) at the loss figure's peak induction, PointH(6): the field
  // of the cycle over which the loss is the loop's area.
  Stored peak_h = 0;

  // The loop's shape (model/loop.h): Br / Bs, and the relative initial permeability and
  // permeability at Hc.
  Extended br_over_bs = 0;
  Extended initial_permeability = 0;
  Extended permeability_at_hc = 0;

  std::vector<Warning> warnings;  // in the order of WarningCode

  // What the fit is worth: good, check (read the warnings), invalid (the loss figure lies where
  // the model's loss means nothing) or no_fit. Only good and check count as fitted for the exit
  // status.
  Verdict verdict = Verdict::kNoFit;

  // The dialogue's result line as a transcript shows it, without the trailing blank:
  // "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705". For the no-fit
  // result "Bs= 0 Br= 0 Hc= 0".
  std::string result_line;

  // The simulator's inductor line with Hc, Br, Bs as ShortestNumber and the geometry of
  // input.core in SI units, or visible placeholders "A=<area m2> Lm=<path m> Lg=<gap m>
  // N=<turns>" without it. With --refine it carries the refined Hc, Br and Bs (Chosen). Empty
  // when neither the grid nor the refine step fitted.
  std::string simulator_line;
  // True when simulator_line holds the placeholders, which the user has to fill in.
  bool simulator_placeholders = false;
  // The simulator line's parameters from "Hc=" on: what a schematic's inductor value field
  // takes. Empty when not fitted.
  std::string simulator_value;

  // Every loss figure, the first and then input.more_losses, against the grid's best, with the
  // deviation (model - entered) / entered. Empty when not fitted.
  std::vector<Deviation> losses;

  // With FitOptions::refine: the refine step from the grid's best, over the curve points and
  // every loss figure (fit/refine.h). When it refined, the simulator line carries its values.
  std::optional<RefineResult> refined;
};

// Whether the refine step ran and found a fit: a refined candidate within 100 % of the data
// (fit error below 1), the grid's own rule for a fit.
inline bool Refined(const RefineResult& r) {
  return r.refined && Lt(r.best.fit.FitError, 1);
}
inline bool Refined(const FitResult& f) {
  return f.refined && Refined(*f.refined);
}

// The parameters a user takes from the fit: the refined ones when refined, else the grid's.
inline const Candidate& Chosen(const FitResult& f) {
  return Refined(f) ? f.refined->best.fit.parameters : f.best;
}

// The verdict of a refined fit: it lies in the valid region by construction, so good, or check
// with refine's warnings; no_fit when nothing was refined (Refined).
Verdict RefinedVerdict(const RefineResult& r);

// How FitMaterial runs beyond the dialogue's search.
struct FitOptions {
  bool refine = false;  // --refine: polish the grid's best (fit/refine.h)
};

// The deviations of a fit, in the order the outputs list them: the key ("dev_knee" in CSV,
// "deviation_knee" in the report), the figure for people ("the knee field is off"), its
// quantity and the member. To add one: its member in FitResult and a row here.
struct DeviationField {
  std::string_view key;
  std::string_view label;
  text::Quantity quantity;
  Deviation FitResult::*member;
};
inline constexpr std::array<DeviationField, 3> kDeviations{{
    {"knee", "knee field", text::Quantity::kField, &FitResult::knee},
    {"saturation", "saturation field", text::Quantity::kField, &FitResult::saturation},
    {"loss", "core loss", text::Quantity::kLoss, &FitResult::loss},
}};

// The model's values at the entered points, in the order the outputs list them, by the key of
// the input value they stand beside ("model_knee_h" in CSV). To add one: a row here.
struct ModelValue {
  std::string_view key;
  Stored (*get)(const FitResult&);
};
inline constexpr std::array<ModelValue, 4> kModelValues{{
    {"knee_h", [](const FitResult& f) { return f.knee.model; }},
    {"sat_h", [](const FitResult& f) { return f.saturation.model; }},
    {"peak_h", [](const FitResult& f) { return f.peak_h; }},
    {"loss_p", [](const FitResult& f) { return f.loss.model; }},
}};

// Fits one material: EnterMaterial, BoundsScan and FineSearch with `workers` threads (the
// result does not depend on their number), then the evaluation of the best candidate and
// everything derived from it. The curve must pass CheckCurve: the dialogue never searches a
// curve that fails it, so FitMaterial throws corefit::Error (error/error.h) with CurveCheckText.
FitResult FitMaterial(const MaterialInput& input, unsigned workers, const FitOptions& options = {});
// The same on the threads of `pool`, which a batch starts once for all its materials.
FitResult FitMaterial(const MaterialInput& input, WorkerPool& pool, const FitOptions& options = {});

// The further loss figures of `input` as the refine step takes them.
std::vector<LossFigure> MoreLossFigures(const MaterialInput& input);

// The result line of the dialogue for `best`: "Bs=" FormatNumber(BestBs) "Br=" ... "Hc=" ...,
// without the trailing blank. std::nullopt when a value is not finite (the dialogue stops
// with an error there).
std::optional<std::string> ResultLine(const BestResult& best);

// One material of a run: its fit, or why it could not be fitted.
struct MaterialRecord {
  std::optional<std::size_t> row;  // the catalogue row (batch only)
  std::string name;
  std::optional<FitResult> fit;  // set when the search ran (fit->fitted may still be false)
  std::string error;             // else the reason
};

// True when the search ran and found a fit: the one test of "fitted" every output uses.
inline bool Fitted(const MaterialRecord& record) {
  return record.fit && record.fit->fitted;
}

// True when the record holds a fit worth using (verdict good or check): what the exit status
// counts. An invalid fit, a no-fit result and a row that could not be read are not.
inline bool Usable(const MaterialRecord& record) {
  return record.fit && Usable(record.fit->verdict);
}

}  // namespace corefit
