#include "text/csv.h"

namespace corefit::text {
namespace {

// The separator of the first record: ';' when it holds one outside quotes, else a tab when it
// holds one and no comma (a table copied from a spreadsheet), else ','.
char DetectSeparator(std::string_view text) {
  bool quoted = false, tab = false, comma = false;
  for (const char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '\n' || c == '\r')) {
      break;
    } else if (!quoted && c == ';') {
      return ';';
    } else if (!quoted) {
      tab = tab || c == '\t';
      comma = comma || c == ',';
    }
  }
  return tab && !comma ? '\t' : ',';
}

bool IsBlankRecord(const CsvRecord& record) {
  return record.fields.size() == 1 && record.fields[0].empty();
}

}  // namespace

CsvReading ReadCsv(std::string_view text) {
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());

  CsvTable table;
  table.separator = DetectSeparator(text);
  const char separator = table.separator;

  std::size_t line = 1;
  CsvRecord record{line, {}};
  std::string field;
  // A field that was opened by a quote, and one whose closing quote has been read.
  bool in_quotes = false;
  bool closed_quote = false;
  // Whether the current record has any character yet, so that an empty last line adds none.
  bool record_started = false;

  const auto end_field = [&] {
    record.fields.push_back(std::move(field));
    field.clear();
    closed_quote = false;
  };
  const auto end_record = [&] {
    end_field();
    if (!IsBlankRecord(record)) table.records.push_back(std::move(record));
    record = CsvRecord{line, {}};
    record_started = false;
  };

  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          in_quotes = false;
          closed_quote = true;
        }
      } else {
        // A line end inside quotes belongs to the field; CR LF counts as one line.
        if (c == '\n' || (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) ++line;
        field += c;
      }
      continue;
    }
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      ++line;
      end_record();
      record.line = line;
      continue;
    }
    record_started = true;
    if (c == separator) {
      end_field();
    } else if (c == '"') {
      if (field.find_first_not_of(" \t") != std::string::npos || closed_quote) {
        return {std::nullopt, {line, "a quote inside a field that does not start with one"}};
      }
      field.clear();  // blanks before the opening quote
      in_quotes = true;
    } else if (closed_quote && (c == ' ' || c == '\t')) {
      // blanks after the closing quote are dropped
    } else if (closed_quote) {
      return {std::nullopt, {line, "text after the closing quote of a field"}};
    } else {
      field += c;
    }
  }
  if (in_quotes) return {std::nullopt, {record.line, "a quoted field is not closed"}};
  if (record_started || !record.fields.empty()) end_record();
  return {std::move(table), {}};
}

}  // namespace corefit::text
