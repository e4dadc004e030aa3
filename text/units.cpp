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
    {"A", Quantity::kCurrent, 1, 1, true},
    {"mA", Quantity::kCurrent, 1, 1000, true},
};

// The blanks around a value and between its number and its unit: a space, a tab, and the spaces
// that typesetting puts between a number and its unit (no-break, figure, thin and narrow
// no-break space, in UTF-8). Gives the length of the blank at the front of `text`, 0 for none.
std::size_t BlankAt(std::string_view text) {
  if (text.empty()) return 0;
  if (text.front() == ' ' || text.front() == '\t') return 1;
  for (const std::string_view space : {"\u00a0", "\u2007", "\u2009", "\u202f"}) {
    if (text.starts_with(space)) return space.size();
  }
  return 0;
}

std::size_t BlankBefore(std::string_view text) {
  for (std::size_t size = 1; size <= 3 && size <= text.size(); ++size) {
    if (BlankAt(text.substr(text.size() - size)) == size) return size;
  }
  return 0;
}

std::string_view Trim(std::string_view text) {
  while (const std::size_t n = BlankAt(text)) text.remove_prefix(n);
  while (const std::size_t n = BlankBefore(text)) text.remove_suffix(n);
  return text;
}

std::string Quoted(std::string_view text) {
  return ShownValue(text);
}

std::string Article(Quantity quantity) {
  return quantity == Quantity::kInduction || quantity == Quantity::kArea ? "an " : "a ";
}

std::string Accepts(Quantity quantity) {
  if (quantity == Quantity::kTurns) return "the number of turns takes no unit";
  if (quantity == Quantity::kNumber) return "a plain number takes no unit";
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
    case Quantity::kCurrent:
      return "current";
    case Quantity::kLossPerMass:
      return "loss per mass";
    case Quantity::kNumber:
      return "number";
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
  const NumberReading number = ReadNumberPrefix(value_text);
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
  const bool per_mass = unit != nullptr && unit->quantity == Quantity::kLossPerMass;
  if (per_mass && !density) {
    return {std::nullopt,
            Quoted(value_text) +
                " is a loss per mass: give the material's density with it (kg/m3 "
                "or g/cm3) to make it a loss per volume",
            false, true, true};
  }
  // The SI unit's factors are 1, so the value is exactly Store(number) there as well; a number
  // beyond the dialogue's reader was rounded once to single precision from its whole text.
  const bool si = unit == nullptr || (unit->multiply == 1 && unit->divide == 1);
  Stored stored = 0;
  if (si && number.single && !per_mass) {
    stored = *number.single;
  } else {
    Extended value = si ? number.value : (number.value * unit->multiply) / unit->divide;
    if (per_mass) value = value * *density;
    stored = Store(value);
  }
  // Beyond single precision either way is out of range, and never read as infinity or 0. A
  // number the dialogue's reader gave up on is out of range as written; one it read is out of
  // range as stored.
  const bool beyond_reader = number.single.has_value();
  if (!std::isfinite(stored)) {
    return {std::nullopt,
            Quoted(value_text) + (beyond_reader ? " is out of range: too large for a "
                                                  "single-precision value (3.4e38 at most)"
                                                : " is too large for a single-precision value "
                                                  "(out of range: 3.4e38 at most)")};
  }
  // A number the dialogue reads that stores as 0 is the dialogue's 0; the rules of each value
  // (fit/value_rules.h) refuse it as "rounds to zero".
  if (stored == 0 && number.nonzero && beyond_reader) {
    return {std::nullopt, Quoted(value_text) +
                              " is out of range: too small for a single-precision value (it "
                              "would be 0; 1.4e-45 at least)"};
  }
  return {stored, "", default_unit_used, per_mass};
}

std::optional<std::string> FromDecimalComma(std::string_view text, std::string& error) {
  std::size_t i = 0;
  while (const std::size_t n = BlankAt(text.substr(i))) i += n;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const std::size_t start = i;
  while (i < text.size() &&
         ((text[i] >= '0' && text[i] <= '9') || text[i] == '.' || text[i] == ','))
    ++i;
  const std::string_view number = text.substr(start, i - start);
  const std::size_t comma = number.find(',');
  if (comma != std::string_view::npos && number.find(',', comma + 1) != std::string_view::npos) {
    error = Quoted(Trim(text)) + " has two commas; a number takes at most one";
    return std::nullopt;
  }
  if (number.find('.') == std::string_view::npos) {
    std::string out(text);
    if (comma != std::string_view::npos) out[start + comma] = '.';
    return out;
  }
  const std::string_view whole = number.substr(0, comma);
  // Groups of three: 1 to 3 digits, then ".ddd" groups, and nothing after the comma.
  bool grouped =
      comma == std::string_view::npos || number.find('.', comma) == std::string_view::npos;
  std::size_t group = 0;  // digits in the current group
  std::size_t groups = 0;
  for (const char c : whole) {
    if (c == '.') {
      grouped = grouped && group >= 1 && (groups == 0 ? group <= 3 : group == 3);
      ++groups;
      group = 0;
    } else {
      ++group;
    }
  }
  grouped = grouped && group == 3;
  if (!grouped) {
    error = Quoted(Trim(text)) +
            " has a point: in a catalogue separated by semicolons the decimal separator is "
            "the comma (0,45), and a point only groups digits in threes (100.000)";
    return std::nullopt;
  }
  std::string out(text.substr(0, start));
  for (const char c : number) {
    if (c == ',') {
      out += '.';
    } else if (c != '.') {
      out += c;
    }
  }
  out.append(text.substr(i));
  return out;
}

}  // namespace corefit::text
