// Any bytes as a catalogue read as a stream: the first byte chooses how many bytes the source
// gives at a time (1 to 64, or all the rest), the others are the text. The records, their lines
// and their faults are the same however the text is cut, no record is longer than the bounds,
// and only a fault that ends the text is the last record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/require.h"
#include "text/csv.h"

namespace {

using corefit::fuzz::Require;
using corefit::text::CsvReader;
using corefit::text::CsvRecord;

std::vector<CsvRecord> ReadInPieces(std::string_view text, std::size_t step, char& separator) {
  CsvReader reader([text, step](char* buffer, std::size_t size) mutable {
    const std::size_t n = std::min({size, step, text.size()});
    std::copy_n(text.data(), n, buffer);
    text.remove_prefix(n);
    return n;
  });
  std::vector<CsvRecord> records;
  while (std::optional<CsvRecord> record = reader.Next()) records.push_back(std::move(*record));
  separator = reader.separator();
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 65 == 0 ? size : data[0] % 65;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  char whole_separator = 0, separator = 0;
  const std::vector<CsvRecord> whole = ReadInPieces(text, text.size() + 1, whole_separator);
  const std::vector<CsvRecord> pieces = ReadInPieces(text, step, separator);
  Require(separator == whole_separator, "another separator in pieces", size);
  Require(pieces.size() == whole.size(), "another number of records in pieces", size);
  std::size_t line = 1;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const CsvRecord& r = pieces[i];
    Require(r.line == whole[i].line, "another line in pieces", size);
    Require(r.fields == whole[i].fields, "other fields in pieces", size);
    Require(r.error == whole[i].error, "another fault in pieces", size);
    Require(r.line >= line, "records out of line order", size);
    line = r.line;
    Require(r.fields.size() <= CsvReader::kMaxFields, "more fields than the bound", size);
    std::size_t bytes = 0;
    for (const std::string& f : r.fields) bytes += f.size();
    Require(bytes <= CsvReader::kMaxRecordBytes, "a record beyond the bound", size);
    Require(!r.ends_text || i + 1 == pieces.size(), "records after a fault that ends the text",
            size);
    Require(!r.ends_text || !r.error.empty(), "the text ends without a fault", size);
    if (r.error.empty()) {
      Require(!(r.fields.size() == 1 && r.fields[0].empty()), "a blank record", size);
      for (const std::string& f : r.fields) {
        Require(f.find('\0') == std::string::npos, "a NUL byte in a field", size);
      }
    }
  }
  return 0;
}
