/*
 * Turns the text of a material's values into a checked MaterialInput, or into one error with a
 * fault kind and a message. Option text goes through PutOption first, which splits it and files
 * the parts in a MaterialTexts without reading any number. ReadMaterial then reads a MaterialTexts
 * in one pass: table values, further loss figures, curve points, and last the rules that look at
 * finished values. Both stop at the first fault, so the order of the steps decides which message
 * the user sees. The density is carried along the pass because later values may need it for
 * conversion.
 */
#include "fit/reading.h"

#include <algorithm>

#include "text/units.h"

namespace corefit {
namespace {

// The rows of kMaterialValues that `option` gives, in the table's order.
std::vector<std::size_t> RowsOf(std::string_view option) {
  std::vector<std::size_t> rows;
  for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
    if (kMaterialValues[i].option == option) rows.push_back(i);
  }
  return rows;
}

// Empty parts are kept: "1,,2" gives three parts and an empty text gives one empty part. The
// result therefore has at least one part, and a stray separator shows up as a wrong count or as an
// empty value.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = text.find(separator);
    parts.push_back(text.substr(0, comma));
    // Must return before the prefix is removed: npos + 1 wraps to 0, so the loop would never end.
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

// An option as a message names it: "--loss", and a further loss figure's by its number,
// "--loss (loss figure 2)", as the rules of the values name it (fit/input.h).
std::string OptionNamed(std::string_view option, std::size_t figure) {
  return std::string(option) + (figure > 1 ? " (loss figure " + std::to_string(figure) + ")" : "");
}

// A value as a message names it before what is wrong with its text: "--knee: the induction" (an
// option of one value: "--density"), "knee_b", "loss_p2", "--loss (loss figure 2): the loss".
std::string Named(const ValueInfo& value, Naming naming, std::size_t figure) {
  if (naming == Naming::kColumn) {
    return std::string(value.key) + (figure > 1 ? std::to_string(figure) : "");
  }
  if (ValuesOf(value.option) == 1) return std::string(value.option);
  return OptionNamed(value.option, figure) + ": the " + std::string(value.part);
}

// The keys of the values of a group, "A, Lm, Lg and N", for a message.
std::string GroupKeys(std::string_view option) {
  const std::vector<std::size_t> rows = RowsOf(option);
  std::string keys;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // With four keys, the second and third get ", " before them and the last gets " and ".
    if (i > 0) keys += i + 1 == rows.size() ? " and " : ", ";
    keys += kMaterialValues[rows[i]].key;
  }
  return keys;
}

// A missing `value` means that `error` holds the fault and its message; with a value, `error`
// keeps its defaults.
struct ValueResult {
  std::optional<GivenValue> value;
  ReadingError error;
};

// Reads one text into a number plus the text to show for it. `figure` only affects how messages
// name the value, and `density` is passed on for quantities that need it to convert.
ValueResult ReadOne(const ValueText& given, const ValueInfo& info, const ReadingStyle& style,
                    std::size_t figure, std::optional<Stored> density) {
  const std::string named = Named(info, style.naming, figure);
  std::string text = given.text;
  // The conversion runs on a copy. given.text stays as written, and that is what the result keeps
  // for display.
  if (style.decimal_comma) {
    std::string why;
    const std::optional<std::string> converted = text::FromDecimalComma(given.text, why);
    if (!converted) return {std::nullopt, {ReadingFault::kUnreadable, named + ": " + why}};
    text = *converted;
  }
  const text::ValueReading value = text::ReadValue(text, info.quantity, given.unit, density);
  if (!value.value) {
    const std::string density_hint =
        style.naming == Naming::kOption ? " (--density)" : " (a density column)";
    return {std::nullopt,
            {value.needs_density ? ReadingFault::kNeedsDensity : ReadingFault::kUnreadable,
             named + ": " + value.error + (value.needs_density ? density_hint : std::string())}};
  }
  // When the text had no unit of its own, the unit that was applied is appended, so the kept text
  // is complete: "300" read with the unit "kW/m3" is kept as "300 kW/m3".
  return {GivenValue{*value.value,
                     value.default_unit_used ? given.text + " " + given.unit : given.text},
          {}};
}

// A curve point's two values as a message names them.
constexpr ValueInfo kPointB{
    "point_b",     "curve point induction",    kPointOption.data(), "induction",
    "curve point", text::Quantity::kInduction, ValueRule::kPositive};
constexpr ValueInfo kPointH{"point_h",     "curve point field",    kPointOption.data(), "field",
                            "curve point", text::Quantity::kField, ValueRule::kPositive};

}  // namespace

std::size_t ValuesOf(std::string_view option) {
  // The point option is answered here, apart from the table. Named relies on the 2: a count of 1
  // would reduce its messages to the bare option, without saying whether the induction or the
  // field is wrong.
  if (option == kPointOption) return 2;
  return std::max<std::size_t>(RowsOf(option).size(), 1);
}

// Returns nothing on success. The count is checked before anything is stored, so a failed call
// leaves `texts` unchanged.
std::optional<ReadingError> PutOption(std::string_view option, std::string_view text,
                                      MaterialTexts& texts, std::size_t figure) {
  if (option == kPointOption) {
    const std::vector<std::string_view> parts = Split(text, ',');
    if (parts.size() != 2) {
      return ReadingError{ReadingFault::kCount,
                          std::string(option) +
                              " takes 2 values separated by a comma (induction,field), got \"" +
                              std::string(text) + "\""};
    }
    texts.points.push_back(
        {ValueText{std::string(parts[0]), ""}, ValueText{std::string(parts[1]), ""}});
    return std::nullopt;
  }
  const std::vector<std::size_t> rows = RowsOf(option);
  // The emptiness test guards front(), since an option may match no row.
  const char separator = rows.empty() ? ',' : kMaterialValues[rows.front()].separator;
  const std::vector<std::string_view> parts =
      rows.size() == 1 ? std::vector<std::string_view>{text} : Split(text, separator);
  // An option without rows always ends here, because Split returns at least one part and that
  // differs from 0. For a four-value option such as --core, "1,2,3" gives 3 parts against 4 rows
  // and is refused.
  if (parts.size() != rows.size()) {
    std::string names;
    for (const std::size_t row : rows) {
      if (!names.empty()) names += separator;
      names += kMaterialValues[row].part;
    }
    std::string how = "commas";
    if (separator != ',') {
      how = "'";
      how += separator;
      how += "'";
    }
    std::string message = OptionNamed(option, figure) + " takes " + std::to_string(rows.size());
    message += " values separated by " + how + " (" + names + "), got \"";
    message += text;
    message += "\"";
    return ReadingError{ReadingFault::kCount, std::move(message)};
  }
  if (figure == 1) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // Assigns rather than appends, so giving the option again as figure 1 replaces the earlier
      // texts.
      texts.values[rows[i]] = ValueText{std::string(parts[i]), ""};
    }
    return std::nullopt;
  }
  // A further loss figure: its values by the figure's table, which follows the option's order.
  auto& more = texts.more_losses.emplace_back();
  for (std::size_t i = 0; i < rows.size() && i < more.size(); ++i) {
    more[i] = ValueText{std::string(parts[i]), ""};
  }
  // Pushed together with the more_losses entry, so that the same index finds a figure and its
  // number in ReadMaterial.
  texts.figures.push_back(figure);
  return std::nullopt;
}

MaterialReading ReadMaterial(const MaterialTexts& texts, const ReadingStyle& style,
                             const MaterialInput* defaults) {
  const auto fail = [](ReadingFault fault, std::string message) {
    return MaterialReading{std::nullopt, {fault, std::move(message)}};
  };
  MaterialInput input;
  input.name = texts.name;
  // Set as soon as the density row is read or taken from the defaults. Rows that convert by
  // density must therefore come after it in the table.
  std::optional<Stored> density;
  for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
    const MaterialValue& row = kMaterialValues[i];
    const std::optional<ValueText>& given = texts.values[i];
    if (!given) {
      // Required values are not taken from the defaults. A default copied here does not count as
      // given: if a row supplies only part of a together group, the check below still fails, so
      // given and default values are not mixed within such a group.
      if (row.need != Need::kRequired && defaults != nullptr && row.find(*defaults) != nullptr) {
        *row.slot(input) = *row.find(*defaults);
        if (row.quantity == text::Quantity::kDensity) density = input.density->value;
        continue;
      }
      if (row.need == Need::kRequired && !style.partial) {
        return fail(
            ReadingFault::kMissing,
            (style.naming == Naming::kOption ? std::string(row.option) + " is required"
                                             : std::string(row.key) + ": the field is missing") +
                (style.missing_note.empty() ? "" : " " + style.missing_note));
      }
      continue;
    }
    if (row.need == Need::kTogether) {
      // Scans the whole table, not just the rows still to come, because an absent earlier member
      // of the group was already passed over by `continue`.
      for (std::size_t j = 0; j < kMaterialValues.size(); ++j) {
        if (kMaterialValues[j].option == row.option && !texts.values[j]) {
          return fail(ReadingFault::kIncomplete, std::string(kMaterialValues[j].key) +
                                                     ": the field is empty (the " +
                                                     std::string(row.group) + " needs its " +
                                                     GroupKeys(row.option) + ", or none of them)");
        }
      }
    }
    ValueResult value = ReadOne(*given, row, style, 1, density);
    if (!value.value) return fail(value.error.fault, std::move(value.error.message));
    *row.slot(input) = std::move(*value.value);
    if (row.quantity == text::Quantity::kDensity) density = input.density->value;
  }
  for (std::size_t k = 0; k < texts.more_losses.size(); ++k) {
    // Without a recorded number the figures count on from the main one: k = 0 is figure 2.
    const std::size_t figure = k < texts.figures.size() ? texts.figures[k] : k + 2;
    LossInput loss;
    for (std::size_t v = 0; v < kLossValues.size(); ++v) {
      const LossValue& field = kLossValues[v];
      const std::optional<ValueText>& given = texts.more_losses[k][v];
      if (!given) {
        return fail(ReadingFault::kIncomplete,
                    LossKey(field, figure) +
                        ": the field is empty (a loss figure needs its loss, peak induction and "
                        "frequency, or none of them)");
      }
      ValueResult value = ReadOne(*given, field, style, figure, density);
      if (!value.value) return fail(value.error.fault, std::move(value.error.message));
      loss.*field.member = std::move(*value.value);
    }
    input.more_losses.push_back(std::move(loss));
  }
  for (std::size_t k = 0; k < texts.points.size(); ++k) {
    // Counts from 1 for the reader, in the order the points were given.
    const std::string which = " (curve point " + std::to_string(k + 1) + ")";
    ValueResult b = ReadOne(texts.points[k][0], kPointB, style, 1, density);
    if (!b.value) return fail(b.error.fault, b.error.message + which);
    ValueResult h = ReadOne(texts.points[k][1], kPointH, style, 1, density);
    if (!h.value) return fail(h.error.fault, h.error.message + which);
    // Written as a negated "both above 0" so that a NaN is refused too.
    if (!(b.value->value > 0 && h.value->value > 0)) {
      return fail(ReadingFault::kImpossible,
                  std::string(kPointOption) + ": the point " + b.value->text + "," + h.value->text +
                      which +
                      ": a curve point needs an induction and a field above 0 (leave out the "
                      "origin: the model's curve passes through it)");
    }
    input.curve.push_back({.B = b.value->value, .H = h.value->value});
  }
  // A partial reading judges only the values that were given, each by its own rule, and returns
  // before the checks that look across values: AL against its core, and the order of the curve.
  if (style.partial) {
    for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
      if (!texts.values[i]) continue;
      const MaterialValue& row = kMaterialValues[i];
      // The lookup can be dereferenced because the first loop stored a value for each given text.
      if (std::optional<std::string> reason =
              ImpossibleValue(row, *row.find(input), style.naming)) {
        return fail(ReadingFault::kImpossible, std::move(*reason));
      }
    }
    return {std::move(input), {}};
  }
  if (std::optional<std::string> reason = ImpossibleValue(input, style.naming)) {
    return fail(ReadingFault::kImpossible, std::move(*reason));
  }
  const bool by_option = style.naming == Naming::kOption;
  // AL needs the core it was measured on: the model's AL is µ0 µi A / Lm.
  if (input.al && !input.core) {
    return fail(ReadingFault::kIncomplete,
                std::string(by_option ? "--al" : "al") +
                    ": the inductance factor needs the core it was measured on, for µi = AL Lm / "
                    "(µ0 A): give its " +
                    (by_option ? "--core A,Lm,Lg,N" : "A, Lm, Lg and N columns"));
  }
  // Comes last, so the order of the curve is compared only after the values have passed their own
  // rules.
  if (const CurveCheck check = CheckCurve(input); check != CurveCheck::kInOrder) {
    return fail(ReadingFault::kCurveOutOfOrder,
                CurveCheckText(check, input) +
                    (style.naming == Naming::kOption ? " (--sat must not lie below --knee)" : ""));
  }
  return {std::move(input), {}};
}

}  // namespace corefit
