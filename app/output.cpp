/*
 * Reads and checks the output options, writes to the two standard streams, and turns a run's
 * result into an exit status. CheckJobs and Jobs both go through ReadJobs, so a value that passes
 * the check is the value the run uses. Show and Outcome report a failed write through Message,
 * which escapes the text first.
 */
#include "app/output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "app/help_text.h"
#include "io/write_all.h"
#include "search/pool.h"
#include "text/escape.h"

namespace corefit {
namespace {

// The number of worker threads --jobs gives: a whole number from 1 to kMaxJobs, in decimal
// digits only; std::nullopt for anything else (0, a sign, a fraction, an empty value).
constexpr unsigned kMaxJobs = 1024;

// The bounds are inclusive: 1 and 1024 are read, 0 and 1025 are not.
std::optional<unsigned> ReadJobs(std::string_view text) {
  unsigned n = 0;
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  // Digits too many for unsigned, such as 99999999999, pass the digit test but set `error`, so
  // they are refused rather than wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (!digits || error != std::errc() || end != text.data() + text.size() || n < 1 ||
      n > kMaxJobs) {
    return std::nullopt;
  }
  return n;
}

}  // namespace

int Status(ExitStatus status) {
  return static_cast<int>(status);
}

OutputOptions Output(const GivenOptions& given) {
  OutputOptions options;
  // A name that matches no row leaves the default, kText, in place.
  for (const report::FormatRow& format : report::kFormats) {
    if (format.name == given["--format"]) options.format = format.format;
  }
  options.report = given["--report"];
  return options;
}

std::optional<std::string> CheckFormat(std::string_view name) {
  for (const report::FormatRow& format : report::kFormats) {
    if (format.name == name) return std::nullopt;
  }
  return std::string("\"").append(name).append("\" is not a format (") + FormatList(false) + ")";
}

std::optional<std::string> CheckJobs(std::string_view text) {
  if (ReadJobs(text)) return std::nullopt;
  return std::string("\"").append(text).append("\" is not a number of threads from 1 to ") +
         std::to_string(kMaxJobs);
}

unsigned Jobs(const GivenOptions& given) {
  return ReadJobs(given["--jobs"]).value_or(DefaultWorkers());
}

void Message(const std::string& text) {
  std::fprintf(stderr, "corefit: %s\n", text::Visible(text).c_str());
}

ExitStatus Show(const std::string& text) {
  if (const int error = io::WriteAll(STDOUT_FILENO, text)) {
    Message(std::string("cannot write the output: ") + std::strerror(error));
    return ExitStatus::kCannotWrite;
  }
  return ExitStatus::kSuccess;
}

// A write error outranks the fits: with one set, `all_usable` is not looked at. EPIPE has to be
// tested before the general case, which would otherwise print a message for it.
ExitStatus Outcome(const RecordOutput& out, bool all_usable) {
  // A reader that went away needs no message, as grep and rg give none.
  if (out.error() == EPIPE) return ExitStatus::kReaderGone;
  if (out.error() != 0) {
    Message(std::string("cannot write the output: ") + std::strerror(out.error()));
    return ExitStatus::kCannotWrite;
  }
  return all_usable ? ExitStatus::kSuccess : ExitStatus::kNotFitted;
}

}  // namespace corefit
