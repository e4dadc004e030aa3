/*
 * Turns a finished list of records into one output string using the streamed writers. Render picks
 * the writer by format from kFormats, while Html makes the report's writer directly, as it has no
 * row there. Both pass it to WriteAll, which drives it from Start to End.
 */
#include "report/writer.h"

namespace corefit::report {
namespace {

class InMemory : public Spool {
 public:
  void Append(std::string_view text) override { text_ += text; }
  // The whole text goes out as one view into text_, so `write` must not append to this spool
  // meanwhile.
  void ReadBack(const std::function<void(std::string_view)>& write) override { write(text_); }

 private:
  std::string text_;
};

// Every piece of `writer`'s output for `records`, one after the other.
std::string WriteAll(Writer& writer, const std::vector<MaterialRecord>& records) {
  std::string out;
  // Holds a reference to the local `out`, so it is valid only during this call.
  const Emit emit = [&out](std::string_view piece) { out += piece; };
  writer.Start(emit);
  for (const MaterialRecord& r : records) writer.Record(r, emit);
  writer.End(true, emit);
  return out;
}

}  // namespace

std::unique_ptr<Spool> MemorySpool() {
  return std::make_unique<InMemory>();
}

std::unique_ptr<Writer> MakeWriter(Format format, const WriterOptions& options) {
  for (const FormatRow& row : kFormats) {
    if (row.format == format) return row.make(options);
  }
  return MakeTextWriter(options);  // every format has its row
}

std::string Render(const std::vector<MaterialRecord>& records, Format format, bool batch) {
  // A lone JSON object only for exactly one record; anything else is an array.
  if (format == Format::kJson) batch = batch || records.size() != 1;
  const std::unique_ptr<Writer> writer =
      MakeWriter(format, {.batch = batch, .provenance = {}, .spools = MemorySpool});
  return WriteAll(*writer, records);
}

std::string Html(const std::vector<MaterialRecord>& records, std::string_view provenance) {
  const std::unique_ptr<Writer> writer = MakeHtmlWriter(
      {.batch = false, .provenance = std::string(provenance), .spools = MemorySpool});
  return WriteAll(*writer, records);
}

// Not a batch, so several records still get no summary table.
std::string RenderText(const std::vector<MaterialRecord>& records) {
  return Render(records, Format::kText, false);
}

// With `as_array` false, 0 or 2 records still give an array.
std::string RenderJson(const std::vector<MaterialRecord>& records, bool as_array) {
  return Render(records, Format::kJson, as_array);
}

std::string RenderCsv(const std::vector<MaterialRecord>& records) {
  return Render(records, Format::kCsv, true);
}

}  // namespace corefit::report
