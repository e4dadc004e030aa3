// Fitting one material: the dialogue's grid search, the refine step, the one fit the outputs
// show and what it is worth, and the record a run keeps of each material.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/circuit_figures.h"
#include "fit/input.h"
#include "fit/refine.h"
#include "fit/simulated.h"
#include "fit/validity.h"
#include "fit/verdict.h"
#include "fit/warning.h"
#include "model/model.h"
#include "search/search.h"

namespace corefit {

// A fit error above this is worth a warning: one of the three figures is off by more than 20 %.
inline constexpr double kPoorFitError = 0.2;
// A fit error above this makes a fit invalid: a core 50 % off is no model of the datasheet.
inline constexpr double kInvalidFitError = 0.5;

// The rules of the warnings, each an exact test of stored values that the warnings are made
// from:
//   poor fit     FitError > kPoorFitError (the stored error against the double 0.2)
//   invalid fit  FitError > kInvalidFitError (against the double 0.5)
//   square loop  Br / Bs > 2/3, as 3 Br > 2 Bs in extended precision, where both products are
//                exact
//   collapsed    a fine-search range low = high (the coarse scan accepted some candidate)
bool IsPoorFit(Stored fit_error);
bool CannotFollow(Stored fit_error);
// Why a parameter set breaks the rules that entered values obey, or std::nullopt when it keeps
// them: Bs at most kHighestInduction, 0 < Br < Bs, Hc > 0 (a value that is not a number breaks
// them).
std::optional<std::string> Implausible(const Candidate& c);
bool IsSquareLoop(const Candidate& best);
bool IsCollapsedRange(Stored low, Stored high);

// Where a fit's parameters come from: the grid search the dialogue runs, or the refine step
// that polishes its best.
enum class FitSource { kGrid, kRefined };

// One fit of a material: a parameter set, its figures against the entered data, its warnings
// and what it is worth. FitMaterial makes one of the grid's best and, unless --grid, one of the
// refined parameters, and picks the one the outputs show (FitResult::chosen).
struct Fit {
  FitSource source = FitSource::kGrid;

  // Whether this fit came within 100 % of the data (fit error below 1). Everything below that
  // describes the fit is otherwise left at its defaults, the parameters excepted (the grid's
  // no-fit result is Bs = Br = Hc = 0).
  bool fitted = false;
  Candidate parameters;
  // The root of the summed squares of the deviations it covers: the grid's FitError covers the
  // two curve points and the first loss figure (loss_terms 1), the refined one every loss figure.
  Stored fit_error = 1;
  std::size_t loss_terms = 1;

  // knee: the knee field PointH(2) against the model's field at the knee induction; saturation:
  // PointH(1) against the model's at PointB(1); loss: the first loss figure against the model
  // loss. Each deviation is (model - entered) / entered (ShownDeviation).
  Deviation knee, saturation, loss;
  // Every loss figure, the first and then input.more_losses, with its deviation.
  std::vector<Deviation> losses;
  // The model's peak field Hm (A/m) at the first loss figure's peak induction: the field of the
  // cycle over which the loss is the loop's area.
  Stored peak_h = 0;
  // The same at every loss figure's peak induction, the first and then input.more_losses.
  std::vector<Stored> peak_fields;

  // The loop's shape (model/loop.h): Br / Bs, and the relative initial permeability and
  // permeability at Hc.
  Extended br_over_bs = 0;
  Extended initial_permeability = 0;
  Extended permeability_at_hc = 0;

  // With further targets (fit/targets.h): every target with its deviation, in the order of the
  // kinds, and the curve's summary; fit_error is then the root of the weighted sum of squares
  // over all of them. Empty without further targets.
  std::vector<TargetDeviation> targets;
  CurveSummary curve;
  std::vector<Warning> warnings;  // in the order of WarningCode

  // What the fit is worth, from its own warnings: good, check (read the warnings), invalid (the
  // loss figure lies where the model's loss means nothing) or no_fit. Only good and check count
  // as fitted for the exit status.
  Verdict verdict = Verdict::kNoFit;

  // The simulator's inductor line with Hc, Br, Bs as ShortestNumber and the geometry of
  // input.core in SI units, or visible placeholders "A=<area m2> Lm=<path m> Lg=<gap m>
  // N=<turns>" without it; empty when not fitted.
  std::string simulator_line;
  // True when simulator_line holds the placeholders, which the user has to fill in.
  bool simulator_placeholders = false;
  // The simulator line's parameters from "Hc=" on: what a schematic's inductor value field
  // takes. Empty when not fitted.
  std::string simulator_value;
};

// The dialogue's search of one material, kept as it ran: its two phases, its result line and
// the fit of its best candidate.
struct GridSearch {
  // The two search phases, from the search library, as the dialogue runs them.
  BoundsScanResult bounds_scan;
  FineSearchResult fine_search;
  // EvaluateCandidate(data, best): the model fields PointH(4..6) at PointB(1..3), the
  // deviations, the model loss, and FitError, which equals fine_search.best.BestError. Left at
  // its defaults when not fitted.
  Evaluation evaluation;
  // The dialogue's result line as a transcript shows it, without the trailing blank:
  // "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705". For the no-fit
  // result "Bs= 0 Br= 0 Hc= 0".
  std::string result_line;
  // The fit of the best candidate (fine_search.best's BestHc, BestBr, BestBs).
  Fit fit;
};

// The refine step (fit/refine.h) from the grid's best, over the curve points and every loss
// figure, and the fit of its parameters.
struct Refinement {
  RefineResult step;
  // With further targets: their fit from the step's result (fit/targets.h), which `fit` is then
  // made of.
  std::optional<TargetFit> targets;
  // Its fit: source kRefined, fitted when the step refined to a fit error below 1.
  Fit fit;
  // Why its fit is not the one the outputs show, for a fitted one that is not: its parameters
  // break the value rules, or it would rescue a grid search that found no fit with a fit error
  // above kPoorFitError. Empty otherwise.
  std::string not_chosen;
};

// A slip in the entered values that would explain a failed or poor fit: one value read in
// another unit gives an exact or good fit. Nothing is changed on the user's behalf; the outputs
// say so in one line.
struct Slip {
  std::string key;     // the input value's key: "loss_p"
  Stored value = 0;    // what it would be, in SI units
  std::string reason;  // "the loss in kW/m3?"
  Stored fit_error = 1;
  // "with 650 kW/m3 (the loss in kW/m3?) the fit error would be 6.5e-07"
  std::string text;
};

struct FitResult {
  MaterialInput input;
  EnteredData data;  // EnterMaterial(input)

  GridSearch grid;
  // With FitOptions::refine.
  std::optional<Refinement> refined;

  // The fit every output shows (its parameters, deviations, warnings, verdict, loop, simulator
  // line): the refined one when the refine step found a fit whose parameters keep the value
  // rules, and, where the grid found none, whose fit error is at most kPoorFitError; else the
  // grid's. FitMaterial decides it once; no output decides it again.
  Fit chosen;

  // With FitOptions::check and a chosen fit: the chosen parameters checked in ngspice.
  std::optional<Simulation> simulated;
  // Where the chosen fit is no fit, invalid or poor: the unit slips that would give an exact or
  // good fit (FindSlips), the best first.
  std::vector<Slip> slips;

  // What the chosen fit means in the circuit (fit/circuit_figures.h): the core's figures with a
  // core, the operating points asked for, and with two or more loss figures the Steinmetz fit,
  // its band and the resistance. Their warnings are the chosen fit's, in its list.
  CircuitFigures circuit;
};

// How FitMaterial runs beyond the dialogue's search.
struct FitOptions {
  // Polish the grid's best (fit/refine.h): what fit and batch do unless --grid. Further targets
  // in the material polish it whether or not this is set.
  bool refine = false;
  // --check: run the chosen fit's benches in ngspice (fit/simulated.h).
  std::optional<spice::CheckOptions> check = std::nullopt;
};

// The parameters of a fit and its fit error, in the order the outputs list them, by their keys
// ("Bs" in JSON and CSV). To add one: a row here.
struct FitParameter {
  std::string_view key;
  Stored (*get)(const Fit&);
};
inline constexpr std::array<FitParameter, 4> kFitParameters{{
    {"Bs", [](const Fit& f) { return f.parameters.Bs; }},
    {"Br", [](const Fit& f) { return f.parameters.Br; }},
    {"Hc", [](const Fit& f) { return f.parameters.Hc; }},
    {"fit_error", [](const Fit& f) { return f.fit_error; }},
}};

// The figures of a fit's loop, in the order the outputs list them, by their keys. To add one:
// its member in Fit and a row here.
struct LoopValue {
  std::string_view key;
  Extended Fit::*member;
};
inline constexpr std::array<LoopValue, 3> kLoopValues{{
    {"br_over_bs", &Fit::br_over_bs},
    {"initial_permeability", &Fit::initial_permeability},
    {"permeability_at_hc", &Fit::permeability_at_hc},
}};

// The deviations of a fit, in the order the outputs list them: the key ("dev_knee" in CSV,
// "deviation_knee" in the report), the figure for people ("the knee field is off"), its
// quantity and the member. To add one: its member in FitResult and a row here.
struct DeviationField {
  std::string_view key;
  std::string_view label;
  text::Quantity quantity;
  Deviation Fit::*member;
};
inline constexpr std::array<DeviationField, 3> kDeviations{{
    {"knee", "knee field", text::Quantity::kField, &Fit::knee},
    {"saturation", "saturation field", text::Quantity::kField, &Fit::saturation},
    {"loss", "core loss", text::Quantity::kLoss, &Fit::loss},
}};

// The model's values at the entered points, in the order the outputs list them, by the key of
// the input value they stand beside ("model_knee_h" in CSV). To add one: a row here.
struct ModelValue {
  std::string_view key;
  Stored (*get)(const Fit&);
};
inline constexpr std::array<ModelValue, 4> kModelValues{{
    {"knee_h", [](const Fit& f) { return f.knee.model; }},
    {"sat_h", [](const Fit& f) { return f.saturation.model; }},
    {"peak_h", [](const Fit& f) { return f.peak_h; }},
    {"loss_p", [](const Fit& f) { return f.loss.model; }},
}};

// Fits one material: EnterMaterial, BoundsScan and FineSearch, and the trials of FindSlips,
// with `workers` threads (the result does not depend on their number), then the evaluation of the
// best candidate and everything derived from it. The curve must pass CheckCurve: the dialogue never
// searches a curve that fails it, so FitMaterial throws corefit::Error (error/error.h) with
// CurveCheckText. Then the circuit figures of the chosen fit with `circuit` (fit/circuit.h), unless
// circuit.make is false.
FitResult FitMaterial(const MaterialInput& input, unsigned workers, const FitOptions& options = {},
                      const CircuitOptions& circuit = {});
// The same on the threads of `pool`, which a batch starts once for all its materials. Called
// from outside the pool's work (a pool serves one scan at a time): a batch that fits rows side
// by side on the pool's threads gives each row a pool of its own of one worker.
FitResult FitMaterial(const MaterialInput& input, WorkerPool& pool, const FitOptions& options = {},
                      const CircuitOptions& circuit = {});

// The further targets of `input` as their fit takes them: µi from --mu-i, AL from --al with the
// core's A and Lm.
Targets TargetsOf(const MaterialInput& input);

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
  std::optional<FitResult> fit;  // set when the search ran (it may still have found no fit)
  std::string error;             // else the reason
};

// True when the search ran and the chosen fit came within 100 % of the data: the one test of
// "fitted" every output uses.
inline bool Fitted(const MaterialRecord& record) {
  return record.fit && record.fit->chosen.fitted;
}

// True when the record holds a fit worth using (verdict good or check): what the exit status
// counts. An invalid fit, a no-fit result and a row that could not be read are not.
inline bool Usable(const MaterialRecord& record) {
  return record.fit && Usable(record.fit->chosen.verdict);
}

}  // namespace corefit
