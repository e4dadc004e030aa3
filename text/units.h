// Values as datasheets print them: a number in the dialogue's own reading, then an optional unit.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "numeric/numeric.h"

namespace corefit::text {

// kLoss is a loss per volume; kLossPerMass (W/kg, as steels' datasheets give it) becomes one with
// the material's density, kDensity.
enum class Quantity {
  kInduction,
  kField,
  kLoss,
  kFrequency,
  kLength,
  kArea,
  kTurns,
  kDensity,
  kLossPerMass,
  kCurrent,  // a winding's peak current, for an operating point
  kNumber,   // a plain number without a unit (a permeability, an AL value in nH)
};

// "induction", "field", "loss", "frequency", "length", "area", "turns", "density", "loss per
// mass", "current", "number".
std::string_view QuantityName(Quantity quantity);

// A unit is value_in_si = (number * multiply) / divide, both factors exact whole numbers but
// for the oersted's divisor 4 pi (pi to the 64-bit significand).
struct Unit {
  std::string_view name;  // as written, case-sensitive: "mT", "kA/m", "mW/cm3"
  Quantity quantity;
  Extended multiply;
  Extended divide;
  bool shown;  // false for an alternative spelling (m^2, m²), left out of the help's table
};

// Every unit, the SI unit of each quantity first.
std::span<const Unit> Units();

// The unit `name` of `quantity`, or nullptr. A loss takes the units of a loss per mass too
// (their quantity says so): ReadValue converts them with a density.
const Unit* FindUnit(Quantity quantity, std::string_view name);

// The shown units of `quantity`, separated by ", " ("T, mT, G, kG"); empty for turns.
std::string UnitList(Quantity quantity);

struct ValueReading {
  std::optional<Stored> value;     // set when the text reads
  std::string error;               // else why not, naming the text: "unknown unit \"Tesla\" ..."
  bool default_unit_used = false;  // the text had no unit and a default unit was given
  bool per_mass = false;           // a loss given per mass (converted with the density if any)
  bool needs_density = false;      // the error: a loss per mass given without a density
};

// Reads `text` as a value of `quantity`: blanks around it are ignored (spaces, tabs, and the
// no-break, figure, thin and narrow no-break spaces), then the leading number (ReadNumberPrefix:
// as the dialogue reads it where the dialogue takes it, else the whole decimal correctly rounded),
// then an optional blank and a unit, and nothing else. Without a unit in the text,
// `default_unit` applies (empty: the SI unit). A value in the SI unit is Store of the number,
// exactly what the dialogue stores for the same number (or, for a number the dialogue does not
// take, its text rounded once to single precision); any other unit converts in extended
// precision and rounds once. A loss per mass (W/kg) becomes a loss per volume with `density`
// (kg/m^3): ((number * multiply) / divide) * density, rounded once; without a density it is an
// error that says to give one. A number that does not read, an unknown unit, trailing text, and
// a value beyond single precision ("out of range": one that stores as infinity, or a number
// beyond the dialogue's reader that is not 0 but stores as 0) are errors; the text is shown in
// them as ShownValue shows it. A number the dialogue reads that stores as 0 ("1e-46") is read
// as the dialogue's 0, and the rules of the input values refuse it (fit/value_rules.h).
ValueReading ReadValue(std::string_view text, Quantity quantity, std::string_view default_unit = {},
                       std::optional<Stored> density = std::nullopt);

// A value written with a decimal comma, as in a catalogue separated by semicolons, in the form
// ReadValue reads: the comma of its leading number becomes the decimal point, and points before
// it group the digits in threes ("1.000,5 kHz" is "1000.5 kHz"). A point anywhere else in the
// number is refused, never taken as a decimal point: "0.45" and "1.00" give std::nullopt and
// `error` says why. The rest of the text (the unit) is left as it is.
std::optional<std::string> FromDecimalComma(std::string_view text, std::string& error);

}  // namespace corefit::text
