#include "text/units.h"

#include <cmath>

#include "text/number_text.h"

namespace corefit::text {
namespace {

constexpr Extended kPi = 4 * kQuarterPi;  // exact: a power-of-two multiple of pi/4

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
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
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
  }
  return "";
}

std::span<const Unit> Units() {
  return kUnits;
}

const Unit* FindUnit(Quantity quantity, std::string_view name) {
  for (const Unit& unit : kUnits) {
    if (unit.quantity == quantity && unit.name == name) return &unit;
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

ValueReading ReadValue(std::string_view text, Quantity quantity, std::string_view default_unit) {
  const std::string_view value_text = Trim(text);
  if (value_text.empty()) return {std::nullopt, "no value given"};
  const NumberPrefix number = ParseNumberPrefix(value_text);
  if (number.length == 0) return {std::nullopt, Quoted(value_text) + " is not a number"};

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
  // The SI unit's factors are 1, so the value is exactly Store(number) there as well.
  const Extended si =
      unit == nullptr ? number.value : (number.value * unit->multiply) / unit->divide;
  const Stored stored = Store(si);
  if (!std::isfinite(stored)) {
    return {std::nullopt, Quoted(value_text) + " is too large for a single-precision value"};
  }
  return {stored, "", default_unit_used};
}

}  // namespace corefit::text
