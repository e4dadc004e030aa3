#include "text/csv.h"

#include <algorithm>
#include <utility>

namespace corefit::text {
namespace {

constexpr std::size_t kChunk = 65536;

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

// Whether `text` holds a line end outside quotes.
bool HasRecordEnd(std::string_view text) {
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '\n' || c == '\r')) return true;
  }
  return false;
}

bool IsBlankRecord(const CsvRecord& record) {
  return record.fields.size() == 1 && record.fields[0].empty();
}

// The encoding named by a byte order mark other than UTF-8's, or nullptr.
const char* OtherEncoding(std::string_view text) {
  if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return "UTF-32 (little-endian)";
  if (text.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return "UTF-32 (big-endian)";
  if (text.starts_with("\xFF\xFE")) return "UTF-16 (little-endian)";
  if (text.starts_with("\xFE\xFF")) return "UTF-16 (big-endian)";
  return nullptr;
}

}  // namespace

CsvReader::CsvReader(Source source) : source_(std::move(source)) {}

bool CsvReader::Fill() {
  if (end_) return false;
  if (at_ == buffer_.size()) {
    buffer_.clear();
    at_ = 0;
  }
  const std::size_t old = buffer_.size();
  buffer_.resize(old + kChunk);
  const std::size_t n = source_(buffer_.data() + old, kChunk);
  buffer_.resize(old + n);
  if (n == 0) end_ = true;
  return n > 0;
}

int CsvReader::Peek() {
  if (at_ == buffer_.size() && !Fill()) return -1;
  return static_cast<unsigned char>(buffer_[at_]);
}

int CsvReader::Get() {
  const int c = Peek();
  if (c >= 0) ++at_;
  return c;
}

// The first record is looked at whole, up to its line end or the record bound, to find the
// separator before any field is split.
void CsvReader::Start() {
  started_ = true;
  while (buffer_.size() < kMaxRecordBytes + 8 && !HasRecordEnd(buffer_) && Fill()) {
  }
  std::string_view text = buffer_;
  if (text.starts_with("\xEF\xBB\xBF")) at_ = 3;
  separator_ = DetectSeparator(text.substr(at_));
}

// Skips what is left of a record beyond the bounds.
void CsvReader::SkipRest() {
  skip_ = false;
  for (int c; (c = Peek()) >= 0;) {
    Get();
    if (c == '"') {
      if (in_quotes_ && Peek() == '"') {
        Get();
      } else {
        in_quotes_ = !in_quotes_;
      }
    } else if (c == '\n' || c == '\r') {
      if (c == '\r' && Peek() == '\n') Get();
      ++line_;
      if (!in_quotes_) break;
    }
  }
  in_quotes_ = false;
}

std::optional<CsvRecord> CsvReader::Next() {
  if (finished_) return std::nullopt;
  if (!started_) {
    Start();
    if (const char* encoding = OtherEncoding(buffer_)) {
      finished_ = true;
      return CsvRecord{1,
                       {},
                       std::string("the file is ") + encoding +
                           " text; corefit reads UTF-8 (save the catalogue as UTF-8 CSV)"};
    }
  }
  if (skip_) SkipRest();

  for (;;) {
    CsvRecord record{line_, {}, {}, false};
    std::string field;
    in_quotes_ = false;
    bool closed_quote = false;  // the current field's closing quote has been read
    bool started = false;       // the record has a character: an empty last line is none
    std::size_t bytes = 0;
    // A fault that ends the text, or one after which the rest of the record is skipped.
    const auto fail = [&](std::string message, bool ends_text) {
      record.fields.push_back(std::move(field));
      record.error = std::move(message);
      record.ends_text = ends_text;
      if (ends_text) {
        finished_ = true;
      } else {
        skip_ = true;
      }
      return std::optional<CsvRecord>(std::move(record));
    };
    const auto end_field = [&] {
      record.fields.push_back(std::move(field));
      field.clear();
      closed_quote = false;
    };

    for (;;) {
      const int c = Peek();
      if (c < 0) {
        if (in_quotes_) return fail("a quoted field is not closed", true);
        finished_ = true;
        if (!started) return std::nullopt;
        end_field();
        if (IsBlankRecord(record)) return std::nullopt;
        return record;
      }
      if (c == 0) return fail("a NUL byte (the file is not text, or not UTF-8)", true);
      // The record's own line end is not one of its bytes, so a record of exactly the bound
      // ends as any other. The byte beyond the bound is left unread: the skip that follows
      // reads it, so that a quote or a line end there counts as it would in any record.
      const bool record_end = !in_quotes_ && (c == '\n' || c == '\r');
      if (!record_end && ++bytes > kMaxRecordBytes) {
        return fail("the line is longer than " + std::to_string(kMaxRecordBytes) + " bytes", false);
      }
      Get();
      const char ch = static_cast<char>(c);
      if (in_quotes_) {
        if (ch == '"') {
          if (Peek() == '"') {
            Get();
            field += '"';
          } else {
            in_quotes_ = false;
            closed_quote = true;
          }
        } else {
          // A line end inside quotes belongs to the field; CR LF counts as one line.
          if (ch == '\n' || (ch == '\r' && Peek() != '\n')) ++line_;
          field += ch;
        }
        continue;
      }
      if (ch == '\r' || ch == '\n') {
        if (ch == '\r' && Peek() == '\n') Get();
        ++line_;
        if (!started) break;  // a blank line
        end_field();
        if (IsBlankRecord(record)) break;
        return record;
      }
      started = true;
      if (ch == separator_) {
        // The fields so far, this one, and at least one after the separator.
        if (record.fields.size() + 2 > kMaxFields) {
          return fail("the line has more than " + std::to_string(kMaxFields) + " fields", false);
        }
        end_field();
      } else if (ch == '"') {
        if (field.find_first_not_of(" \t") != std::string::npos || closed_quote) {
          return fail("a quote inside a field that does not start with one", true);
        }
        field.clear();  // blanks before the opening quote
        in_quotes_ = true;
      } else if (closed_quote && (ch == ' ' || ch == '\t')) {
        // blanks after the closing quote are dropped
      } else if (closed_quote) {
        return fail("text after the closing quote of a field", true);
      } else {
        field += ch;
      }
    }
  }
}

CsvReader::Source CsvReader::FromText(std::string_view text) {
  return [text](char* buffer, std::size_t size) mutable {
    const std::size_t n = std::min(size, text.size());
    std::copy_n(text.data(), n, buffer);
    text.remove_prefix(n);
    return n;
  };
}

CsvReading ReadCsv(std::string_view text) {
  CsvReader reader(CsvReader::FromText(text));
  CsvTable table;
  while (std::optional<CsvRecord> record = reader.Next()) {
    if (!record->error.empty()) return {std::nullopt, {record->line, std::move(record->error)}};
    table.records.push_back(std::move(*record));
  }
  table.separator = reader.separator();
  return {std::move(table), {}};
}

}  // namespace corefit::text
