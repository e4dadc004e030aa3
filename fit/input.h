// A material's datasheet values as the user gives them, the one table of those values, the
// dialogue's checks on the curve and the entered data the search sees.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/targets.h"
#include "fit/value_rules.h"
#include "model/model.h"
#include "text/units.h"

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

// A figure of the loop at a peak field: its remanence (T) or coercivity (A/m), and the peak field
// hmax (A/m) of the loop it was measured on.
struct LoopFigureInput {
  GivenValue value, hmax;
};

// A further loss figure: the core loss p at the peak induction b and the frequency f.
struct LossInput {
  GivenValue p, b, f;
};

// One material's datasheet figures: the knee point and the saturation point of the
// magnetisation curve (induction, field), and the core loss loss_p at the peak induction loss_b
// and the frequency loss_f. Further loss figures, in the order given, are fitted together with
// the first by the refine step; the grid search, as the dialogue's, fits the first alone.
struct MaterialInput {
  std::string name;  // may be empty
  GivenValue knee_b, knee_h;
  GivenValue sat_b, sat_h;
  GivenValue loss_p, loss_b, loss_f;
  std::optional<CoreGeometry> core;
  // The material's density (kg/m^3), given when the loss was given per mass (W/kg): loss_p is
  // then that loss times the density.
  std::optional<GivenValue> density;
  std::vector<LossInput> more_losses;  // the second, third, ... loss figure
  // The further targets of the fit (fit/targets.h): more points of the magnetisation curve
  // (--point and a curve file together, in that order), the loop's Br and Hc at a peak field,
  // and the initial permeability, given as µi or as the ungapped core's AL (nH per turn squared,
  // with the core's A and Lm), or both. Any of them turns the refine step on.
  std::vector<CurvePoint> curve;
  std::string curve_file;  // the file the curve came from, empty for none
  std::optional<LoopFigureInput> remanence, coercivity;
  std::optional<GivenValue> mu_i, al;
  TargetWeights weights = kDefaultTargetWeights;
};

// What a value is, as every reader and writer names it.
struct ValueInfo {
  std::string_view key;     // "loss_b": the CSV column, the JSON key, the report's data-key
  std::string_view label;   // "peak induction": its name in the report
  std::string_view option;  // "--loss": the command-line option that gives it
  std::string_view part;    // "peak induction": what it is within the option, for messages
  std::string_view group;   // "loss": the words before its option's values in the text output
  text::Quantity quantity;  // which units it takes
  ValueRule rule;           // what no datasheet holds (fit/value_rules.h)
};

// One value of a writer's table below, with where it is kept.
template <class Owner>
struct ValueField : ValueInfo {
  GivenValue Owner::*member;
};
using InputValue = ValueField<MaterialInput>;
using CoreValue = ValueField<CoreGeometry>;

// Whether a material must have a value: every required one, an optional one on its own (the
// density), or an optional group whose values come all together or not at all (the core).
enum class Need { kRequired, kOptional, kTogether };

// One value of a material as the reader takes it: what it is, whether it is needed, and where
// it is kept: `slot` gives its place in a material, making the optional part that holds it;
// `find` gives it, nullptr when it was not given.
struct MaterialValue : ValueInfo {
  Need need;
  GivenValue* (*slot)(MaterialInput&);
  const GivenValue* (*find)(const MaterialInput&);
  char separator = ',';  // between the values of its option: "0.3,20", "0.1@1200"
};

namespace value_slots {
inline CoreGeometry& Core(MaterialInput& m) {
  return m.core ? *m.core : m.core.emplace();
}
inline GivenValue& Density(MaterialInput& m) {
  return m.density ? *m.density : m.density.emplace();
}
inline LoopFigureInput& Remanence(MaterialInput& m) {
  return m.remanence ? *m.remanence : m.remanence.emplace();
}
inline LoopFigureInput& Coercivity(MaterialInput& m) {
  return m.coercivity ? *m.coercivity : m.coercivity.emplace();
}
}  // namespace value_slots

// Every value of a material, required or optional, in the order they are read: the density
// first (it converts a loss given per mass), then the seven the search takes, then the core for
// the simulator line, then the loop's figures at a peak field and the initial permeability (as µi
// or as AL in nH, plain numbers: no unit). The fit command's options and a catalogue's columns are
// read by this table (fit/reading.h): a value's option takes the values of its rows in this order,
// its key names its column. To add a value: its member in MaterialInput (std::optional<GivenValue>
// for an optional one) and a row here; a row with a new option also needs that option's row among
// the fit command's options (app/fit_command.cpp, for its help). A value the search takes goes on
// in EnterMaterial; the writers list the required values by kInputValues below.
inline constexpr std::array<MaterialValue, 18> kMaterialValues{{
    {{"density", "density", "--density", "density", "density", text::Quantity::kDensity,
      ValueRule::kPositive},
     Need::kOptional,
     [](MaterialInput& m) { return &value_slots::Density(m); },
     [](const MaterialInput& m) -> const GivenValue* { return m.density ? &*m.density : nullptr; }},
    {{"knee_b", "knee induction", "--knee", "induction", "knee", text::Quantity::kInduction,
      ValueRule::kInduction},
     Need::kRequired,
     [](MaterialInput& m) { return &m.knee_b; },
     [](const MaterialInput& m) { return &m.knee_b; }},
    {{"knee_h", "knee field", "--knee", "field", "knee", text::Quantity::kField,
      ValueRule::kPositive},
     Need::kRequired,
     [](MaterialInput& m) { return &m.knee_h; },
     [](const MaterialInput& m) { return &m.knee_h; }},
    {{"sat_b", "saturation induction", "--sat", "induction", "saturation",
      text::Quantity::kInduction, ValueRule::kInduction},
     Need::kRequired,
     [](MaterialInput& m) { return &m.sat_b; },
     [](const MaterialInput& m) { return &m.sat_b; }},
    {{"sat_h", "saturation field", "--sat", "field", "saturation", text::Quantity::kField,
      ValueRule::kPositive},
     Need::kRequired,
     [](MaterialInput& m) { return &m.sat_h; },
     [](const MaterialInput& m) { return &m.sat_h; }},
    {{"loss_p", "core loss", "--loss", "loss", "loss", text::Quantity::kLoss, ValueRule::kPositive},
     Need::kRequired,
     [](MaterialInput& m) { return &m.loss_p; },
     [](const MaterialInput& m) { return &m.loss_p; }},
    {{"loss_b", "peak induction", "--loss", "peak induction", "loss", text::Quantity::kInduction,
      ValueRule::kInduction},
     Need::kRequired,
     [](MaterialInput& m) { return &m.loss_b; },
     [](const MaterialInput& m) { return &m.loss_b; }},
    {{"loss_f", "frequency", "--loss", "frequency", "loss", text::Quantity::kFrequency,
      ValueRule::kPositive},
     Need::kRequired,
     [](MaterialInput& m) { return &m.loss_f; },
     [](const MaterialInput& m) { return &m.loss_f; }},
    {{"A", "cross-section", "--core", "area", "core", text::Quantity::kArea, ValueRule::kPositive},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Core(m).A; },
     [](const MaterialInput& m) -> const GivenValue* { return m.core ? &m.core->A : nullptr; }},
    {{"Lm", "magnetic path length", "--core", "path length", "core", text::Quantity::kLength,
      ValueRule::kPositive},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Core(m).Lm; },
     [](const MaterialInput& m) -> const GivenValue* { return m.core ? &m.core->Lm : nullptr; }},
    {{"Lg", "gap length", "--core", "gap length", "core", text::Quantity::kLength,
      ValueRule::kNotNegative},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Core(m).Lg; },
     [](const MaterialInput& m) -> const GivenValue* { return m.core ? &m.core->Lg : nullptr; }},
    {{"N", "turns", "--core", "turns", "core", text::Quantity::kTurns, ValueRule::kTurns},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Core(m).N; },
     [](const MaterialInput& m) -> const GivenValue* { return m.core ? &m.core->N : nullptr; }},
    {{"remanence", "remanence", "--remanence", "remanence", "remanence", text::Quantity::kInduction,
      ValueRule::kPositive},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Remanence(m).value; },
     [](const MaterialInput& m) -> const GivenValue* {
       return m.remanence ? &m.remanence->value : nullptr;
     },
     '@'},
    {{"remanence_hmax", "remanence's peak field", "--remanence", "peak field", "remanence",
      text::Quantity::kField, ValueRule::kPositive},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Remanence(m).hmax; },
     [](const MaterialInput& m) -> const GivenValue* {
       return m.remanence ? &m.remanence->hmax : nullptr;
     },
     '@'},
    {{"coercivity", "coercivity", "--coercivity", "coercivity", "coercivity",
      text::Quantity::kField, ValueRule::kPositive},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Coercivity(m).value; },
     [](const MaterialInput& m) -> const GivenValue* {
       return m.coercivity ? &m.coercivity->value : nullptr;
     },
     '@'},
    {{"coercivity_hmax", "coercivity's peak field", "--coercivity", "peak field", "coercivity",
      text::Quantity::kField, ValueRule::kPositive},
     Need::kTogether,
     [](MaterialInput& m) { return &value_slots::Coercivity(m).hmax; },
     [](const MaterialInput& m) -> const GivenValue* {
       return m.coercivity ? &m.coercivity->hmax : nullptr;
     },
     '@'},
    {{"mu_i", "initial permeability", "--mu-i", "initial permeability", "initial permeability",
      text::Quantity::kNumber, ValueRule::kPositive},
     Need::kOptional,
     [](MaterialInput& m) { return &(m.mu_i ? *m.mu_i : m.mu_i.emplace()); },
     [](const MaterialInput& m) -> const GivenValue* { return m.mu_i ? &*m.mu_i : nullptr; }},
    {{"al", "AL", "--al", "inductance factor", "inductance factor", text::Quantity::kNumber,
      ValueRule::kPositive},
     Need::kOptional,
     [](MaterialInput& m) { return &(m.al ? *m.al : m.al.emplace()); },
     [](const MaterialInput& m) -> const GivenValue* { return m.al ? &*m.al : nullptr; }},
}};

// The row of kMaterialValues with `key`; a key that is no row does not compile where it is
// constant.
constexpr const MaterialValue& MaterialValueOf(std::string_view key) {
  for (const MaterialValue& v : kMaterialValues) {
    if (v.key == key) return v;
  }
  throw "no such value";
}

// The seven values the search takes, in the order every output lists them: the writers' view of
// kMaterialValues, with their members.
inline constexpr std::array<InputValue, 7> kInputValues{{
    {MaterialValueOf("knee_b"), &MaterialInput::knee_b},
    {MaterialValueOf("knee_h"), &MaterialInput::knee_h},
    {MaterialValueOf("sat_b"), &MaterialInput::sat_b},
    {MaterialValueOf("sat_h"), &MaterialInput::sat_h},
    {MaterialValueOf("loss_p"), &MaterialInput::loss_p},
    {MaterialValueOf("loss_b"), &MaterialInput::loss_b},
    {MaterialValueOf("loss_f"), &MaterialInput::loss_f},
}};

// The values of each further loss figure. They take the first figure's keys with the figure's
// number, 2 for the second: a catalogue's columns loss_p2, loss_b2, loss_f2, loss_p3, ... (a row
// whose three cells of a figure are empty has fewer figures), and the fit command's second,
// third, ... --loss. To add a value of a loss figure: its member in LossInput and a row here.
using LossValue = ValueField<LossInput>;
inline constexpr std::array<LossValue, 3> kLossValues{{
    {MaterialValueOf("loss_p"), &LossInput::p},
    {MaterialValueOf("loss_b"), &LossInput::b},
    {MaterialValueOf("loss_f"), &LossInput::f},
}};

// The key of a value of the loss figure numbered `figure` (1 for the first): "loss_p",
// "loss_p2", ...
std::string LossKey(const LossValue& value, std::size_t figure);

// The core's values for the simulator line, the writers' view of kMaterialValues.
inline constexpr std::array<CoreValue, 4> kCoreValues{{
    {MaterialValueOf("A"), &CoreGeometry::A},
    {MaterialValueOf("Lm"), &CoreGeometry::Lm},
    {MaterialValueOf("Lg"), &CoreGeometry::Lg},
    {MaterialValueOf("N"), &CoreGeometry::N},
}};

// The values of the further targets (the loop's figures at a peak field, µi, AL), the writers'
// view of kMaterialValues: each an input of JSON and a column of CSV by its key when given. To add
// one: its row in kMaterialValues and here.
inline constexpr std::array<const MaterialValue*, 6> kTargetValues{{
    &MaterialValueOf("remanence"),
    &MaterialValueOf("remanence_hmax"),
    &MaterialValueOf("coercivity"),
    &MaterialValueOf("coercivity_hmax"),
    &MaterialValueOf("mu_i"),
    &MaterialValueOf("al"),
}};

// The density's column and option, as the writers name them.
inline constexpr std::string_view kDensityKey = MaterialValueOf("density").key;
inline constexpr std::string_view kDensityOption = MaterialValueOf("density").option;

// How a message names a value: by its option and part on the command line ("--knee: the
// induction"), by its column and label in a catalogue ("knee_b: the knee induction").
enum class Naming { kOption, kColumn };

// The first value of `input` that no datasheet holds, by the rules of the tables (and the
// density's, above zero), as a message that names it and says what it must be; std::nullopt when
// every value keeps its rule.
std::optional<std::string> ImpossibleValue(const MaterialInput& input, Naming naming);

// The same for one value of the table.
std::optional<std::string> ImpossibleValue(const MaterialValue& field, const GivenValue& value,
                                           Naming naming);

// The SI unit in which a quantity is stored, as written: "T", "A/m", "W/m3"; empty for turns.
std::string_view SiUnit(text::Quantity quantity);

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

}  // namespace corefit
