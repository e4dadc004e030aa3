// corefit batch: every row of a CSV catalogue.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/batch.h"
#include "app/circuit_options.h"
#include "app/command.h"
#include "app/delivery.h"
#include "app/help_text.h"
#include "app/output.h"
#include "app/simulation.h"
#include "console/system_console.h"
#include "fit/reading.h"
#include "fit/simulated.h"
#include "io/atomic_file.h"
#include "io/signals.h"
#include "io/system.h"
#include "io/unique_fd.h"
#include "search/pool.h"
#include "text/csv.h"
#include "text/utf8.h"

namespace corefit {

extern const CommandRow kBatchCommand;

namespace {

// The options of batch, in the order the help lists them; FILE is its plain argument.
constexpr OptionRow kOptions[] = {
    {"FILE", "FILE", true, "the CSV file, - for standard input"},
    {"--format", "FORMAT", false, kBatchFormatHelp, false, false, CheckFormat},
    {"--report", "FILE", false,
     "also write an HTML report: a summary table, then each\nmaterial's values and plots"},
    {"--jobs", "N", false,
     "fit on N threads (N >= 1; the default is one per hardware\nthread); the records are the "
     "same for every N",
     false, false, CheckJobs},
    {"--grid", "", false, kGridHelp},
    {"--refine", "", false, kRefineHelp},
    kCheckRow,
    kCheckStepsRow,
    {"--netlist", "FILE", false,
     "also write a library of the fitted materials: a subcircuit per\nrow, named "
     "corefit_ROW_NAME, taking the core A, Lm, Lg, N as\nparameters; the file is written whole "
     "or not at all"},
    kNetlistForRow,
    {"--core", "A,Lm,Lg,N", false,
     "the core for the simulator line of every row without core\ncolumns of its own: "
     "cross-section A (m2), magnetic path length\nLm without the gap (m), gap length Lg (m), turns "
     "N"},
    kAtRow,
    kSaturationFractionRow,
    kBandRow,
    {"-h,--help", "", false, "show this help and exit"},
};

std::string Hint() {
  return HintOf(kBatchCommand.name);
}

// The optional columns: the density, and the core's (all of a group or none), with the options
// that give the same values to the fit command, from the table of values.
std::string OptionalColumnsText() {
  std::string text;
  const std::string_view core_option = MaterialValueOf("A").option;
  for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
    const MaterialValue& v = kMaterialValues[i];
    if (v.need == Need::kRequired) continue;
    const bool first = v.need == Need::kOptional || kMaterialValues[i - 1].option != v.option;
    const bool last = i + 1 == kMaterialValues.size() || kMaterialValues[i + 1].option != v.option;
    text += first ? (text.empty() ? "Optional columns: " : "; ") : ",";
    text += v.key;
    if (last) text += " = " + std::string(v.option) + (first && last ? "" : " (all or none)");
  }
  return text + ". " + std::string(core_option) +
         " gives the core to every row that has none of its own; a row's own core columns win. "
         "A column curve names a row's curve file (as --curve), found beside the catalogue.";
}

// What a batch file holds, with the columns of the table of input values and the options that
// give the same values to the fit command.
std::string BatchColumnsText() {
  std::string columns = "name";
  std::string options;
  for (std::size_t i = 0; i < kInputValues.size(); ++i) {
    const InputValue& v = kInputValues[i];
    columns += (i + 1 == kInputValues.size() ? " and " : ", ") + std::string(v.key);
    const bool first = i == 0 || kInputValues[i - 1].option != v.option;
    const bool last = i + 1 == kInputValues.size() || kInputValues[i + 1].option != v.option;
    if (first && i > 0) options += ", ";
    options.append(first ? "" : ",").append(v.key);
    if (last) options += " = " + std::string(v.option);
  }
  return "The header row names the columns " + columns +
         " in any order (name is optional, other columns are ignored); each column is the value "
         "of the fit command's option: " +
         options + ". " + OptionalColumnsText() + " Further loss figures take the columns " +
         LossKey(kLossValues[0], 2) + ", " + LossKey(kLossValues[1], 2) + ", " +
         LossKey(kLossValues[2], 2) + ", " + LossKey(kLossValues[0], 3) +
         " and so on (a row whose cells of a figure are all empty has fewer figures); refining "
         "fits them together with the first. A unit may "
         "stand in a field (300 mT) or in the header for the whole column (loss_p [kW/m3]). "
         "Fields may be quoted (\"...\"). A file whose header is separated by "
         "semicolons is read with a decimal comma (0,45), where a point only groups digits in "
         "threes (100.000); any other point is refused. A row that cannot be fitted gets a "
         "record with its row number and the reason; the others go on, and so does a row "
         "longer than 1048576 bytes or with more than 16384 fields. A stray or unclosed quote, "
         "a NUL byte or a UTF-16 file ends the batch with status 2 after the records before "
         "it. Rows are read as they come and each record is written as soon as it is done; "
         "the report keeps the sections of the first 1000 materials and lists all in its "
         "summary. In CSV output a name or reason that starts with =, +, -, @, a tab or a "
         "carriage return gets a leading apostrophe, so that a spreadsheet shows it as text. "
         "While it works, a progress line is shown on standard error if that is a terminal.";
}

std::string Help() {
  return UsageLine(kBatchCommand) +
         "Fit every row of the CSV file FILE (- reads standard input), in file order.\n"
         "\n" +
         Wrapped(BatchColumnsText(), kLeadWidth) + "\n" + OptionsHelp(kOptions, 18, false) + "\n" +
         UnitsTable() +
         "\n"
         "Examples:\n"
         "  corefit batch examples/ferrites.csv\n"
         "         every material of the example catalogue, as text\n"
         "  corefit batch - --format json < materials.csv\n"
         "         a catalogue from standard input, as a JSON array\n"
         "\n" +
         std::string(kExitStatus);
}

// The values batch's options give to every row (--core), read and checked once before the file
// is opened; std::nullopt when none is given.
std::optional<MaterialInput> RowDefaults(const GivenOptions& given) {
  MaterialTexts texts;
  bool any = false;
  for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
    const std::string_view option = kMaterialValues[i].option;
    if (kMaterialValues[i].need == Need::kRequired || !given.Has(option)) continue;
    if (i > 0 && kMaterialValues[i - 1].option == option) continue;
    // Of the value options only those in batch's option table are given here.
    if (std::optional<ReadingError> error = PutOption(option, given[option], texts)) {
      throw Error(error->message, Hint());
    }
    any = true;
  }
  if (!any) return std::nullopt;
  MaterialReading reading = ReadMaterial(
      texts,
      ReadingStyle{
          .naming = Naming::kOption, .decimal_comma = false, .missing_note = {}, .partial = true});
  if (!reading.input) throw Error(reading.error.message, Hint());
  return std::move(*reading.input);
}

// The catalogue file (or standard input), read as the CSV reader asks for it.
class CatalogueFile {
 public:
  explicit CatalogueFile(const std::string& path) : shown_(path == "-" ? "standard input" : path) {
    if (path != "-") {
      io::OpenedFile opened = io::OpenForReading(path);
      if (!opened.fd.valid()) Fail(opened.error);
      file_ = std::move(opened.fd);
    }
    fd_ = path == "-" ? STDIN_FILENO : file_.get();
    regular_ = io::IsRegularFile(fd_);
  }

  const std::string& shown() const { return shown_; }
  bool regular() const { return regular_; }
  int fd() const { return fd_; }

  text::CsvReader::Source Source() {
    return [this](char* buffer, std::size_t size) -> std::size_t {
      const long n = io::ReadSome(fd_, buffer, size);
      if (n < 0) Fail(errno);
      return static_cast<std::size_t>(n);
    };
  }

  // Whether reading now would not wait: always for a file, else when bytes are there.
  bool Ready() const { return regular_ || io::InputWaiting(fd_); }

 private:
  [[noreturn]] void Fail(int error) const {
    throw Error("cannot read " + shown_ + ": " + std::strerror(error), Hint());
  }

  std::string shown_;
  io::UniqueFd file_;
  int fd_ = -1;
  bool regular_ = false;
};

// The number of data rows of a catalogue file, counted by a reading of its own; 0 when it
// cannot be read.
std::size_t CountRows(const std::string& path) {
  const io::OpenedFile file = io::OpenForReading(path);
  if (!file.fd.valid()) return 0;
  text::CsvReader reader([fd = file.fd.get()](char* buffer, std::size_t size) -> std::size_t {
    const long n = io::ReadSome(fd, buffer, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  });
  std::size_t records = 0;
  while (const std::optional<text::CsvRecord> record = reader.Next()) {
    if (record->ends_text) break;
    ++records;
  }
  return records > 0 ? records - 1 : 0;
}

// The progress line on standard error, rewritten in place; only on a terminal, and never wider
// than it, so that it leaves no wrapped line behind. `total` is the number of rows when it is
// known (a file), else 0.
class Progress {
 public:
  explicit Progress(bool shown) : shown_(shown), start_(std::chrono::steady_clock::now()) {}
  void Show(std::size_t k, std::size_t total, const std::string& name) const {
    if (!shown_) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    const int width = console::TerminalColumns(STDERR_FILENO);
    const std::size_t columns = width > 1 ? static_cast<std::size_t>(width) - 1 : 79;
    std::string head = "corefit: row " + std::to_string(k);
    if (total > 0) head += " of " + std::to_string(total);
    head += ": ";
    char tail[32];
    std::snprintf(tail, sizeof tail, " (%.1f s)", elapsed.count());
    // The name as a file gives it, kept to what the line has room for, without control
    // characters.
    constexpr std::size_t kNameColumns = 50;
    const std::size_t fixed = head.size() + std::strlen(tail);
    const std::size_t room = columns > fixed ? std::min(columns - fixed, kNameColumns) : 0;
    const std::string line =
        text::PrintableColumns(head + text::PrintableColumns(name, room) + tail, columns);
    std::fprintf(stderr, "\r\x1b[K%s", line.c_str());
    std::fflush(stderr);
  }
  void Clear() const {
    if (!shown_) return;
    std::fprintf(stderr, "\r\x1b[K");
    std::fflush(stderr);
  }

 private:
  bool shown_;
  std::chrono::steady_clock::time_point start_;
};

// Reads the catalogue as it comes and writes each record (and the report's parts) as soon as it
// and every one before it are done, so that memory does not grow with the number of rows. The
// rows are fitted a group at a time: the first of a group waits for its row, the others are only
// those already at hand, so a catalogue still being written gets each record at once. A group
// holds up to 64 rows per worker, and no more than 4,096 rows: every group ends by waiting for
// its slowest row while the other threads idle, which with 4 rows per worker cost a quarter of a
// batch of 1,000 on 15 threads, and the bound keeps the memory small for any --jobs. The header
// is read before the report file is made, and both before any search.
ExitStatus Run(const RunContext& context) {
  const GivenOptions& given = context.given;
  io::SignalGuard& signals = *context.signals;
  WorkerPool& pool = *context.pool;
  const OutputOptions options = Output(given);
  std::optional<MaterialInput> defaults = RowDefaults(given);
  // A peak current needs a core, which a row may have of its own: a row without one gets a
  // warning at that point rather than stopping the batch.
  const CircuitOptions circuit = ReadCircuitOptions(given, true, Hint());
  CatalogueFile file(given["FILE"]);
  // A row's curve file is found beside the catalogue (or from here when it comes on stdin).
  const std::string& path = given["FILE"];
  const std::string folder =
      path == "-" ? std::string() : std::filesystem::path(path).parent_path().string();
  CatalogueReader catalogue(file.Source(), std::move(defaults), folder);
  if (!catalogue.error().empty()) {
    throw Error(file.shown() + ": " + catalogue.error(), Hint());
  }
  const SimulationOptions simulation = ReadSimulation(given, Hint());
  std::optional<ReportOutput> report;
  if (!options.report.empty()) {
    io::RefuseOwnFiles(options.report, "report", file.fd(),
                       given["FILE"] == "-" ? "standard input, the catalogue"
                                            : "the catalogue '" + given["FILE"] + "'");
    report.emplace(options.report, context.provenance, signals);
  }
  std::optional<io::AtomicFile> netlist;
  std::optional<NetlistLibrary> library;
  if (!simulation.netlist.empty()) {
    io::RefuseOwnFiles(simulation.netlist, "netlist", file.fd(),
                       given["FILE"] == "-" ? "standard input, the catalogue"
                                            : "the catalogue '" + given["FILE"] + "'");
    netlist.emplace(simulation.netlist, "netlist", io::AtomicFile::Temporary::kUnnamed, &signals);
    library.emplace(simulation.simulator);
  }
  RecordOutput out(options.format, true, signals, simulation.check.has_value());

  const bool terminal = io::StatusLineTerminal(STDERR_FILENO);
  const Progress progress(terminal);
  const io::SignalGuard::Registration clear = signals.OnSignal([&progress] { progress.Clear(); });
  const std::size_t total = terminal && file.regular() ? CountRows(given["FILE"]) : 0;
  constexpr std::size_t kRowsPerWorker = 64, kMostRows = 4096;
  const std::size_t group = std::min(kRowsPerWorker * std::max(1u, pool.workers()), kMostRows);
  bool all_usable = true;
  std::size_t done = 0;
  std::vector<BatchRow> rows;
  for (;;) {
    rows.clear();
    while (rows.size() < group && (rows.empty() || catalogue.Buffered() || file.Ready())) {
      std::optional<BatchRow> row = catalogue.Next();
      if (!row) break;
      rows.push_back(std::move(*row));
    }
    if (rows.empty()) break;
    if (rows.front().input) progress.Show(done + 1, total, rows.front().name);
    FitRows(rows, pool, {.refine = given["--grid"] != "1", .check = simulation.check}, circuit,
            [&](std::size_t i, MaterialRecord record) {
              ++done;
              all_usable = all_usable && Usable(record);
              out.Add(record);
              if (report) report->Add(record);
              if (library) library->Add(record, record.row.value_or(done));
              if (i + 1 < rows.size() && rows[i + 1].input) {
                progress.Show(done + 1, total, rows[i + 1].name);
              }
            });
    // With standard output gone and no report there is nothing left to make.
    if (out.error() != 0 && !report) break;
  }
  progress.Clear();
  // A fault that ends the catalogue ends the run as bad input, after the records before it.
  if (!catalogue.error().empty()) {
    out.End(false);
    throw Error(file.shown() + ": " + catalogue.error(), Hint());
  }
  out.End();
  if (report) report->Commit();
  if (netlist) netlist->Commit(library->Text());
  return Outcome(out, all_usable);
}

}  // namespace

const CommandRow kBatchCommand = {
    .name = "batch",
    .summary = "fit every row of a CSV file (corefit batch --help)",
    .options = kOptions,
    .help = Help,
    .fits = true,
    .starts_early = true,
    .run = Run,
};

}  // namespace corefit
