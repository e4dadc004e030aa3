// A small reader of comma-separated values with the usual quoting: fields may be enclosed in
// double quotes, which then hold separators, line ends and doubled quotes ("").
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corefit::text {

struct CsvRecord {
  std::size_t line = 0;  // the line of the text on which the record starts, from 1
  std::vector<std::string> fields;
  // Why the record cannot be read ("a NUL byte"), empty when it can; its fields are then what
  // was read up to the fault.
  std::string error;
  // Whether the fault ends the text: nothing after it can be trusted to be read as written (a
  // stray quote, an open quote, a NUL byte, another encoding), so the reader gives no more
  // records. Otherwise (a record beyond the bounds) the reader goes on after the record.
  bool ends_text = false;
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

// Reads records one at a time from a source of bytes, so that a text of any length is read in
// the memory of one record. Records end at LF, CR LF or CR (outside quotes); a UTF-8 byte order
// mark at the start is skipped. The separator is ';' when the first record has a ';' outside
// quotes, a tab when it has a tab and no comma outside quotes (a table pasted from a
// spreadsheet), ',' otherwise. Blanks around a quoted field are dropped, those of an unquoted one
// kept.
//
// A record fails (CsvRecord::error) and ends the text on a quote inside an unquoted field, text
// between a closing quote and the next separator, a quoted field still open at the end, or a NUL
// byte; it fails alone, the rest of it skipped, with more than kMaxRecordBytes bytes or more than
// kMaxFields fields. A text that starts with the byte order mark of UTF-16 or UTF-32 is one
// failing record, naming the encoding. A failing record is given as soon as its fault is found,
// before the rest of it is read.
class CsvReader {
 public:
  // Fills `buffer` with up to `size` bytes and gives how many, 0 at the end of the text. A read
  // error is the source's to throw.
  using Source = std::function<std::size_t(char* buffer, std::size_t size)>;
  // A source that gives the bytes of `text`, which must outlive it.
  static Source FromText(std::string_view text);

  // The bounds of one record: its bytes (quotes, separators and the line ends inside quoted
  // fields included, its own line end not) and its fields.
  static constexpr std::size_t kMaxRecordBytes = 1 << 20;
  static constexpr std::size_t kMaxFields = 16384;

  explicit CsvReader(Source source);

  // The next record, or std::nullopt at the end of the text. Blank lines are not records.
  std::optional<CsvRecord> Next();

  // The separator, known once Next has been called.
  char separator() const { return separator_; }

  // Whether bytes of the text were read from the source but not yet taken by a record.
  bool Buffered() const { return at_ < buffer_.size(); }

 private:
  int Get();   // the next byte, -1 at the end
  int Peek();  // the next byte without taking it, -1 at the end
  bool Fill();
  void Start();
  void SkipRest();

  Source source_;
  std::string buffer_;
  std::size_t at_ = 0;
  bool end_ = false;
  bool started_ = false;
  bool finished_ = false;  // nothing more is read: the end, or a text in another encoding
  char separator_ = ',';
  std::size_t line_ = 1;
  // Whether the rest of a record beyond the bounds is still to be skipped, with `in_quotes_` as
  // it was left.
  bool skip_ = false;
  bool in_quotes_ = false;
};

// Reads all of `text`; the first failing record makes the whole text fail, with its line.
CsvReading ReadCsv(std::string_view text);

}  // namespace corefit::text
