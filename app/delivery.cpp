#include "app/delivery.h"

#include <unistd.h>

#include <functional>
#include <string_view>

#include "io/write_all.h"
#include "report/report.h"

namespace corefit {

RecordOutput::RecordOutput(Format format, bool as_array, io::SignalGuard& signals)
    : format_(format), as_array_(as_array), signals_(signals) {}

bool RecordOutput::Write(const std::string& text) {
  if (error_ != 0) return false;
  const io::SignalGuard::Lock lock = signals_.Hold();
  error_ = io::WriteAll(STDOUT_FILENO, text);
  return error_ == 0;
}

bool RecordOutput::Add(const MaterialRecord& record) {
  std::string text = count_ == 0 ? RenderStart(format_) : std::string();
  text += RenderRecord(record, format_, as_array_, count_);
  ++count_;
  return Write(text);
}

bool RecordOutput::End() {
  std::string text = count_ == 0 ? RenderStart(format_) : std::string();
  text += RenderEnd(format_, as_array_, count_);
  return text.empty() ? error_ == 0 : Write(text);
}

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReportOutput::ReportOutput(const std::string& path, io::SignalGuard& signals)
    : file_(path, "report", io::AtomicFile::Temporary::kUnnamed, &signals),
      folder_(FolderOf(path)) {}

void ReportOutput::Add(const MaterialRecord& record) {
  if (!summary_) {
    summary_.emplace(folder_, "report");
    sections_.emplace(folder_, "report");
  }
  summary_->Append(report::SummaryRow(record, count_));
  if (count_ < report::kMaxSections) sections_->Append(report::Section(record, count_));
  if (count_ == 0) {
    first_ = record;
  } else {
    first_.reset();
  }
  fitted_ += Fitted(record) ? 1 : 0;
  ++count_;
}

// The page is report::Html of the records, from the parts kept on disk.
void ReportOutput::Commit() {
  const auto write = [this](std::string_view text) { file_.Write(text); };
  write(report::PageStart(report::Title(count_ == 1 ? &*first_ : nullptr)));
  if (count_ > 1) {
    write(report::Lead(count_, fitted_));
    write(report::SummaryStart());
    summary_->ReadBack(write);
    write(report::SummaryEnd());
  }
  if (sections_) sections_->ReadBack(write);
  write(report::PageEnd());
  file_.Commit();
}

}  // namespace corefit
