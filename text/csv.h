// A small reader of comma-separated values with the usual quoting: fields may be enclosed in
// double quotes, which then hold separators, line ends and doubled quotes ("").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corefit::text {

struct CsvRecord {
  std::size_t line = 0;  // the line of the text on which the record starts, from 1
  std::vector<std::string> fields;
};

struct CsvTable {
  char separator = ',';
  std::vector<CsvRecord> records;  // blank lines are not records
};

struct CsvError {
  std::size_t line = 0;
  std::string message;
};

struct CsvReading {
  std::optional<CsvTable> table;  // set when the text reads
  CsvError error;                 // else where and why not
};

// Reads `text`. Records end at LF, CR LF or CR (outside quotes); a UTF-8 byte order mark at the
// start is skipped. The separator is ';' when the first record has a ';' outside quotes, a tab
// when it has a tab and no comma outside quotes (a table pasted from a spreadsheet), ','
// otherwise. Blanks around a quoted field are dropped, those of an unquoted one kept. A quote
// inside an unquoted field, text between a closing quote and the next separator, and a quoted
// field still open at the end are errors.
CsvReading ReadCsv(std::string_view text);

}  // namespace corefit::text
