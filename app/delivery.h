// Where the records of a run go as each is done: standard output in the chosen format, and the
// HTML report.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "fit/fit.h"
#include "io/atomic_file.h"
#include "io/scratch_file.h"
#include "io/signals.h"
#include "report/writer.h"

namespace corefit {

// The records written to standard output as they come by the format's writer (report/writer.h),
// each whole: a signal that ends the run waits for the record being written
// (SignalGuard::Hold), so the output holds whole records only. The first write that fails stops
// the output; error() then gives its errno value. What a writer keeps for its end (a batch's
// summary table) waits in scratch files.
class RecordOutput {
 public:
  RecordOutput(report::Format format, bool as_array, io::SignalGuard& signals);

  // Writes `record`; false when the output has failed, now or before.
  bool Add(const MaterialRecord& record);
  // Ends the output (a JSON array's closing bracket, a batch's summary table); false when the
  // output has failed. Of a run cut short by bad input (`complete` false) only an array already
  // open is closed, so that what was written still reads, and nothing is added to an empty
  // output.
  bool End(bool complete = true);

  int error() const { return error_; }

 private:
  bool Write(const std::string& text);

  std::unique_ptr<report::Writer> writer_;
  io::SignalGuard& signals_;
  std::size_t count_ = 0;
  int error_ = 0;
};

// The report file, made as the records come by the HTML writer without holding them in memory:
// what it keeps for the page waits in scratch files on disk beside the report, and Commit
// writes the page and puts it in place. The file is
// made (and its path checked) by the constructor, before any work: corefit::Error with
// kBadInput. A report destroyed without Commit leaves the target as it was.
class ReportOutput {
 public:
  // `provenance` is what the page says it was made by (app/provenance.h).
  ReportOutput(const std::string& path, std::string provenance, io::SignalGuard& signals);

  void Add(const MaterialRecord& record);
  void Commit();

 private:
  io::AtomicFile file_;
  std::unique_ptr<report::Writer> writer_;
};

}  // namespace corefit
