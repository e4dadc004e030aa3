/*
 * Carries finished records to standard output and to the HTML report through the writers of the
 * report library. For standard output each record is gathered into one string and written in a
 * single guarded step, and the first errno value is kept and blocks later writes. The report takes
 * its records silently and produces its page on Commit. Both hand their writer a maker of
 * scratch-file spools.
 */
#include "app/delivery.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

#include "io/write_all.h"

namespace corefit {

namespace {

// A writer's spool in a scratch file of `folder`.
class ScratchSpool : public report::Spool {
 public:
  ScratchSpool(const std::string& folder, std::string what) : file_(folder, std::move(what)) {}
  void Append(std::string_view text) override { file_.Append(text); }
  void ReadBack(const std::function<void(std::string_view)>& write) override {
    file_.ReadBack(write);
  }

 private:
  io::ScratchFile file_;
};

report::SpoolMaker ScratchSpools(std::string folder, std::string what) {
  // The strings are copied on each call, not moved, so one maker can serve any number of spools.
  return [folder = std::move(folder), what = std::move(what)] {
    return std::make_unique<ScratchSpool>(folder, what);
  };
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // "out/a.html" gives "out"; "/a.html" needs its own case, as cutting at position 0 would leave
  // an empty name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

RecordOutput::RecordOutput(report::Format format, bool as_array, io::SignalGuard& signals)
    : writer_(report::MakeWriter(
          format, {.batch = as_array, .provenance = {}, .spools = ScratchSpools("", "output")})),
      signals_(signals) {}

bool RecordOutput::Write(const std::string& text) {
  if (error_ != 0) return false;
  const io::SignalGuard::Lock lock = signals_.Hold();
  error_ = io::WriteAll(STDOUT_FILENO, text);
  return error_ == 0;
}

bool RecordOutput::Add(const MaterialRecord& record) {
  std::string text;
  const report::Emit gather = [&text](std::string_view piece) { text += piece; };
  if (count_ == 0) writer_->Start(gather);
  writer_->Record(record, gather);
  ++count_;
  return Write(text);
}

bool RecordOutput::End(bool complete) {
  // Nothing is added to an empty output of a run cut short.
  if (!complete && count_ == 0) return true;
  std::string text;
  const report::Emit gather = [&](std::string_view piece) {
    text += piece;
    // Flushes a long ending in pieces. The result of Write can be dropped here because error_
    // keeps a failure for the return below.
    if (text.size() >= 65536) Write(std::exchange(text, {}));
  };
  // A complete run without records still needs the writer's opening before its end.
  if (count_ == 0) writer_->Start(gather);
  writer_->End(complete, gather);
  return (text.empty() || Write(text)) && error_ == 0;
}

ReportOutput::ReportOutput(const std::string& path, std::string provenance,
                           io::SignalGuard& signals)
    : file_(path, "report", io::AtomicFile::Temporary::kUnnamed, &signals),
      writer_(report::MakeHtmlWriter({.provenance = std::move(provenance),
                                      .spools = ScratchSpools(FolderOf(path), "report")})) {}

void ReportOutput::Add(const MaterialRecord& record) {
  // Text emitted here is discarded; the page is what End emits in Commit.
  writer_->Record(record, [](std::string_view) {});
}

void ReportOutput::Commit() {
  // The page goes in full to the temporary file first; if that throws, file_.Commit is not reached
  // and the target stays unchanged.
  writer_->End(true, [this](std::string_view text) { file_.Write(text); });
  file_.Commit();
}

}  // namespace corefit
