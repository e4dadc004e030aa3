// The one reader of a material's values, from the fit command's options or a catalogue's row,
// by the table of values (fit/input.h): each reading gives the material or an error of a kind.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/input.h"

namespace corefit {

// What went wrong in a reading, for a caller that acts on it; the message says it to the user.
enum class ReadingFault {
  kNone,
  kMissing,          // a required value is not there (a catalogue's field beyond the row's end)
  kCount,            // an option holds too few or too many comma-separated values
  kIncomplete,       // part of a group given together (the core, a further loss figure)
  kUnreadable,       // not a value: no number, an unknown unit, out of range, a stray point
  kNeedsDensity,     // a loss per mass without the material's density
  kImpossible,       // a value no datasheet holds (fit/value_rules.h)
  kCurveOutOfOrder,  // the saturation point below the knee point
};

struct ReadingError {
  ReadingFault fault = ReadingFault::kNone;
  std::string message;  // "--knee: the field: no value given"
};

// One value's text as given, with the unit that applies when the text has none (a catalogue
// header's, "loss_p [kW/m3]"; empty: the SI unit).
struct ValueText {
  std::string text;
  std::string unit;
};

// The texts of one material's values, as its source gives them: by the rows of kMaterialValues
// (std::nullopt: not given), and for each further loss figure by the rows of kLossValues.
struct MaterialTexts {
  std::string name;
  std::array<std::optional<ValueText>, kMaterialValues.size()> values{};
  std::vector<std::array<std::optional<ValueText>, kLossValues.size()>> more_losses;
  // Each further point of the magnetisation curve (--point B,H), its induction and field.
  std::vector<std::array<ValueText, 2>> points;
  // The figure number of each further loss figure (2 for the second), for messages; figures
  // are numbered 2, 3, ... in order when this is shorter.
  std::vector<std::size_t> figures;
};

// How the texts are to be read: how a message names a value, and whether the numbers are
// written with a decimal comma (a catalogue separated by semicolons).
struct ReadingStyle {
  Naming naming = Naming::kOption;
  bool decimal_comma = false;
  std::string missing_note;  // what a kMissing message adds: "(the row has 5 fields, ...)"
  // Required values may be missing: the values given once for every row of a catalogue
  // (batch --core), checked by their rules alone.
  bool partial = false;
};

struct MaterialReading {
  std::optional<MaterialInput> input;  // set when every value reads and keeps its rule
  ReadingError error;                  // else the first fault
};

// Reads every value: the density first (it converts a loss per mass), each of the table's
// values in its order, the further loss figures; then the rules of the values and the
// dialogue's order checks on the curve. A group given together (the core) is there whole or
// not at all; a required value not given is kMissing.
// An optional value that `texts` does not give is taken from `defaults` when that has it (the
// values given for every row of a catalogue; a group given together is taken whole).
MaterialReading ReadMaterial(const MaterialTexts& texts, const ReadingStyle& style,
                             const MaterialInput* defaults = nullptr);

// The option that gives one further point of the magnetisation curve, induction and field
// ("--point 0.35,60"), each time it is given; its points go to MaterialInput::curve.
inline constexpr std::string_view kPointOption = "--point";

// Puts the comma-separated values of `text`, given to `option`, into `texts` by the rows of
// kMaterialValues with that option; `figure` > 1 puts a further loss figure's (--loss given
// again); an option of one value takes the whole text, commas and all; an option whose rows
// have another separator ('@' for the loop's figures at a peak field) is split at that one;
// kPointOption adds a curve point. kCount when the number of values is not the option's.
std::optional<ReadingError> PutOption(std::string_view option, std::string_view text,
                                      MaterialTexts& texts, std::size_t figure = 1);

// The number of comma-separated values `option` takes (1 for an option no value row names).
std::size_t ValuesOf(std::string_view option);

}  // namespace corefit
