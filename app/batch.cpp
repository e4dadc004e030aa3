#include "app/batch.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "text/csv.h"
#include "text/units.h"

namespace corefit {
namespace {

using text::CsvRecord;
using text::FindUnit;
using text::QuantityName;
using text::ReadValue;
using text::UnitList;
using text::ValueReading;

// The value columns are the input values by their keys (fit/input.h).
constexpr auto& kValueColumns = kInputValues;

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Where the columns of one further loss figure stand (loss_p2, loss_b2, loss_f2, ...), with
// the units their headers give.
struct LossColumns {
  std::size_t figure = 0;  // 2 for the second loss figure
  std::array<std::optional<std::size_t>, kLossValues.size()> at{};
  std::array<std::string, kLossValues.size()> unit{};
};

}  // namespace

// Where each column stands in a row, and the unit its header gives.
struct CatalogueReader::Layout {
  std::optional<std::size_t> name;
  std::optional<std::size_t> density;  // the optional density column
  std::string density_unit;
  std::array<std::size_t, kValueColumns.size()> value{};
  std::array<std::string, kValueColumns.size()> unit{};
  std::vector<LossColumns> more_losses;  // in the order of their numbers
  std::size_t width = 0;                 // fields in the header
};

namespace {

using Layout = CatalogueReader::Layout;

// The further loss figure and value a header key names: "loss_b2" is figure 2's peak
// induction. The numbers run from 2; the first figure's columns are the input values'.
std::optional<std::pair<std::size_t, std::size_t>> LossColumnOf(std::string_view key) {
  for (std::size_t v = 0; v < kLossValues.size(); ++v) {
    const std::string_view base = kLossValues[v].key;
    if (!key.starts_with(base) || key.size() == base.size()) continue;
    const std::string_view digits = key.substr(base.size());
    if (digits.size() > 3 || digits.front() == '0' ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    const std::size_t figure = std::stoul(std::string(digits));
    if (figure >= 2) return std::pair{figure, v};
  }
  return std::nullopt;
}

struct LayoutReading {
  std::optional<Layout> layout;
  std::string error;
};

LayoutReading ReadHeader(const CsvRecord& header) {
  Layout layout;
  layout.width = header.fields.size();
  std::array<std::optional<std::size_t>, kValueColumns.size()> found{};
  const auto line = "line " + std::to_string(header.line) + ": ";
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    std::string_view field = Trim(header.fields[i]);
    std::string_view unit;
    if (const std::size_t open = field.find('['); open != std::string_view::npos) {
      if (field.back() != ']') {
        return {std::nullopt, line + "the header \"" + std::string(field) +
                                  "\" opens a unit with [ but does not end with ]"};
      }
      unit = Trim(field.substr(open + 1, field.size() - open - 2));
      field = Trim(field.substr(0, open));
    }
    const std::string key = Lower(field);
    if (key == "name") {
      if (layout.name) return {std::nullopt, line + "the column name appears twice"};
      if (!unit.empty()) return {std::nullopt, line + "the column name takes no unit"};
      layout.name = i;
      continue;
    }
    if (key == kDensityKey) {
      if (layout.density) return {std::nullopt, line + "the column density appears twice"};
      if (!unit.empty() && FindUnit(text::Quantity::kDensity, unit) == nullptr) {
        return {std::nullopt, line + "unknown unit \"" + std::string(unit) +
                                  "\" for the column density (density: " +
                                  UnitList(text::Quantity::kDensity) + ")"};
      }
      layout.density = i;
      layout.density_unit = std::string(unit);
      continue;
    }
    if (const auto loss = LossColumnOf(key)) {
      const std::size_t figure = loss->first, v = loss->second;
      auto at = std::find_if(layout.more_losses.begin(), layout.more_losses.end(),
                             [figure](const LossColumns& l) { return l.figure == figure; });
      if (at == layout.more_losses.end()) {
        at = layout.more_losses.insert(
            std::upper_bound(layout.more_losses.begin(), layout.more_losses.end(), figure,
                             [](std::size_t f, const LossColumns& l) { return f < l.figure; }),
            LossColumns{.figure = figure});
      }
      const LossValue& value = kLossValues[v];
      if (at->at[v]) {
        return {std::nullopt, line + "the column " + key + " appears twice"};
      }
      if (!unit.empty() && FindUnit(value.quantity, unit) == nullptr) {
        return {std::nullopt, line + "unknown unit \"" + std::string(unit) + "\" for the column " +
                                  key + " (" + std::string(QuantityName(value.quantity)) + ": " +
                                  UnitList(value.quantity) + ")"};
      }
      at->at[v] = i;
      at->unit[v] = std::string(unit);
      continue;
    }
    for (std::size_t c = 0; c < kValueColumns.size(); ++c) {
      if (key != kValueColumns[c].key) continue;
      if (found[c]) {
        return {std::nullopt,
                line + "the column " + std::string(kValueColumns[c].key) + " appears twice"};
      }
      if (!unit.empty() && FindUnit(kValueColumns[c].quantity, unit) == nullptr) {
        return {std::nullopt, line + "unknown unit \"" + std::string(unit) + "\" for the column " +
                                  std::string(kValueColumns[c].key) + " (" +
                                  std::string(QuantityName(kValueColumns[c].quantity)) + ": " +
                                  UnitList(kValueColumns[c].quantity) + ")"};
      }
      found[c] = i;
      layout.unit[c] = std::string(unit);
    }
  }
  std::string missing;
  for (std::size_t c = 0; c < kValueColumns.size(); ++c) {
    if (found[c]) {
      layout.value[c] = *found[c];
    } else {
      missing += (missing.empty() ? "" : ", ") + std::string(kValueColumns[c].key);
    }
  }
  for (const LossColumns& l : layout.more_losses) {
    for (std::size_t v = 0; v < kLossValues.size(); ++v) {
      if (l.at[v]) continue;
      std::string all;
      for (const LossValue& value : kLossValues) {
        all += (all.empty() ? "" : ", ") + LossKey(value, l.figure);
      }
      missing += (missing.empty() ? "" : ", ") + LossKey(kLossValues[v], l.figure) +
                 " (a further loss figure needs all of " + all + ")";
    }
  }
  if (!missing.empty()) {
    std::string needed;
    for (const InputValue& v : kValueColumns) needed += std::string(v.key) + ", ";
    needed.resize(needed.size() - 2);
    return {std::nullopt, line + "the header has no column " + missing + " (it needs " + needed +
                              " and optionally name and density, in any order)"};
  }
  return {layout, ""};
}

BatchRow ReadRow(const CsvRecord& record, const Layout& layout, bool decimal_comma) {
  BatchRow row;
  row.row = record.line;
  const auto& fields = record.fields;
  if (layout.name && *layout.name < fields.size()) row.name = Trim(fields[*layout.name]);

  for (std::size_t i = layout.width; i < fields.size(); ++i) {
    if (!Trim(fields[i]).empty()) {
      row.error = "the row has " + std::to_string(fields.size()) + " fields, the header " +
                  std::to_string(layout.width);
      return row;
    }
  }
  MaterialInput input;
  input.name = row.name;
  // A value's text as ReadValue reads it: with a decimal comma the comma becomes the point and
  // a point only groups digits in threes; any other point refuses the value, with `why`.
  const auto value_text = [&](const std::string& given,
                              std::string& why) -> std::optional<std::string> {
    if (!decimal_comma) return given;
    return text::FromDecimalComma(given, why);
  };
  // The density first: it converts a loss given per mass. An empty cell means none.
  std::optional<Stored> density;
  if (layout.density && *layout.density < fields.size() && !Trim(fields[*layout.density]).empty()) {
    const std::string given(Trim(fields[*layout.density]));
    std::string why;
    const std::optional<std::string> text = value_text(given, why);
    if (!text) {
      row.error = std::string(kDensityKey) + ": " + why;
      return row;
    }
    const ValueReading value = ReadValue(*text, text::Quantity::kDensity, layout.density_unit);
    if (!value.value) {
      row.error = std::string(kDensityKey) + ": " + value.error;
      return row;
    }
    input.density = GivenValue{*value.value,
                               value.default_unit_used ? given + " " + layout.density_unit : given};
    density = *value.value;
  }
  for (std::size_t c = 0; c < kValueColumns.size(); ++c) {
    const InputValue& column = kValueColumns[c];
    const std::size_t at = layout.value[c];
    if (at >= fields.size()) {
      row.error = std::string(column.key) + ": the field is missing (the row has " +
                  std::to_string(fields.size()) + " fields, the header " +
                  std::to_string(layout.width) + ")";
      return row;
    }
    const std::string given(Trim(fields[at]));
    std::string why;
    const std::optional<std::string> text = value_text(given, why);
    if (!text) {
      row.error = std::string(column.key) + ": " + why;
      return row;
    }
    const ValueReading value = ReadValue(*text, column.quantity, layout.unit[c], density);
    if (!value.value) {
      row.error =
          std::string(column.key) + ": " + value.error +
          (value.error.find("loss per mass") != std::string::npos ? " (a density column)" : "");
      return row;
    }
    input.*column.member = {*value.value,
                            value.default_unit_used ? given + " " + layout.unit[c] : given};
  }
  // A further loss figure whose three cells are empty is not there: the row has fewer figures.
  for (const LossColumns& l : layout.more_losses) {
    std::array<std::string, kLossValues.size()> given;
    std::size_t empty = 0;
    for (std::size_t v = 0; v < kLossValues.size(); ++v) {
      if (*l.at[v] < fields.size()) given[v] = Trim(fields[*l.at[v]]);
      empty += given[v].empty();
    }
    if (empty == kLossValues.size()) continue;
    LossInput figure;
    for (std::size_t v = 0; v < kLossValues.size(); ++v) {
      const LossValue& value = kLossValues[v];
      const std::string key = LossKey(value, l.figure);
      if (given[v].empty()) {
        row.error = key +
                    ": the field is empty (a loss figure needs its loss, peak induction and "
                    "frequency, or none of them)";
        return row;
      }
      std::string why;
      const std::optional<std::string> text = value_text(given[v], why);
      if (!text) {
        row.error = key + ": " + why;
        return row;
      }
      const ValueReading reading = ReadValue(*text, value.quantity, l.unit[v], density);
      if (!reading.value) {
        row.error =
            key + ": " + reading.error +
            (reading.error.find("loss per mass") != std::string::npos ? " (a density column)" : "");
        return row;
      }
      figure.*value.member = {*reading.value,
                              reading.default_unit_used ? given[v] + " " + l.unit[v] : given[v]};
    }
    input.more_losses.push_back(std::move(figure));
  }
  if (const std::optional<std::string> reason = ImpossibleValue(input, Naming::kColumn)) {
    row.error = *reason;
    return row;
  }
  if (const CurveCheck check = CheckCurve(input); check != CurveCheck::kInOrder) {
    row.error = CurveCheckText(check, input);
    return row;
  }
  row.input = std::move(input);
  return row;
}

}  // namespace

CatalogueReader::CatalogueReader(text::CsvReader::Source source) : csv_(std::move(source)) {
  const std::optional<CsvRecord> header = csv_.Next();
  if (!header) {
    error_ = "no header row: the file is empty";
    return;
  }
  if (!header->error.empty()) {
    error_ = "line " + std::to_string(header->line) + ": " + header->error;
    return;
  }
  LayoutReading reading = ReadHeader(*header);
  if (!reading.layout) {
    error_ = std::move(reading.error);
    return;
  }
  layout_ = std::make_shared<const Layout>(std::move(*reading.layout));
}

std::optional<BatchRow> CatalogueReader::Next() {
  if (!layout_) return std::nullopt;
  const std::optional<CsvRecord> record = csv_.Next();
  if (!record) return std::nullopt;
  if (record->ends_text) {
    error_ = "line " + std::to_string(record->line) + ": " + record->error;
    layout_.reset();
    return std::nullopt;
  }
  if (!record->error.empty()) {
    BatchRow row;
    row.row = record->line;
    if (layout_->name && *layout_->name < record->fields.size()) {
      row.name = Trim(record->fields[*layout_->name]);
    }
    row.error = record->error;
    return row;
  }
  return ReadRow(*record, *layout_, csv_.separator() == ';');
}

BatchReading ReadBatch(std::string_view text) {
  CatalogueReader reader(corefit::text::CsvReader::FromText(text));
  std::vector<BatchRow> rows;
  while (std::optional<BatchRow> row = reader.Next()) rows.push_back(std::move(*row));
  if (!reader.error().empty()) return {std::nullopt, reader.error()};
  return {std::move(rows), ""};
}

}  // namespace corefit
