// What several tests share: the reference datasheets and their result lines, the ferrite
// session, the program run as a child process, strict UTF-8, bit comparisons and the round trip
// of a printed number.
//
// The inline parts need only the program's own headers and libraries, so that the fuzz targets
// use them too; the rest is in support.cpp (the corefit_test_support library, with GoogleTest).
#pragma once

#include <bit>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "numeric/numeric.h"
#include "text/number_text.h"

namespace corefit::testing {

// ---------------------------------------------------------------------------------------------
// Reference datasheets

// A datasheet as typed into the dialogue: two points of the magnetisation curve and a loss
// figure.
struct Datasheet {
  Stored knee_b = 0, knee_h = 0;              // T, A/m
  Stored sat_b = 0, sat_h = 0;                // T, A/m
  Stored loss_p = 0, loss_b = 0, loss_f = 0;  // W/m^3, T, Hz
};

// Entered data built from datasheet values the way the dialogue builds them: the two curve
// inductions become polarisations B - Mu0 * H, the loss figure's peak induction stays.
inline EnteredData Enter(const Datasheet& d) {
  const Stored Mu0 = MakeConstants().Mu0;
  EnteredData data;
  data.PointH(1) = d.sat_h;
  data.PointH(2) = d.knee_h;
  data.PointB(1) = Polarisation(d.sat_b, d.sat_h, Mu0);
  data.PointB(2) = Polarisation(d.knee_b, d.knee_h, Mu0);
  data.PointB(3) = d.loss_b;
  data.LossMeasured = d.loss_p;
  data.Frequency = d.loss_f;
  return data;
}

// `count` random but plausible datasheets, the same for the same seed: a knee point, a
// saturation point above it in induction and field, and a loss figure below saturation.
std::vector<Datasheet> RandomDatasheets(std::size_t count, std::uint64_t seed);

// A ferrite, the datasheet of the session in tests/data/ferrite_session.txt.
inline constexpr Datasheet kFerrite{.knee_b = 0.3f,
                                    .knee_h = 20,
                                    .sat_b = 0.45f,
                                    .sat_h = 200,
                                    .loss_p = 100000,
                                    .loss_b = 0.2f,
                                    .loss_f = 100000};
// A transformer steel at mains frequency.
inline constexpr Datasheet kSteel{.knee_b = 1.3f,
                                  .knee_h = 150,
                                  .sat_b = 1.7f,
                                  .sat_h = 2500,
                                  .loss_p = 10000,
                                  .loss_b = 1.5f,
                                  .loss_f = 50};
// The ferrite curve with a loss that no candidate can reach.
inline constexpr Datasheet kNoFit = [] {
  Datasheet d = kFerrite;
  d.loss_p = 1e9f;
  d.loss_b = 0.1f;
  d.loss_f = 100;
  return d;
}();
// Every accepted coarse candidate shares one Bs, so the fine Bs range collapses to a point.
inline constexpr Datasheet kCollapsedBs{.knee_b = 0.2f,
                                        .knee_h = 500,
                                        .sat_b = 0.5f,
                                        .sat_h = 8000,
                                        .loss_p = 50000,
                                        .loss_b = 0.1f,
                                        .loss_f = 50000};

// The result lines the program prints for them.
inline constexpr std::string_view kFerriteResult =
    "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705";
inline constexpr std::string_view kNoFitResult = "Bs= 0 Br= 0 Hc= 0";

// The ferrite session from tests/data/ferrite_session.txt: the whole transcript of a run (what
// a pipe on stdout receives), and the lines typed for it, each the text after "? " on a prompt
// row, with its line end.
struct Session {
  std::string transcript;
  std::string typed;
};
Session FerriteSession();

// ---------------------------------------------------------------------------------------------
// Bits

inline std::uint32_t Bits(Stored x) {
  return std::bit_cast<std::uint32_t>(x);
}

// The 80 bits of an extended real (the rest of the long double is padding).
inline bool SameExtended(Extended a, Extended b) {
  return std::memcmp(&a, &b, 10) == 0;
}

// What is wrong with printing the stored real of bit pattern `pattern` and reading the text
// back, or nullptr when nothing is: a finite value prints as at most 24 characters of the number
// alphabet and reads back as the same stored real (both zeros as +0); an infinity or NaN has no
// text.
inline const char* RoundTripFault(std::uint32_t pattern) {
  const Stored value = std::bit_cast<Stored>(pattern);
  const std::optional<std::string> text = text::FormatNumber(value);
  if (!std::isfinite(value))
    return text.has_value() ? "a text for a value that is not finite" : nullptr;
  if (!text.has_value()) return "no text for a finite value";
  if (text->size() > 24) return "a text longer than 24 characters";
  if (text->find_first_not_of(" -.0123456789E+") != std::string::npos) {
    return "a character outside the number alphabet";
  }
  const std::uint32_t expected = value == 0 ? 0 : pattern;
  if (Bits(Store(text::ParseNumber(*text))) != expected) {
    return "the text reads back as another stored real";
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Text

// Strict UTF-8: no overlong form, no surrogate, nothing beyond U+10FFFF, no stray or missing
// continuation byte.
bool ValidUtf8(std::string_view text);

// ---------------------------------------------------------------------------------------------
// The program as a child process (COREFIT_BINARY): its stdin fed from a string, its stdout and
// stderr collected, and how it ended.
//
// The environment can name another build of the program to run instead: COREFIT_TEST_PROGRAM,
// started through COREFIT_TEST_LAUNCHER when that is set too (tests/wine_test.sh runs the tests
// that compare with stored results so against the Windows build, with wine as the launcher, and
// sets COREFIT_TEST_WINDOWS).

// The command that starts the program: the launcher (if any), then the program.
std::vector<std::string> ProgramCommand();
// True when the program under test is the Windows build (COREFIT_TEST_WINDOWS is set), for the
// few behaviours that differ there.
bool TestingWindowsBuild();

// How the input reaches the program's stdin.
enum class Input {
  kPipe,  // a pipe, fed while the program runs, then closed
  kFile,  // an unlinked temporary file holding the whole input
};

// Where the program's stdout goes.
enum class Output {
  kPipe,          // a pipe, collected into ProgramRun::out
  kClosedReader,  // a pipe whose reading end is already closed
  kFullDevice,    // /dev/full, where every write fails with ENOSPC
};

struct RunOptions {
  Input input = Input::kPipe;
  Output output = Output::kPipe;
  // Without a limit the run waits for the program however long it takes; with one, a program
  // still running at the limit is killed and the run marked as timed out.
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
  // The command-line arguments after the program's name; none runs the dialogue.
  std::vector<std::string> arguments = {};
  // NAME=VALUE entries that the program's environment has instead of the caller's NAME (or
  // in addition): PATH=... to run it where some program is missing.
  std::vector<std::string> environment = {};
};

struct ProgramRun {
  std::string out;
  std::string err;
  int exit_code = -1;      // the exit status when the program exited, else -1
  int signal = 0;          // the signal that ended the program, else 0
  bool timed_out = false;  // still running at the time limit, and killed
};

// Runs the program with `input` on stdin, then its end. SIGPIPE starts at its default
// disposition in the program; in the calling process it is left ignored, so that feeding a
// program that has ended fails instead of killing the caller. A setup failure is reported as a
// test failure, with exit_code -1 and signal 0.
ProgramRun RunProgram(std::string_view input, const RunOptions& options = {});

}  // namespace corefit::testing
