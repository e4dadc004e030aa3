// Where the records of a run go as each is done: standard output in the chosen format, and the
// HTML report.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "fit/fit.h"
#include "io/atomic_file.h"
#include "io/scratch_file.h"
#include "io/signals.h"
#include "report/render.h"

namespace corefit {

// The records written to standard output as they come, each whole: a signal that ends the run
// waits for the record being written (SignalGuard::Hold), so the output holds whole records
// only. The first write that fails stops the output; error() then gives its errno value. A
// batch's text ends with the summary table, whose lines wait in a scratch file until End.
class RecordOutput {
 public:
  RecordOutput(Format format, bool as_array, io::SignalGuard& signals);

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

  Format format_;
  bool as_array_;
  io::SignalGuard& signals_;
  std::size_t count_ = 0;
  int error_ = 0;
  // The summary table of a batch's text: its entries, the name column's width, the usable.
  std::optional<io::ScratchFile> summary_;
  std::size_t name_width_ = 4, usable_ = 0;
  bool refined_ = false;
};

// The report file, made as the records come without holding them in memory: the summary row and
// the section of each record wait in scratch files on disk (the sections of the first
// report::kMaxSections records), and Commit writes the page and puts it in place. The file is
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
  std::string folder_;
  std::string provenance_;
  std::optional<io::ScratchFile> summary_, sections_;
  std::optional<MaterialRecord> first_;  // kept while it is the only one, for the title
  std::size_t count_ = 0, fitted_ = 0, usable_ = 0;
};

}  // namespace corefit
