/*
 * Reads a CSV catalogue of materials one row at a time. The CatalogueReader's constructor turns
 * the header into a Layout, the place and unit of each known column, and Next passes each later
 * record through ReadRow, which collects the cells' texts, has ReadMaterial make the input and
 * adds the row's curve file. A fault in one row is returned with that row and reading goes on,
 * while a fault of the header, or one that ends the text, sets the reader's error and leaves it
 * without a layout, which stops Next. Layout and texts share the indices of kMaterialValues and
 * kLossValues.
 */
#include "app/batch.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "app/curve_input.h"
#include "error/error.h"
#include "fit/reading.h"
#include "text/csv.h"
#include "text/escape.h"
#include "text/units.h"

namespace corefit {
namespace {

using text::CsvRecord;
using text::FindUnit;
using text::QuantityName;
using text::UnitList;

// Takes off blanks and tabs only; the result is a view into the given text.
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

// Where a column stands and the unit its header gives.
struct Column {
  // Unset when the header has no such column, which is how ReadHeader finds gaps and repeats.
  std::optional<std::size_t> at;
  std::string unit;
};

// Where the columns of one further loss figure stand (loss_p2, loss_b2, loss_f2, ...).
struct LossColumns {
  std::size_t figure = 0;  // 2 for the second loss figure
  // Indexed as kLossValues.
  std::array<Column, kLossValues.size()> column{};
};

}  // namespace

// Where each column stands in a row: the name, each value of the table of values by its key, and
// each further loss figure's.
struct CatalogueReader::Layout {
  std::optional<std::size_t> name;
  std::optional<std::size_t> curve;  // the row's curve file
  // Indexed as kMaterialValues.
  std::array<Column, kMaterialValues.size()> value{};
  std::vector<LossColumns> more_losses;  // in the order of their numbers
  // A row may have fewer fields than this; fields beyond it must be blank.
  std::size_t width = 0;                 // fields in the header
};

namespace {

using Layout = CatalogueReader::Layout;

// The numbers of the further loss figures: 2 (loss_p2) to kLastLossFigure.
constexpr std::size_t kLastLossFigure = 999;

// The further loss figure and value a header key names: "loss_b2" is figure 2's peak
// induction. The numbers run from 2; the first figure's columns are the input values'.
struct LossColumn {
  // `value` is an index into kLossValues.
  std::size_t figure = 0, value = 0;
  std::string fault;  // why a key that looks like a loss column is none, else empty
};
// `key` is the header's name in lower case, `shown` as the header gives it.
std::optional<LossColumn> LossColumnOf(std::string_view key, std::string_view shown) {
  // Three answers are possible: a figure and value, a fault, or nothing when the key is no matter
  // of further loss figures. A key equal to a base, such as "loss_p", is passed over here, which
  // also keeps `digits` from being empty.
  for (std::size_t v = 0; v < kLossValues.size(); ++v) {
    const std::string_view base = kLossValues[v].key;
    if (!key.starts_with(base) || key.size() == base.size()) continue;
    const std::string_view digits = key.substr(base.size());
    // "loss_p12" gives figure 12. "loss_p02", "loss_p1000" and "loss_p1" are not taken and reach
    // the fault below. Three digits at most also keep std::stoul from overflowing.
    if (digits.size() <= 3 && digits.front() != '0' &&
        digits.find_first_not_of("0123456789") == std::string_view::npos) {
      const std::size_t figure = std::stoul(std::string(digits));
      if (figure >= 2) return LossColumn{figure, v, ""};
    }
  }
  // Any other column that starts as the loss columns do would be ignored while its figure is
  // meant to be fitted: it is named instead.
  if (!key.starts_with("loss_")) return std::nullopt;
  // The first figure's own columns start with "loss_" too, but are known from the table of values,
  // so they are no fault.
  for (const MaterialValue& value : kMaterialValues) {
    if (key == Lower(value.key)) return std::nullopt;
  }
  const auto keys = [](std::size_t figure) {
    std::string all;
    for (const LossValue& value : kLossValues) {
      all += (all.empty() ? "" : ", ") +
             (figure == 1 ? std::string(value.key) : LossKey(value, figure));
    }
    return all;
  };
  return LossColumn{0, 0,
                    "the column " + text::ShownValue(shown) +
                        " is no loss column corefit reads: the first loss figure's columns are " +
                        keys(1) + ", a further figure's " + keys(2) + " up to " +
                        keys(kLastLossFigure) +
                        " (numbered without a leading zero); rename the column or remove it"};
}

struct LayoutReading {
  std::optional<Layout> layout;
  std::string error;
};

// Puts the column `key` at `i` into `column`; the header's fault, or empty.
std::string Place(Column& column, std::size_t i, std::string_view key, std::string_view unit,
                  text::Quantity quantity) {
  // On a fault `column` stays as it was. A header without a unit passes, since the unit test is
  // for a unit that is given.
  if (column.at) return "the column " + std::string(key) + " appears twice";
  if (!unit.empty() && FindUnit(quantity, unit) == nullptr) {
    return "unknown unit \"" + std::string(unit) + "\" for the column " + std::string(key) + " (" +
           std::string(QuantityName(quantity)) + ": " + UnitList(quantity) + ")";
  }
  column = {i, std::string(unit)};
  return "";
}

LayoutReading ReadHeader(const CsvRecord& header) {
  Layout layout;
  layout.width = header.fields.size();
  const auto line = "line " + std::to_string(header.line) + ": ";
  for (std::size_t i = 0; i < header.fields.size(); ++i) {
    std::string_view field = Trim(header.fields[i]);
    std::string_view unit;
    if (const std::size_t open = field.find('['); open != std::string_view::npos) {
      // The field is trimmed, so blanks after the ] do no harm. A field that passes has both
      // brackets, which keeps the length taken below from going under zero.
      if (field.back() != ']') {
        return {std::nullopt, line + "the header \"" + std::string(field) +
                                  "\" opens a unit with [ but does not end with ]"};
      }
      // In "loss_p [kW/m3]" the bracket is at 7 of 14 characters, so 5 are taken from position 8:
      // "kW/m3". The unit is cut out first because the next line shortens `field` to the name.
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
    if (key == "curve") {
      if (layout.curve) return {std::nullopt, line + "the column curve appears twice"};
      if (!unit.empty()) {
        return {std::nullopt,
                line + "the column curve takes no unit (the file's header gives them)"};
      }
      layout.curve = i;
      continue;
    }
    std::string fault;
    if (const auto loss = LossColumnOf(key, field)) {
      if (!loss->fault.empty()) return {std::nullopt, line + loss->fault};
      const std::size_t figure = loss->figure, v = loss->value;
      // The figure's entry is found or inserted at its sorted place, so the order of the numbers
      // holds even if loss_p3 stands before loss_p2. The insertion may move the entries, so `at`
      // is taken anew from its result.
      auto at = std::find_if(layout.more_losses.begin(), layout.more_losses.end(),
                             [figure](const LossColumns& l) { return l.figure == figure; });
      if (at == layout.more_losses.end()) {
        at = layout.more_losses.insert(
            std::upper_bound(layout.more_losses.begin(), layout.more_losses.end(), figure,
                             [](std::size_t f, const LossColumns& l) { return f < l.figure; }),
            LossColumns{.figure = figure});
      }
      fault = Place(at->column[v], i, key, unit, kLossValues[v].quantity);
    }
    // A key that matches nothing leaves `fault` empty, and its column is ignored.
    for (std::size_t c = 0; c < kMaterialValues.size(); ++c) {
      const MaterialValue& value = kMaterialValues[c];
      if (key == Lower(value.key))
        fault = Place(layout.value[c], i, value.key, unit, value.quantity);
    }
    if (!fault.empty()) return {std::nullopt, line + fault};
  }
  // All gaps are gathered before the header is refused, so that one message tells them together.
  std::string missing;
  const auto add = [&missing](const std::string& what) {
    missing += (missing.empty() ? "" : ", ") + what;
  };
  std::string needed, optional = "name";
  for (std::size_t c = 0; c < kMaterialValues.size(); ++c) {
    const MaterialValue& value = kMaterialValues[c];
    if (value.need == Need::kRequired) {
      needed += (needed.empty() ? "" : ", ") + std::string(value.key);
      if (!layout.value[c].at) add(std::string(value.key));
      continue;
    }
    optional += ", " + std::string(value.key);
    if (value.need != Need::kTogether || layout.value[c].at) continue;
    // A group's columns come all together or not at all.
    std::string group;
    bool any = false;
    // Columns belong to one group when they share the same option. If one of them is there, each
    // absent one is added to the message along with the whole group; if none is, the group is
    // simply not given.
    for (std::size_t g = 0; g < kMaterialValues.size(); ++g) {
      if (kMaterialValues[g].option != value.option) continue;
      group += (group.empty() ? "" : ", ") + std::string(kMaterialValues[g].key);
      any = any || layout.value[g].at.has_value();
    }
    if (any)
      add(std::string(value.key) + " (the " + std::string(value.group) + " needs all of " + group +
          ")");
  }
  // A figure is listed once one of its columns is seen, so all its others must be there too.
  // ReadRow relies on this when it reads their places without a test.
  for (const LossColumns& l : layout.more_losses) {
    for (std::size_t v = 0; v < kLossValues.size(); ++v) {
      if (l.column[v].at) continue;
      std::string all;
      for (const LossValue& value : kLossValues) {
        all += (all.empty() ? "" : ", ") + LossKey(value, l.figure);
      }
      add(LossKey(kLossValues[v], l.figure) + " (a further loss figure needs all of " + all + ")");
    }
  }
  if (!missing.empty()) {
    // Turns the last comma of the list into "and"; with "name" alone there is none to replace.
    if (const std::size_t last = optional.rfind(", "); last != std::string::npos) {
      optional.replace(last, 2, " and ");
    }
    return {std::nullopt, line + "the header has no column " + missing + " (it needs " + needed +
                              " and optionally " + optional + ", in any order)"};
  }
  return {layout, ""};
}

BatchRow ReadRow(const CsvRecord& record, const Layout& layout, bool decimal_comma,
                 const MaterialInput* defaults, const std::string& curve_folder) {
  BatchRow row;
  row.row = record.line;
  const auto& fields = record.fields;
  // The name is set first, so that a row refused further down still carries it.
  if (layout.name && *layout.name < fields.size()) row.name = Trim(fields[*layout.name]);

  // Blank extra fields, as trailing separators leave them, are let through; the first one that
  // holds something refuses the row.
  for (std::size_t i = layout.width; i < fields.size(); ++i) {
    if (!Trim(fields[i]).empty()) {
      row.error = "the row has " + std::to_string(fields.size()) + " fields, the header " +
                  std::to_string(layout.width);
      return row;
    }
  }
  // The texts of the row's values: a required value's field as it is (empty too: the reader
  // says so), an optional one's only when it holds something.
  MaterialTexts texts;
  texts.name = row.name;
  for (std::size_t c = 0; c < kMaterialValues.size(); ++c) {
    const Column& column = layout.value[c];
    // In a short row the value stays unset, and the note passed to ReadMaterial gives both counts
    // of fields.
    if (!column.at || *column.at >= fields.size()) continue;
    const std::string_view given = Trim(fields[*column.at]);
    // An empty optional cell counts as not given, which leaves room for the value from `defaults`.
    if (given.empty() && kMaterialValues[c].need != Need::kRequired) continue;
    texts.values[c] = ValueText{std::string(given), column.unit};
  }
  // A further loss figure whose three cells are empty is not there: the row has fewer figures.
  for (const LossColumns& l : layout.more_losses) {
    std::array<std::optional<ValueText>, kLossValues.size()> figure;
    bool any = false;
    for (std::size_t v = 0; v < kLossValues.size(); ++v) {
      const Column& column = l.column[v];
      // `at` is set for every column here, since ReadHeader refuses a header with part of a
      // figure.
      if (*column.at >= fields.size()) continue;
      const std::string_view given = Trim(fields[*column.at]);
      if (given.empty()) continue;
      figure[v] = ValueText{std::string(given), column.unit};
      any = true;
    }
    // A figure with some cells filled is passed on with its gaps, not dropped.
    if (!any) continue;
    // The two lists run in step. The number is kept because a skipped figure shifts the places:
    // with figure 2 empty, figure 3 comes first in the list but is still called 3.
    texts.more_losses.push_back(std::move(figure));
    texts.figures.push_back(l.figure);
  }
  MaterialReading reading =
      ReadMaterial(texts,
                   {.naming = Naming::kColumn,
                    .decimal_comma = decimal_comma,
                    .missing_note = "(the row has " + std::to_string(fields.size()) +
                                    " fields, the header " + std::to_string(layout.width) + ")",
                    .partial = false},
                   defaults);
  if (!reading.input) {
    row.error = std::move(reading.error.message);
    row.fault = reading.error.fault;
    return row;
  }
  row.input = std::move(*reading.input);
  // The curve file is opened only once the row's values have been read, as its curve is added to
  // that input.
  if (layout.curve && *layout.curve < fields.size() && !Trim(fields[*layout.curve]).empty()) {
    const std::filesystem::path file(std::string(Trim(fields[*layout.curve])));
    // An absolute path, or any path when there is no folder, is used as given; others are taken
    // from the folder.
    const std::string path =
        file.is_absolute() || curve_folder.empty() ? file.string() : (curve_folder / file).string();
    try {
      AddCurveFile(path, *row.input, "");
    } catch (const Error& e) {
      // The input is dropped because FitRows goes by it alone: a row with both would be fitted and
      // its error lost. Exceptions other than Error pass through to the caller.
      row.input.reset();
      row.error = std::string("curve: ") + e.what();
      row.fault = ReadingFault::kUnreadable;
    }
  }
  return row;
}

}  // namespace

CatalogueReader::CatalogueReader(text::CsvReader::Source source,
                                 std::optional<MaterialInput> defaults, std::string curve_folder)
    : csv_(std::move(source)),
      defaults_(std::move(defaults)),
      curve_folder_(std::move(curve_folder)) {
  // Each early return below leaves layout_ empty, which makes Next return nothing from the first
  // call on.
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
  // The header only declares Layout; a shared_ptr can still destroy it there, as it keeps the
  // deleter made here, where the type is complete.
  layout_ = std::make_shared<const Layout>(std::move(*reading.layout));
}

std::optional<BatchRow> CatalogueReader::Next() {
  if (!layout_) return std::nullopt;
  const std::optional<CsvRecord> record = csv_.Next();
  if (!record) return std::nullopt;
  // Nothing can be read after such a fault, so it becomes the reader's error and not a row's.
  // Dropping the layout makes later calls return at once.
  if (record->ends_text) {
    error_ = "line " + std::to_string(record->line) + ": " + record->error;
    layout_.reset();
    return std::nullopt;
  }
  // This fault concerns one record, so the row is handed out with its reason, and with its name if
  // that field was reached, and the next call goes on behind it.
  if (!record->error.empty()) {
    BatchRow row;
    row.row = record->line;
    if (layout_->name && *layout_->name < record->fields.size()) {
      row.name = Trim(record->fields[*layout_->name]);
    }
    row.error = record->error;
    return row;
  }
  // The separator decides how numbers are read: with ';' between the fields, the comma is the
  // decimal sign.
  return ReadRow(*record, *layout_, csv_.separator() == ';', defaults_ ? &*defaults_ : nullptr,
                 curve_folder_);
}

BatchReading ReadBatch(std::string_view text) {
  CatalogueReader reader(corefit::text::CsvReader::FromText(text));
  std::vector<BatchRow> rows;
  while (std::optional<BatchRow> row = reader.Next()) rows.push_back(std::move(*row));
  // All or nothing: a fault that ends the text also discards the rows read before it, while rows
  // with errors of their own stay in the result.
  if (!reader.error().empty()) return {std::nullopt, reader.error()};
  return {std::move(rows), ""};
}

}  // namespace corefit
