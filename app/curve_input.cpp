/*
 * Adds curve points and target weights to a fit from what the user gave. A curve is read whole
 * into memory, parsed in one go and appended after the parse has succeeded, so an unreadable or
 * malformed file leaves the input as it was. A weight is split at its first '=', checked on both
 * sides and stored at its kind's index. Bad input ends in Error with the caller's hint.
 */
#include "app/curve_input.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "error/error.h"
#include "fit/curve_file.h"
#include "io/system.h"
#include "io/unique_fd.h"

namespace corefit {
namespace {

// A digitised curve is a few kilobytes; this bounds what a wrong file can make us hold.
constexpr std::size_t kMaxCurveBytes = 16 << 20;

}  // namespace

void AddCurveFile(const std::string& path, MaterialInput& input, const std::string& hint) {
  const std::string shown = path == "-" ? "standard input" : path;
  io::UniqueFd file;
  if (path != "-") {
    io::OpenedFile opened = io::OpenForReading(path);
    if (!opened.fd.valid()) {
      throw Error("cannot read the curve file '" + shown + "': " + std::strerror(opened.error),
                  hint);
    }
    file = std::move(opened.fd);
  }
  // For "-" `file` stays empty, so nothing here owns standard input; a file really named - has to
  // be given as ./-.
  const int fd = path == "-" ? STDIN_FILENO : file.get();
  std::string text;
  char buffer[65536];
  for (;;) {
    const long n = io::ReadSome(fd, buffer, sizeof buffer);
    if (n < 0) {
      throw Error("cannot read the curve file '" + shown + "': " + std::strerror(errno), hint);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so an endless input stops at most one buffer (65536 bytes) past
    // the limit; exactly 16 MiB passes.
    if (text.size() > kMaxCurveBytes) {
      throw Error("the curve file '" + shown + "' is larger than 16 MiB: is it a curve?", hint);
    }
  }
  CurveReading reading = ReadCurveCsv(text, shown);
  if (!reading.error.empty()) throw Error(reading.error, hint);
  input.curve.insert(input.curve.end(), reading.points.begin(), reading.points.end());
  input.curve_file = shown;
}

void SetWeight(std::string_view text, TargetWeights& weights, const std::string& hint) {
  std::string kinds;
  for (const TargetKindRow& row : kTargetKinds) {
    kinds += (kinds.empty() ? "" : ", ") + std::string(row.name);
  }
  const std::size_t equals = text.find('=');
  const std::optional<TargetKind> kind =
      equals == std::string_view::npos ? std::nullopt : FindTargetKind(text.substr(0, equals));
  // Must come before the number is cut out: without '=' `equals` is npos, and npos + 1 wraps to 0.
  if (!kind) {
    throw Error(
        "--weight takes KIND=W with KIND one of " + kinds + ", got \"" + std::string(text) + "\"",
        hint);
  }
  const std::string_view number = text.substr(equals + 1);
  double w = -1;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), w);
  // from_chars stops at the first character it cannot use, so `end` catches "0.5x"; it also
  // accepts "inf" and "nan", hence isfinite.
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(w) || w < 0) {
    throw Error("--weight " + std::string(text.substr(0, equals)) +
                    ": the weight must be a number of 0 or more (0 leaves the target out of the "
                    "fit), got \"" +
                    std::string(number) + "\"",
                hint);
  }
  weights[static_cast<std::size_t>(*kind)] = w;
}

}  // namespace corefit
