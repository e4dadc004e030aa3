#include "app/delivery.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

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
  if (format_ == Format::kText && as_array_ && error_ == 0) {
    // One line an entry, its fields apart by tabs: none of them holds a tab or a line end.
    if (!summary_) summary_.emplace("", "output");
    const SummaryEntry entry = TextSummaryEntry(record);
    name_width_ = std::max(name_width_, SummaryNameWidth(entry));
    usable_ += entry.usable ? 1 : 0;
    refined_ = refined_ || entry.refined;
    summary_->Append(entry.row + '\t' + entry.name + '\t' + entry.rest + '\n');
  }
  return Write(text);
}

bool RecordOutput::End(bool complete) {
  if (!complete) return count_ == 0 || Write(RenderEnd(format_, as_array_, count_));
  std::string text = count_ == 0 ? RenderStart(format_) : std::string();
  text += RenderEnd(format_, as_array_, count_);
  if (!text.empty() && !Write(text)) return false;
  if (format_ != Format::kText || !as_array_) return error_ == 0;
  std::string head(1, '\n');
  head += TextSummaryHead(count_, usable_, name_width_, refined_);
  if (!Write(head)) return false;
  if (!summary_) return true;
  std::string line, lines;
  summary_->ReadBack([&](std::string_view piece) {
    for (const char c : piece) {
      if (c != '\n') {
        line += c;
        continue;
      }
      const std::size_t tab = line.find('\t');
      const std::size_t second = line.find('\t', tab + 1);
      const SummaryEntry entry{.row = line.substr(0, tab),
                               .name = line.substr(tab + 1, second - tab - 1),
                               .rest = line.substr(second + 1),
                               .usable = false,
                               .refined = false};
      lines += TextSummaryLine(entry, name_width_);
      if (lines.size() >= 65536) Write(std::exchange(lines, {}));
      line.clear();
    }
  });
  return Write(lines);
}

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

ReportOutput::ReportOutput(const std::string& path, std::string provenance,
                           io::SignalGuard& signals)
    : file_(path, "report", io::AtomicFile::Temporary::kUnnamed, &signals),
      folder_(FolderOf(path)),
      provenance_(std::move(provenance)) {}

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
  usable_ += Usable(record) ? 1 : 0;
  ++count_;
}

// The page is report::Html of the records, from the parts kept on disk.
void ReportOutput::Commit() {
  const auto write = [this](std::string_view text) { file_.Write(text); };
  write(report::PageStart(report::Title(count_ == 1 ? &*first_ : nullptr), provenance_));
  if (count_ > 1) {
    write(report::Lead(count_, fitted_, usable_));
    write(report::SummaryStart());
    summary_->ReadBack(write);
    write(report::SummaryEnd());
  }
  if (sections_) sections_->ReadBack(write);
  write(report::PageEnd());
  file_.Commit();
}

}  // namespace corefit
