#include "text/units.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "text/escape.h"
#include "text/number_text.h"

namespace corefit::text {
namespace {

constexpr Extended kPi = 4 * kQuarterPi;  // exact: a power-of-two multiple of pi/4

// To add a unit: one line here, its quantity's SI unit first. ReadValue, the help's units table
// and the header check of a catalogue all read this table.
constexpr Unit kUnits[] = {
    {"T", Quantity::kInduction, 1, 1, true},
    {"mT", Quantity::kInduction, 1, 1000, true},
    {"G", Quantity::kInduction, 1, 10000, true},
    {"kG", Quantity::kInduction, 1, 10, true},
    {"A/m", Quantity::kField, 1, 1, true},
    {"kA/m", Quantity::kField, 1000, 1, true},
    {"Oe", Quantity::kField, 1000, 4 * kPi, true},
    {"W/m3", Quantity::kLoss, 1, 1, true},
    {"kW/m3", Quantity::kLoss, 1000, 1, true},
    {"mW/cm3", Quantity::kLoss, 1000, 1, true},
    {"W/m^3", Quantity::kLoss, 1, 1, false},
    {"kW/m^3", Quantity::kLoss, 1000, 1, false},
    {"mW/cm^3", Quantity::kLoss, 1000, 1, false},
    {"W/m\u00b3", Quantity::kLoss, 1, 1, false},
    {"kW/m\u00b3", Quantity::kLoss, 1000, 1, false},
    {"mW/cm\u00b3", Quantity::kLoss, 1000, 1, false},
    {"Hz", Quantity::kFrequency, 1, 1, true},
    {"kHz", Quantity::kFrequency, 1000, 1, true},
    {"MHz", Quantity::kFrequency, 1000000, 1, true},
    {"m", Quantity::kLength, 1, 1, true},
    {"cm", Quantity::kLength, 1, 100, true},
    {"mm", Quantity::kLength, 1, 1000, true},
    {"m2", Quantity::kArea, 1, 1, true},
    {"cm2", Quantity::kArea, 1, 10000, true},
    {"mm2", Quantity::kArea, 1, 1000000, true},
    {"m^2", Quantity::kArea, 1, 1, false},
    {"cm^2", Quantity::kArea, 1, 10000, false},
    {"mm^2", Quantity::kArea, 1, 1000000, false},
    {"m\u00b2", Quantity::kArea, 1, 1, false},
    {"cm\u00b2", Quantity::kArea, 1, 10000, false},
    {"mm\u00b2", Quantity::kArea, 1, 1000000, false},
    {"kg/m3", Quantity::kDensity, 1, 1, true},
    {"g/cm3", Quantity::kDensity, 1000, 1, true},
    {"kg/m^3", Quantity::kDensity, 1, 1, false},
    {"g/cm^3", Quantity::kDensity, 1000, 1, false},
    {"kg/m\u00b3", Quantity::kDensity, 1, 1, false},
    {"g/cm\u00b3", Quantity::kDensity, 1000, 1, false},
    {"W/kg", Quantity::kLossPerMass, 1, 1, true},
    {"mW/g", Quantity::kLossPerMass, 1, 1, true},
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Quoted(std::string_view text) {
  return ShownValue(text);
}

// Whether a number that the dialogue's reader gave up on lies outside single precision: +1
// above it ("1e309"), -1 below it ("1e-400"), 0 when it is in range or no decimal number at
// all (too many digits for that reader, "abc").
int OutOfRange(std::string_view text) {
  std::string number;
  for (const char c : text) {
    if (c == '+' && number.empty()) continue;
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E' || c == 'd' || c == 'D')) {
      break;
    }
    number += c == 'd' || c == 'D' ? 'e' : c;
  }
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end == number.data()) return 0;
  const bool tiny_exponent = number.find("e-") != std::string::npos;
  if (error == std::errc::result_out_of_range) return tiny_exponent ? -1 : 1;
  if (std::fabs(value) > std::numeric_limits<Stored>::max()) return 1;
  if (value != 0 && std::fabs(value) < std::numeric_limits<Stored>::denorm_min()) return -1;
  return 0;
}

std::string Article(Quantity quantity) {
  return quantity == Quantity::kInduction || quantity == Quantity::kArea ? "an " : "a ";
}

std::string Accepts(Quantity quantity) {
  if (quantity == Quantity::kTurns) return "the number of turns takes no unit";
  return Article(quantity) + std::string(QuantityName(quantity)) + " takes " + UnitList(quantity);
}

}  // namespace

std::string_view QuantityName(Quantity quantity) {
  switch (quantity) {
    case Quantity::kInduction:
      return "induction";
    case Quantity::kField:
      return "field";
    case Quantity::kLoss:
      return "loss";
    case Quantity::kFrequency:
      return "frequency";
    case Quantity::kLength:
      return "length";
    case Quantity::kArea:
      return "area";
    case Quantity::kTurns:
      return "turns";
    case Quantity::kDensity:
      return "density";
    case Quantity::kLossPerMass:
      return "loss per mass";
  }
  return "";
}

std::span<const Unit> Units() {
  return kUnits;
}

const Unit* FindUnit(Quantity quantity, std::string_view name) {
  for (const Unit& unit : kUnits) {
    const bool of_quantity = unit.quantity == quantity || (quantity == Quantity::kLoss &&
                                                           unit.quantity == Quantity::kLossPerMass);
    if (of_quantity && unit.name == name) return &unit;
  }
  return nullptr;
}

std::string UnitList(Quantity quantity) {
  std::string list;
  for (const Unit& unit : kUnits) {
    if (unit.quantity != quantity || !unit.shown) continue;
    if (!list.empty()) list += ", ";
    list += unit.name;
  }
  return list;
}

ValueReading ReadValue(std::string_view text, Quantity quantity, std::string_view default_unit,
                       std::optional<Stored> density) {
  const std::string_view value_text = Trim(text);
  if (value_text.empty()) return {std::nullopt, "no value given"};
  const NumberPrefix number = ParseNumberPrefix(value_text);
  if (number.length == 0) {
    if (const int range = OutOfRange(value_text); range != 0) {
      return {std::nullopt, Quoted(value_text) + " is out of range: " +
                                (range < 0 ? "too small for a single-precision value"
                                           : "too large for a single-precision value (3.4e38 at "
                                             "most)")};
    }
    return {std::nullopt, Quoted(value_text) + " is not a number"};
  }

  std::string_view unit_name = Trim(value_text.substr(number.length));
  const bool default_unit_used = unit_name.empty() && !default_unit.empty();
  if (unit_name.empty()) unit_name = default_unit;
  const Unit* unit = nullptr;
  if (!unit_name.empty()) {
    unit = FindUnit(quantity, unit_name);
    if (unit == nullptr && unit_name.front() == ',') {
      return {std::nullopt, Quoted(value_text) +
                                " has a comma: numbers take a decimal point here (0.45, not 0,45)"};
    }
    if (unit == nullptr) {
      return {std::nullopt, "unknown unit " + Quoted(unit_name) + " in " + Quoted(value_text) +
                                " (" + Accepts(quantity) + ")"};
    }
  }
  const bool per_mass = unit != nullptr && unit->quantity == Quantity::kLossPerMass;
  if (per_mass && !density) {
    return {std::nullopt, Quoted(value_text) +
                              " is a loss per mass: give the material's density with it (kg/m3 "
                              "or g/cm3) to make it a loss per volume"};
  }
  // The SI unit's factors are 1, so the value is exactly Store(number) there as well.
  Extended si = unit == nullptr ? number.value : (number.value * unit->multiply) / unit->divide;
  if (per_mass) si = si * *density;
  const Stored stored = Store(si);
  if (!std::isfinite(stored)) {
    return {std::nullopt, Quoted(value_text) + " is too large for a single-precision value"};
  }
  return {stored, "", default_unit_used, per_mass};
}

}  // namespace corefit::text
