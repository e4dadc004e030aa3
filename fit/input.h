// A material's datasheet values as the user gives them, the one table of those values, the
// dialogue's checks on the curve and the entered data the search sees.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// A further loss figure: the core loss p at the peak induction b and the frequency f.
struct LossInput {
  GivenValue p, b, f;
};

// One material's datasheet figures: the knee point and the saturation point of the
// magnetisation curve (induction, field), and the core loss loss_p at the peak induction loss_b
// and the frequency loss_f. Further loss figures, in the order given, are fitted together with
// the first by --refine; the grid search, as the dialogue's, fits the first alone.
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
};

// One value of a table below.
template <class Owner>
struct ValueField {
  std::string_view key;     // "loss_b": the CSV column, the JSON key, the report's data-key
  std::string_view label;   // "peak induction": its name in the report
  std::string_view option;  // "--loss": the command-line option that gives it
  std::string_view part;    // "peak induction": what it is within the option, for messages
  std::string_view group;   // "loss": the words before its option's values in the text output
  text::Quantity quantity;  // which units it takes
  ValueRule rule;           // what no datasheet holds (fit/value_rules.h)
  GivenValue Owner::*member;
};
using InputValue = ValueField<MaterialInput>;
using CoreValue = ValueField<CoreGeometry>;

// The datasheet values, in the order every output lists them. Batch files name their columns
// by the keys; the fit command's options take the values of one option in this order.
// To add a value: add its member to MaterialInput and a row here; a row with a new option also
// needs that option's row in the command line's option table (its help text). EnterMaterial
// says where the search takes it.
inline constexpr std::array<InputValue, 7> kInputValues{{
    {"knee_b", "knee induction", "--knee", "induction", "knee", text::Quantity::kInduction,
     ValueRule::kInduction, &MaterialInput::knee_b},
    {"knee_h", "knee field", "--knee", "field", "knee", text::Quantity::kField,
     ValueRule::kPositive, &MaterialInput::knee_h},
    {"sat_b", "saturation induction", "--sat", "induction", "saturation",
     text::Quantity::kInduction, ValueRule::kInduction, &MaterialInput::sat_b},
    {"sat_h", "saturation field", "--sat", "field", "saturation", text::Quantity::kField,
     ValueRule::kPositive, &MaterialInput::sat_h},
    {"loss_p", "core loss", "--loss", "loss", "loss", text::Quantity::kLoss, ValueRule::kPositive,
     &MaterialInput::loss_p},
    {"loss_b", "peak induction", "--loss", "peak induction", "loss", text::Quantity::kInduction,
     ValueRule::kInduction, &MaterialInput::loss_b},
    {"loss_f", "frequency", "--loss", "frequency", "loss", text::Quantity::kFrequency,
     ValueRule::kPositive, &MaterialInput::loss_f},
}};

// The values of each further loss figure. They take the first figure's keys with the figure's
// number, 2 for the second: a catalogue's columns loss_p2, loss_b2, loss_f2, loss_p3, ... (a row
// whose three cells of a figure are empty has fewer figures), and the fit command's second,
// third, ... --loss. To add a value of a loss figure: its member in LossInput and a row here.
using LossValue = ValueField<LossInput>;
inline constexpr std::array<LossValue, 3> kLossValues{{
    {"loss_p", "core loss", "--loss", "loss", "loss", text::Quantity::kLoss, ValueRule::kPositive,
     &LossInput::p},
    {"loss_b", "peak induction", "--loss", "peak induction", "loss", text::Quantity::kInduction,
     ValueRule::kInduction, &LossInput::b},
    {"loss_f", "frequency", "--loss", "frequency", "loss", text::Quantity::kFrequency,
     ValueRule::kPositive, &LossInput::f},
}};

// The key of a value of the loss figure numbered `figure` (1 for the first): "loss_p",
// "loss_p2", ...
std::string LossKey(const LossValue& value, std::size_t figure);

// The core's values for the simulator line, given together by --core. To add one: its member
// in CoreGeometry and a row here.
inline constexpr std::array<CoreValue, 4> kCoreValues{{
    {"A", "cross-section", "--core", "area", "core", text::Quantity::kArea, ValueRule::kPositive,
     &CoreGeometry::A},
    {"Lm", "magnetic path length", "--core", "path length", "core", text::Quantity::kLength,
     ValueRule::kPositive, &CoreGeometry::Lm},
    {"Lg", "gap length", "--core", "gap length", "core", text::Quantity::kLength,
     ValueRule::kNotNegative, &CoreGeometry::Lg},
    {"N", "turns", "--core", "turns", "core", text::Quantity::kTurns, ValueRule::kTurns,
     &CoreGeometry::N},
}};

// The density, given apart from the table (it is optional, and read before the loss it
// converts): --density on the command line, a density column in a catalogue.
inline constexpr std::string_view kDensityKey = "density";
inline constexpr std::string_view kDensityOption = "--density";

// How a message names a value: by its option and part on the command line ("--knee: the
// induction"), by its column and label in a catalogue ("knee_b: the knee induction").
enum class Naming { kOption, kColumn };

// The first value of `input` that no datasheet holds, by the rules of the tables (and the
// density's, above zero), as a message that names it and says what it must be; std::nullopt when
// every value keeps its rule.
std::optional<std::string> ImpossibleValue(const MaterialInput& input, Naming naming);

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
