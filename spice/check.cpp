// Running the benches: one ngspice process per deck, in batch mode, on a temporary file.
#include "spice/check.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>

#include "error/error.h"
#include "io/run_program.h"
#include "io/system.h"
#include "io/write_all.h"

namespace corefit::spice {

namespace {

// An unset TMPDIR and an empty one both give /tmp, so the path built from the result never starts
// at the root by accident.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// The deck in a file of its own that is removed when this goes.
class DeckFile {
 public:
  explicit DeckFile(const std::string& deck) {
    io::OpenedFile file =
        io::file_system::CreateUnique(TemporaryFolder() + "/corefit-bench-", path_);
    if (!file.fd.valid()) {
      throw Error("cannot write the bench for ngspice in " + TemporaryFolder() + ": " +
                      std::strerror(file.error),
                  "set TMPDIR to a folder you can write", ExitStatus::kCannotWrite);
    }
    // A destructor does not run for an object whose constructor throws, so a deck that was only
    // partly written, on a full disk for instance, has to be removed here by hand.
    if (const int error = io::WriteAll(file.fd.get(), deck); error != 0) {
      io::file_system::Remove(path_);
      throw Error("cannot write the bench for ngspice " + path_ + ": " + std::strerror(error),
                  "set TMPDIR to a folder with room", ExitStatus::kCannotWrite);
    }
  }
  ~DeckFile() { io::file_system::Remove(path_); }
  // Copies are ruled out because each copy would remove the same path, and the first to go would
  // take the deck away from the other.
  DeckFile(const DeckFile&) = delete;
  DeckFile& operator=(const DeckFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Only ASCII letters change, whatever the locale. Measurement names pass through here both when
// they are read and when they are looked up, so "BPK1" and "bpk1" meet under one key.
std::string Lower(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// The lines of ngspice's output that say what went wrong: its errors, or the end of what it
// wrote when no line says "error".
std::string TheirWords(const std::string& output) {
  std::istringstream lines(output);
  std::string line, errors;
  std::vector<std::string> all;
  while (std::getline(lines, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    all.push_back(line);
    if (Lower(line).find("error") != std::string::npos) errors += line + "\n";
  }
  if (errors.empty()) {
    // The test on the size keeps the unsigned subtraction from wrapping when there are fewer than
    // five lines. With 8 lines the loop runs over indices 3 to 7; with 3 lines it starts at 0.
    for (std::size_t i = all.size() > 5 ? all.size() - 5 : 0; i < all.size(); ++i) {
      errors += all[i] + "\n";
    }
  }
  while (!errors.empty() && errors.back() == '\n') errors.pop_back();
  return errors;
}

// The "name = value" lines of the .meas results.
std::map<std::string, double> Measurements(const std::string& output) {
  // The equals sign must stand as a word of its own, and what follows the value, such as the time
  // at which it was found, is ignored. A name that occurs twice keeps its last value.
  std::map<std::string, double> found;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string name, equals, value;
    if (!(words >> name >> equals >> value) || equals != "=") continue;
    char* end = nullptr;
    const double number = std::strtod(value.c_str(), &end);
    // A value must be a finite number to its last character. Anything else, such as the word
    // "failed", is left out here, and Run then reports that measurement as missing.
    if (end == value.c_str() || *end != '\0' || !std::isfinite(number)) continue;
    found[Lower(name)] = number;
  }
  return found;
}

// Why `program` could not be started, as the error a check ends with.
[[noreturn]] void NotStarted(const std::string& program, int error) {
  // The error number from the start attempt picks the advice: a program that is not found needs
  // installing, a system that cannot run programs needs the netlist route, and the rest get the
  // system's own text.
  if (error == ENOENT) {
    throw Error("cannot check the fit in a circuit simulator: " + program + " is not installed",
                "install the Debian package ngspice (sudo apt-get install ngspice)");
  }
  if (error == ENOSYS) {
    throw Error(
        "cannot check the fit in a circuit simulator: running ngspice is not available "
        "on this system",
        "write the netlist with --netlist and run it with ngspice -b");
  }
  throw Error("cannot start " + program + ": " + std::strerror(error),
              "check that ngspice is installed and can be run");
}

}  // namespace

// Only the start counts. The exit status of -v is not looked at, so a program that starts and then
// complains still passes.
void RequireProgram(const std::string& program) {
  const io::ProgramRun run = io::RunProgram({program, "-v"});
  if (!run.started) NotStarted(program, run.error);
}

namespace {

// The rows of a .print table with `columns` values after the index: "12\t1.5e-06\t3.2\t0.1".
std::vector<std::vector<double>> PrintedRows(const std::string& output, std::size_t columns) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // Table rows begin with their index, so a first character that is not a digit marks a heading,
    // a rule, a blank line or a measurement.
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    std::istringstream fields(line);
    long index = 0;
    if (!(fields >> index)) continue;
    std::vector<double> row;
    double value = 0;
    while (row.size() < columns && fields >> value) row.push_back(value);
    // A row cut short or holding a word among its values is dropped whole, so callers can index
    // every column without a check.
    if (row.size() == columns) rows.push_back(std::move(row));
  }
  return rows;
}

// The measurements by lower-case name, and the raw text they came from, which Loop reads again for
// the printed table.
struct DeckRun {
  std::map<std::string, double> measured;
  std::string output;
};

DeckRun Run(const std::string& deck, const std::string& program,
            const std::vector<std::string>& wanted) {
  // The file must outlive the simulator's run, so it is held as a local: it is removed on return
  // and also when one of the throws below is taken.
  const DeckFile file(deck);
  const io::ProgramRun run = io::RunProgram({program, "-b", file.path()});
  if (!run.started) NotStarted(program, run.error);
  std::map<std::string, double> found = Measurements(run.output);
  std::string missing;
  for (const std::string& name : wanted) {
    // The lookup uses lower case but the message keeps the caller's spelling, and the names are
    // joined as in "br1, hc1".
    if (found.find(Lower(name)) == found.end()) missing += (missing.empty() ? "" : ", ") + name;
  }
  // A zero exit status is not enough, since a run can end normally without one of its results.
  // Past this point each wanted name is in the map, which is why callers can use at() on it.
  if (run.exit_status != 0 || !missing.empty()) {
    const std::string how = run.exit_status == 0 ? "left out " + missing
                            : run.signal != 0
                                ? "was ended by signal " + std::to_string(run.signal)
                                : "failed with exit status " + std::to_string(run.exit_status);
    throw Error(
        "the circuit simulator " + program + " " + how + " on the bench: " + TheirWords(run.output),
        "write the bench with --netlist and run ngspice -b on it to see all it says");
  }
  return {std::move(found), run.output};
}

// The printed (time, H, B) rows of the measured cycle, from `from` to `to`, evenly thinned to
// kLoopSamples.
std::vector<std::array<double, 2>> Loop(const std::string& output, double from, double to) {
  // Column 0 is the time and is used only to choose rows; both ends of the window count. Columns 1
  // and 2 are H and B, in the order of the deck's .print line.
  std::vector<std::array<double, 2>> cycle;
  for (const std::vector<double>& row : PrintedRows(output, 3)) {
    if (row[0] >= from && row[0] <= to) cycle.push_back({row[1], row[2]});
  }
  if (cycle.size() <= kLoopSamples) return cycle;
  std::vector<std::array<double, 2>> thinned;
  for (std::size_t i = 0; i < kLoopSamples; ++i) {
    // Multiplying before dividing spreads the picks evenly and keeps both ends. With 1000 rows and
    // 400 samples, i = 1 picks 999 / 399 = 2 and i = 399 picks 999, the last row. No row is picked
    // twice, since there are more rows than samples.
    thinned.push_back(cycle[i * (cycle.size() - 1) / (kLoopSamples - 1)]);
  }
  return thinned;
}

}  // namespace

std::map<std::string, double> RunDeck(const std::string& deck, const std::string& program,
                                      const std::vector<std::string>& wanted) {
  return Run(deck, program, wanted).measured;
}

CheckResult Check(const Candidate& c, const Datasheet& sheet, const CheckOptions& options) {
  CheckResult result;
  result.steps_per_period = options.bench.steps_per_period;
  for (std::size_t i = 0; i < sheet.losses.size(); ++i) {
    // A skipped figure still gets an entry, so that result.losses[i] keeps matching
    // sheet.losses[i]. CheckWarnings numbers the figures by that position.
    if (std::string why = Uncheckable(c, sheet.losses[i]); !why.empty()) {
      LossCheck skipped;
      skipped.figure = sheet.losses[i];
      skipped.skipped = std::move(why);
      result.losses.push_back(skipped);
      continue;
    }
    // Deck numbers its nodes and measurements by the figure's place in the datasheet, even when it
    // writes one figure alone, so the same i + 1 finds them here.
    const std::string k = std::to_string(i + 1);
    // The loop's samples come from ngspice's table of every time point, two periods long: at
    // most 40,000 rows, about 2 MB of output; a finer step goes without them.
    BenchOptions printing = options.bench;
    printing.print_loop = options.bench.steps_per_period <= kMostPrintedSteps;
    const std::string deck =
        Deck(c, sheet, printing, Simulator::kNgspice, {BenchSelection::Kind::kLoss, i});
    const DeckRun run =
        Run(deck, options.program, {"e" + k, "d" + k, "bpk" + k, "br" + k, "hc" + k});
    const std::map<std::string, double>& found = run.measured;
    const LossFigure& f = sheet.losses[i];
    const LossBenchModel m = ModelOfLossBench(c, f, options.bench.core);
    LossCheck check;
    check.figure = f;
    check.peak_field = m.peak_field;
    // The energy from its relative difference, which ngspice gives to more digits than the
    // energy itself.
    check.energy = {m.energy, m.energy * (1 + found.at("d" + k))};
    // The loss is not measured separately: it is the simulated energy per cycle times the cycles
    // per second.
    check.loss = {m.loss, check.energy.simulated * f.frequency};
    check.remanence = {m.remanence, found.at("br" + k)};
    // The bench reads H where B falls through zero, which lies at negative H, while the model
    // gives its coercive field as a positive number.
    check.coercivity = {m.coercivity, -found.at("hc" + k)};
    check.peak_induction = {m.peak_induction, found.at("bpk" + k)};
    // The window is the second period, the same one that the deck's measurements cover.
    check.loop = Loop(run.output, 1 / f.frequency, 2 / f.frequency);
    result.losses.push_back(check);
  }
  if (!sheet.curve.empty()) {
    std::vector<std::string> wanted;
    for (std::size_t i = 0; i < sheet.curve.size(); ++i) {
      wanted.push_back("bc" + std::to_string(i + 1));
    }
    // One run serves all the curve points, so a single point without a result makes the whole
    // check throw. The 0 is a placeholder: Deck reads the figure index only for a loss selection.
    const std::string deck =
        Deck(c, sheet, options.bench, Simulator::kNgspice, {BenchSelection::Kind::kCurve, 0});
    const auto found = RunDeck(deck, options.program, wanted);
    for (std::size_t i = 0; i < sheet.curve.size(); ++i) {
      const CurvePoint& p = sheet.curve[i];
      result.curve.push_back({p, {ModelInductionAt(c, p.field), found.at(wanted[i])}});
    }
  }
  return result;
}

bool WithinBound(const Measured& m, double bound) {
  // The bound itself is still within. A difference that is not a number fails the comparison and
  // so counts as past any bound other than 0.
  return bound == 0 || std::fabs(m.Difference()) <= bound;
}

bool LossWithinBound(const LossCheck& check) {
  if (!check.skipped.empty()) return true;
  // Going through the table's member pointers means that a new row there is checked here without
  // further change.
  for (const LossQuantity& q : kLossQuantities) {
    if (!WithinBound(check.*q.member, q.bound)) return false;
  }
  return true;
}

bool CurveWithinBound(const CurveCheck& check) {
  return WithinBound(check.induction, kCurveBound);
}

namespace {

// The fraction becomes a signed percentage: 0.0013 with 3 decimals gives "+0.130 %".
std::string Percent(double fraction, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.*f %%", decimals, fraction * 100);
  return text;
}

std::string Value(double value, std::string_view unit) {
  char text[48];
  std::snprintf(text, sizeof text, "%.7g ", value);
  return text + std::string(unit);
}

std::string PastBound(std::string_view label, const std::string& what, const Measured& m,
                      std::string_view unit, double bound) {
  // The bound is a limit on the size of the difference, so substr(1) drops its plus sign: 0.001 is
  // shown as "0.1 %".
  return "The simulated " + std::string(label) + " " + what + " differs from the model's by " +
         Percent(m.Difference(), 3) + ", more than " + Percent(bound, 1).substr(1) + ": " +
         Value(m.simulated, unit) + " against " + Value(m.model, unit) +
         ". A finer step shows whether the step is the cause.";
}

}  // namespace

std::vector<std::string> CheckWarnings(const CheckResult& result) {
  std::vector<std::string> warnings;
  for (std::size_t i = 0; i < result.losses.size(); ++i) {
    const LossCheck& l = result.losses[i];
    const std::string figure = "of loss figure " + std::to_string(i + 1);
    if (!l.skipped.empty()) {
      warnings.push_back("Loss figure " + std::to_string(i + 1) + " was not simulated: " +
                         l.skipped + ", where the model's loss is not its loop's area.");
      // The values of a skipped figure are all 0 and their relative difference would be 0 / 0,
      // which WithinBound rejects, so the comparison below must not be reached.
      continue;
    }
    for (const LossQuantity& q : kLossQuantities) {
      if (!WithinBound(l.*q.member, q.bound)) {
        warnings.push_back(PastBound(q.label, figure, l.*q.member, q.unit, q.bound));
      }
    }
  }
  for (const CurveCheck& p : result.curve) {
    if (!CurveWithinBound(p)) {
      warnings.push_back(PastBound(kCurveQuantity.label, "at " + Value(p.point.field, "A/m"),
                                   p.induction, kCurveQuantity.unit, kCurveBound));
    }
  }
  return warnings;
}

}  // namespace corefit::spice
