/*
 * Reads CSV text into the points of a B-H curve. The header row decides which column holds each
 * quantity and in which unit; the later records are then converted with those units and checked.
 * The first problem stops the reading and sets the error. Points read before it stay in the
 * result, so a caller must look at the error before using them.
 */
#include "fit/curve_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>

#include "text/csv.h"
#include "text/units.h"

namespace corefit {
namespace {

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values other than EOF, hence the unsigned char. The length
  // stays the same, on which Split relies.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The names a column of each quantity goes by, in lower case. To accept another name, add it
// to its list.
struct ColumnNames {
  text::Quantity quantity;
  std::string_view example;  // for the messages
  // Sized for the longest list. A shorter list would be filled up with empty names, and a blank
  // header cell would match those.
  std::array<std::string_view, 5> names;
};
// The order is fixed: ReadCurveCsv takes index 0 as the field and index 1 as the induction.
constexpr std::array<ColumnNames, 2> kColumns = {{
    {text::Quantity::kField,
     "H (A/m)",
     {"h", "field", "magnetic field", "field strength", "h-field"}},
    {text::Quantity::kInduction,
     "B (T)",
     {"b", "induction", "flux density", "b-field", "magnetic induction"}},
}};

// A header cell split into its name and its unit: "H (A/m)", "H [A/m]", "H / A/m", "H / (A/m)",
// "H in A/m". No unit: an empty unit.
struct HeaderCell {
  std::string name;  // lower case
  // Case kept, unlike the name's: FindUnit gets it as written.
  std::string unit;
};

// Tries a closing bracket first, then " / ", then " in "; a cell with none of them is all name. "H
// / (A/m)" ends in a bracket, so it takes the first way and loses its slash there.
HeaderCell Split(std::string_view cell) {
  cell = Trim(cell);
  const auto unwrap = [](std::string_view u) {
    u = Trim(u);
    if (u.size() >= 2 &&
        ((u.front() == '(' && u.back() == ')') || (u.front() == '[' && u.back() == ']'))) {
      u = Trim(u.substr(1, u.size() - 2));
    }
    return std::string(u);
  };
  if (!cell.empty() && (cell.back() == ')' || cell.back() == ']')) {
    const char open = cell.back() == ')' ? '(' : '[';
    // The last opening bracket counts, so "B (peak) (T)" splits into "b (peak)" and "T".
    const std::size_t at = cell.rfind(open);
    if (at != std::string_view::npos) {
      std::string_view name = Trim(cell.substr(0, at));
      if (!name.empty() && name.back() == '/') name = Trim(name.substr(0, name.size() - 1));
      return {Lower(name), unwrap(cell.substr(at))};
    }
  }
  // The spaces tell the separator from a slash within a unit: "H / A/m" gives "A/m", while "H/A/m"
  // stays one name and matches no column.
  if (const std::size_t at = cell.find(" / "); at != std::string_view::npos) {
    return {Lower(Trim(cell.substr(0, at))), unwrap(cell.substr(at + 3))};
  }
  // Searched in the lowered copy so that "H IN A/m" works too; the position holds for the cell
  // itself because Lower keeps the length.
  if (const std::size_t at = Lower(cell).find(" in "); at != std::string_view::npos) {
    return {Lower(Trim(cell.substr(0, at))), unwrap(cell.substr(at + 4))};
  }
  return {Lower(cell), ""};
}

std::string At(std::string_view name, std::size_t line) {
  return "the curve file '" + std::string(name) + "', line " + std::to_string(line) + ": ";
}

}  // namespace

CurveReading ReadCurveCsv(std::string_view text, std::string_view name) {
  CurveReading reading;
  const text::CsvReading csv = text::ReadCsv(text);
  if (!csv.table) {
    reading.error = At(name, csv.error.line) + csv.error.message;
    return reading;
  }
  const std::vector<text::CsvRecord>& records = csv.table->records;
  const std::string columns_hint = "give a header such as \"H (A/m),B (T)\"";
  if (records.empty()) {
    reading.error = "the curve file '" + std::string(name) + "' is empty: " + columns_hint +
                    " and one point per line";
    return reading;
  }
  // The header: which column holds each quantity, and its unit.
  const text::CsvRecord& header = records.front();
  std::array<std::optional<std::size_t>, 2> column;
  std::array<std::string, 2> unit;
  for (std::size_t c = 0; c < header.fields.size(); ++c) {
    const HeaderCell cell = Split(header.fields[c]);
    for (std::size_t q = 0; q < kColumns.size(); ++q) {
      // A cell that names neither quantity is passed over, so a file may have further columns,
      // with or without units.
      if (std::ranges::find(kColumns[q].names, cell.name) == kColumns[q].names.end()) continue;
      const std::string_view what = text::QuantityName(kColumns[q].quantity);
      // Indices count from 0 and the messages from 1: columns 0 and 2 are reported as 1 and 3.
      if (column[q]) {
        reading.error = At(name, header.line) + "two " + std::string(what) + " columns (" +
                        std::to_string(*column[q] + 1) + " and " + std::to_string(c + 1) +
                        "): keep one";
        return reading;
      }
      if (cell.unit.empty()) {
        reading.error = At(name, header.line) + "the " + std::string(what) + " column \"" +
                        std::string(Trim(header.fields[c])) +
                        "\" names no unit: write it with its unit, as \"" +
                        std::string(kColumns[q].example) + "\"";
        return reading;
      }
      // Checked here so that an unknown unit is reported once, at the header, before a value is
      // read.
      if (!text::FindUnit(kColumns[q].quantity, cell.unit)) {
        reading.error = At(name, header.line) + "unknown " + std::string(what) + " unit \"" +
                        cell.unit + "\"; use one of " + text::UnitList(kColumns[q].quantity);
        return reading;
      }
      column[q] = c;
      unit[q] = cell.unit;
    }
  }
  for (std::size_t q = 0; q < kColumns.size(); ++q) {
    if (!column[q]) {
      reading.error = At(name, header.line) + "the header has no " +
                      std::string(text::QuantityName(kColumns[q].quantity)) +
                      " column: " + columns_hint;
      return reading;
    }
  }
  // With semicolons between the fields the comma is free to be the decimal sign, as in "0,35";
  // cells then go through FromDecimalComma before ReadValue.
  const bool decimal_comma = csv.table->separator == ';';
  for (std::size_t r = 1; r < records.size(); ++r) {
    const text::CsvRecord& record = records[r];
    std::array<Stored, 2> value{};
    for (std::size_t q = 0; q < kColumns.size(); ++q) {
      const std::string_view what = text::QuantityName(kColumns[q].quantity);
      // Guards against a record shorter than the header, so the size is tested before the field is
      // touched. Both columns are known to be set by now.
      if (*column[q] >= record.fields.size() || Trim(record.fields[*column[q]]).empty()) {
        reading.error = At(name, record.line) + "no " + std::string(what) + " (column " +
                        std::to_string(*column[q] + 1) + ")";
        return reading;
      }
      std::string cell(Trim(record.fields[*column[q]]));
      if (decimal_comma) {
        std::string why;
        const std::optional<std::string> point = text::FromDecimalComma(cell, why);
        if (!point) {
          reading.error = At(name, record.line) + std::string(what) + ": " + why;
          return reading;
        }
        cell = *point;
      }
      const text::ValueReading v = text::ReadValue(cell, kColumns[q].quantity, unit[q]);
      if (!v.value) {
        reading.error = At(name, record.line) + std::string(what) + ": " + v.error;
        return reading;
      }
      value[q] = *v.value;
    }
    const CurvePoint p{.B = value[1], .H = value[0]};
    // Negated so that a NaN fails as well. The message quotes the cells as the file has them,
    // before any conversion.
    if (!(p.H > 0 && p.B > 0)) {
      reading.error = At(name, record.line) + "the point " +
                      std::string(Trim(record.fields[*column[1]])) + " at " +
                      std::string(Trim(record.fields[*column[0]])) +
                      ": a curve point needs a field and an induction above 0 (leave out the "
                      "origin: the model's curve passes through it)";
      return reading;
    }
    // Kept in the file's order, neither sorted nor cleared of duplicates.
    reading.points.push_back(p);
  }
  // Reached when no record failed, so an empty list means that nothing followed the header.
  if (reading.points.empty()) {
    reading.error = "the curve file '" + std::string(name) + "' has a header but no point";
  }
  return reading;
}

}  // namespace corefit
