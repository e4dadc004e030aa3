// The outputs of a run: one writer per format (text, JSON, CSV, and the HTML report) behind one
// streamed interface, fed one record at a time.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fit/fit.h"

namespace corefit::report {

// Where a writer keeps what it can write only at the end (a batch's summary table, the report's
// sections), so that a long run need not hold it in memory: the caller gives spools on disk,
// MemorySpool keeps the text in memory.
class Spool {
 public:
  virtual ~Spool() = default;
  virtual void Append(std::string_view text) = 0;
  // Hands everything appended back to `write`, in order and in pieces.
  virtual void ReadBack(const std::function<void(std::string_view)>& write) = 0;
};
using SpoolMaker = std::function<std::unique_ptr<Spool>()>;
std::unique_ptr<Spool> MemorySpool();

// Takes a writer's text in pieces, in order.
using Emit = std::function<void(std::string_view)>;

// One output format, written as the records come: Start once, Record for each record in order,
// End once. Put together the pieces are the whole output.
class Writer {
 public:
  virtual ~Writer() = default;
  // What stands before the first record (CSV's header row).
  virtual void Start(const Emit& emit) = 0;
  virtual void Record(const MaterialRecord& record, const Emit& emit) = 0;
  // What ends the output (a JSON array's closing bracket, a batch's summary table, the report's
  // page). Of a run cut short (`complete` false) only what keeps the written part readable is
  // written: an open JSON array is closed, nothing else.
  virtual void End(bool complete, const Emit& emit) = 0;
};

struct WriterOptions {
  // A batch: JSON writes an array (a single fit writes its object alone) and the text ends with
  // the summary table.
  bool batch = false;
  // Where the report says it comes from (app/provenance.h); empty for none.
  std::string provenance;
  // The spools a writer keeps its end in.
  SpoolMaker spools = MemorySpool;
};

// The writers, one file each (text_writer.cpp, json_writer.cpp, csv_writer.cpp,
// html_writer.cpp).
std::unique_ptr<Writer> MakeTextWriter(const WriterOptions& options);
std::unique_ptr<Writer> MakeJsonWriter(const WriterOptions& options);
std::unique_ptr<Writer> MakeCsvWriter(const WriterOptions& options);
// The HTML report (--report FILE).
std::unique_ptr<Writer> MakeHtmlWriter(const WriterOptions& options);

// The formats of standard output, as --format names them. To add one: its writer in a file of
// its own (with the library's sources in report/CMakeLists.txt), its Make...Writer declared
// above and its row here.
enum class Format { kText, kJson, kCsv };
struct FormatRow {
  Format format;
  std::string_view name;
  std::string_view batch_note;  // how a batch differs in it, for the help: "an array"
  std::unique_ptr<Writer> (*make)(const WriterOptions&);
};
inline constexpr auto kFormats = std::to_array<FormatRow>({
    {Format::kText, "text", "", MakeTextWriter},
    {Format::kJson, "json", "an array", MakeJsonWriter},
    {Format::kCsv, "csv", "", MakeCsvWriter},
});
std::unique_ptr<Writer> MakeWriter(Format format, const WriterOptions& options);

// The whole output of `records` at once, from the same writers: for a format of standard output
// and for the report page.
std::string Render(const std::vector<MaterialRecord>& records, Format format, bool batch);
std::string Html(const std::vector<MaterialRecord>& records, std::string_view provenance = {});

// The same for each format, as a fit (JSON: `as_array` false, exactly one record) or a batch.
std::string RenderText(const std::vector<MaterialRecord>& records);
std::string RenderJson(const std::vector<MaterialRecord>& records, bool as_array);
std::string RenderCsv(const std::vector<MaterialRecord>& records);

// The CSV header's column names, in order.
std::vector<std::string> CsvHeader();

}  // namespace corefit::report
