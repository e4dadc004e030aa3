// Any bytes as a catalogue file: the CSV reader never crashes, numbers its records by
// non-decreasing lines from 1, and the fields it gives, written back with every field quoted,
// read back as the same records.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/require.h"
#include "text/csv.h"

namespace {

using corefit::text::CsvReading;
using corefit::text::ReadCsv;

using corefit::fuzz::Require;

std::string Quoted(const std::string& field) {
  std::string quoted(1, '"');
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const CsvReading reading = ReadCsv(text);
  if (!reading.table) {
    Require(reading.error.line >= 1, "an error without a line", size);
    Require(!reading.error.message.empty(), "an error without a message", size);
    return 0;
  }
  const auto& records = reading.table->records;
  std::size_t line = 1;
  for (const auto& record : records) {
    Require(record.line >= line, "records out of line order", size);
    line = record.line;
    Require(!record.fields.empty(), "a record without fields", size);
    Require(!(record.fields.size() == 1 && record.fields[0].empty()), "a blank record", size);
  }
  const char separator = reading.table->separator;
  Require(separator == ',' || separator == ';' || separator == '\t', "an unknown separator", size);
  // With one field in the first record a ';' or tab file would be written without its separator
  // to find.
  if (separator != ',' && !records.empty() && records.front().fields.size() == 1) return 0;

  std::string written;
  for (const auto& record : records) {
    for (std::size_t i = 0; i < record.fields.size(); ++i) {
      if (i > 0) written += separator;
      written += Quoted(record.fields[i]);
    }
    written += "\r\n";
  }
  const CsvReading again = ReadCsv(written);
  Require(again.table.has_value(), "the written records do not read", size);
  Require(again.table->separator == separator || records.empty(), "another separator", size);
  Require(again.table->records.size() == records.size(), "another number of records", size);
  for (std::size_t i = 0; i < records.size(); ++i) {
    Require(again.table->records[i].fields == records[i].fields, "other fields", size);
  }
  return 0;
}
