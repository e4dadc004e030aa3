// What the commands share around their work: the options of the output (--format, --report,
// --jobs) read and checked, writing to standard output, messages, and the exit status of a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/command.h"
#include "app/delivery.h"
#include "error/error.h"
#include "report/writer.h"

namespace corefit {

int Status(ExitStatus status);

// How the outcome is shown: the format (text without --format) and the report file.
struct OutputOptions {
  report::Format format = report::Format::kText;
  std::string report;  // --report FILE.html, empty without it
};
OutputOptions Output(const GivenOptions& given);

// The checks of --format and --jobs for their option rows (OptionRow::check).
std::optional<std::string> CheckFormat(std::string_view name);
std::optional<std::string> CheckJobs(std::string_view text);

// --jobs as checked by the parser, or one worker per hardware thread without it.
unsigned Jobs(const GivenOptions& given);

// A message "corefit: ..." on standard error, its control characters made visible: no file
// name, value or name can send a terminal command or forge a line.
void Message(const std::string& text);

// Writes `text` to standard output: kSuccess, or kCannotWrite with the message said.
ExitStatus Show(const std::string& text);

// The exit status of a run whose records were all handed to `out`: kCannotWrite when standard
// output failed (said here, once), else kNotFitted when a material was not fitted or its fit is
// not usable (verdict invalid).
ExitStatus Outcome(const RecordOutput& out, bool all_usable);

}  // namespace corefit
