#include "app/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch.h"
#include "app/fit.h"
#include "app/html_report.h"
#include "app/render.h"
#include "app/version.h"
#include "io/atomic_file.h"
#include "io/system.h"
#include "io/unique_fd.h"
#include "io/write_all.h"
#include "search/search.h"
#include "text/error.h"
#include "text/units.h"

namespace corefit {
namespace {

using text::Quantity;
using text::ValueReading;

constexpr int kFitted = 0;
constexpr int kNotFitted = 1;
constexpr int kBadInput = 2;

// A command line, file or value that cannot be used: the message, and the help to point to.
struct UsageError {
  std::string message;
  std::string help;  // "corefit --help", "corefit fit --help"
};

// What every fitting command shares: how the outcome is shown.
struct OutputOptions {
  Format format = Format::kText;
  std::string report;  // --report FILE.html, empty without it
};

void AddOutputOptions(CLI::App& command, OutputOptions& options) {
  command
      .add_option_function<std::string>(
          "--format",
          [&options](const std::string& name) {
            options.format = name == "json"  ? Format::kJson
                             : name == "csv" ? Format::kCsv
                                             : Format::kText;
          },
          "text, json or csv")
      ->check(CLI::Validator(
          [](const std::string& name) -> std::string {
            if (name == "text" || name == "json" || name == "csv") return "";
            return "\"" + name + "\" is not a format (text, json or csv)";
          },
          "FORMAT"))
      ->option_text("FORMAT");
  command.add_option("--report", options.report, "an HTML report with the plots")
      ->option_text("FILE.html");
}

// Writes all of `text` to standard output; gives 0, or the errno value of the failure.
int WriteOut(const std::string& text) {
  return io::WriteAll(STDOUT_FILENO, text);
}

void Message(const std::string& text) {
  std::fprintf(stderr, "corefit: %s\n", text.c_str());
}

// Shows the outcome of a run in the chosen format, and gives its exit status.
int Deliver(const std::vector<MaterialRecord>& records, const OutputOptions& options,
            bool as_array) {
  if (const int error = WriteOut(Render(records, options.format, as_array))) {
    Message(std::string("cannot write the output: ") + std::strerror(error));
    return kNotFitted;
  }
  for (const MaterialRecord& r : records) {
    if (!Fitted(r)) return kNotFitted;
  }
  return kFitted;
}

// Runs the fits, shows their outcome and writes the report. The report file is made before any
// search runs, so that a path that cannot be written stops the run at once.
int FitAndDeliver(const std::function<std::vector<MaterialRecord>()>& fits,
                  const OutputOptions& options, bool as_array) {
  std::optional<io::AtomicFile> report;
  if (!options.report.empty()) report.emplace(options.report, "report");
  const std::vector<MaterialRecord> records = fits();
  const int status = Deliver(records, options, as_array);
  if (report) report->Commit(ReportHtml(records));
  return status;
}

// ---------------------------------------------------------------------------------------------
// Help

std::string UnitsTable() {
  const struct {
    const char* what;
    Quantity quantity;
  } rows[] = {{"induction", Quantity::kInduction}, {"field", Quantity::kField},
              {"loss", Quantity::kLoss},           {"frequency", Quantity::kFrequency},
              {"length", Quantity::kLength},       {"area", Quantity::kArea}};
  std::string text = "Units:\n";
  for (const auto& row : rows) {
    std::string what = row.what;
    what.append(12 - what.size(), ' ');
    text += "  " + what + UnitList(row.quantity) + "\n";
  }
  text +=
      "  turns       no unit\n"
      "A value is a number as the dialogue reads it (decimal point, optional exponent: 1e5,\n"
      "2.5E-3), optionally followed by a unit, with or without a blank: 300mT, \"300 mT\".\n"
      "The first unit of each line is the unit used without one. 1 Oe = 1000/(4 pi) A/m,\n"
      "1 G = 0.1 mT, 1 mW/cm3 = 1 kW/m3. Units are case-sensitive.\n";
  return text;
}

constexpr std::string_view kExitStatus =
    "Exit status:\n"
    "  0  every material was fitted\n"
    "  1  a material could not be fitted (its record is still printed), or the output\n"
    "     could not be written\n"
    "  2  a bad command line, an unreadable file, an unusable batch header, or bad values\n"
    "     on the fit command line; nothing is printed on standard output. Also a report\n"
    "     file that cannot be written\n";

std::string MainHelp() {
  return "Usage: corefit [COMMAND [OPTION]...]\n"
         "Fit the parameters Hc, Br and Bs of LTspice's hysteretic core model to a magnetic\n"
         "material's datasheet: a knee point and a saturation point of the magnetisation curve\n"
         "and one core-loss figure.\n"
         "\n"
         "Without arguments corefit runs its interactive dialogue (in Russian), which asks for\n"
         "the seven values one by one.\n"
         "\n"
         "Commands:\n"
         "  fit         fit one material given on the command line (corefit fit --help)\n"
         "  batch       fit every row of a CSV file (corefit batch --help)\n"
         "  help        show this help, or a command's: corefit help fit\n"
         "\n"
         "Options:\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "\n" +
         UnitsTable() +
         "\n"
         "Examples:\n"
         "  corefit fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000\n"
         "         a ferrite: knee 0.3 T at 20 A/m, saturation 0.45 T at 200 A/m, 100000 W/m3\n"
         "         at 0.2 T and 100 kHz\n"
         "  corefit fit --knee 300mT,20A/m --sat 450mT,2.5Oe --loss 100kW/m3,200mT,100kHz\n"
         "         the same ferrite in datasheet units, the saturation field in oersted\n"
         "  corefit batch examples/ferrites.csv --format csv > fits.csv\n"
         "         every material of a catalogue, as a table for a spreadsheet\n"
         "\n" +
         std::string(kExitStatus);
}

std::string FitHelp() {
  return "Usage: corefit fit --knee B,H --sat B,H --loss P,B,F [--core A,Lm,Lg,N] "
         "[--name NAME] [--format FORMAT] [--report FILE]\n"
         "Fit one material with the dialogue's search and show the result, what the fit is\n"
         "worth and the simulator's inductor line.\n"
         "\n"
         "Options:\n"
         "  --knee B,H        the knee point of the magnetisation curve: induction B (T)\n"
         "                    and field H (A/m)\n"
         "  --sat B,H         a point in saturation: induction B (T) and field H (A/m); it\n"
         "                    must not lie below the knee point in either\n"
         "  --loss P,B,F      the core loss P per volume (W/m3) at the peak induction B (T)\n"
         "                    and the frequency F (Hz)\n"
         "  --core A,Lm,Lg,N  the core for the simulator line: cross-section A (m2), magnetic\n"
         "                    path length Lm (m), gap length Lg (m), turns N; without it the\n"
         "                    line holds placeholders to fill in\n"
         "  --name NAME       the material's name, shown with the result\n"
         "  --format FORMAT   text (the default), json or csv\n"
         "  --report FILE     also write an HTML report with the B-H loop and the loss\n"
         "                    curve; the file is written whole or not at all\n"
         "  -h, --help        show this help and exit\n"
         "\n" +
         UnitsTable() +
         "\n"
         "Examples:\n"
         "  corefit fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000\n"
         "         knee 0.3 T at 20 A/m, saturation 0.45 T at 200 A/m, 100000 W/m3 at 0.2 T\n"
         "         and 100 kHz\n"
         "  corefit fit --knee 3kG,0.25Oe --sat 4.5kG,2.5Oe --loss 100mW/cm3,2kG,100kHz "
         "--core 52mm2,57mm,0,20 --format json\n"
         "         in gauss and oersted, with the core for the simulator line, as JSON\n"
         "\n" +
         std::string(kExitStatus);
}

std::string BatchHelp() {
  return "Usage: corefit batch FILE [--format FORMAT] [--report FILE]\n"
         "Fit every row of the CSV file FILE (- reads standard input), in file order.\n"
         "\n"
         "The header row names the columns name, knee_b, knee_h, sat_b, sat_h, loss_p, loss_b\n"
         "and loss_f in any order (name is optional, other columns are ignored); each column is\n"
         "the value of the fit command's option: knee_b,knee_h = --knee, sat_b,sat_h = --sat,\n"
         "loss_p,loss_b,loss_f = --loss. A unit may stand in a field (300 mT) or in the header\n"
         "for the whole column (loss_p [kW/m3]). Fields may be quoted (\"...\"). A file whose\n"
         "header is separated by semicolons is read with a decimal comma (0,45). A row that\n"
         "cannot be fitted gets a record with its row number and the reason; the others go on.\n"
         "While it works, a progress line is shown on standard error if that is a terminal.\n"
         "\n"
         "Options:\n"
         "  --format FORMAT   text (the default), json (an array) or csv\n"
         "  --report FILE     also write an HTML report: a summary table, then each\n"
         "                    material's values and plots\n"
         "  -h, --help        show this help and exit\n"
         "\n" +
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

// ---------------------------------------------------------------------------------------------
// fit

struct FitArguments {
  std::string name, knee, sat, loss, core;
  OutputOptions output;
};

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

struct Slot {
  const char* what;  // "induction"
  Quantity quantity;
  GivenValue* target;
};

// Reads the comma-separated values of one option into `slots`.
void ReadOption(std::string_view option, std::string_view text, std::vector<Slot> slots) {
  const std::vector<std::string_view> parts = SplitCommas(text);
  std::string names;
  for (const Slot& s : slots) names += (names.empty() ? "" : ",") + std::string(s.what);
  if (parts.size() != slots.size()) {
    throw UsageError{std::string(option) + " takes " + std::to_string(slots.size()) +
                         " values separated by commas (" + names + "), got \"" + std::string(text) +
                         "\"",
                     "corefit fit --help"};
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ValueReading value = ReadValue(parts[i], slots[i].quantity);
    if (!value.value) {
      throw UsageError{std::string(option) + ": the " + slots[i].what + ": " + value.error,
                       "corefit fit --help"};
    }
    *slots[i].target = {*value.value, std::string(parts[i])};
  }
}

std::vector<MaterialRecord> RunFit(const FitArguments& args) {
  MaterialInput input;
  input.name = args.name;
  ReadOption("--knee", args.knee,
             {{"induction", Quantity::kInduction, &input.knee_b},
              {"field", Quantity::kField, &input.knee_h}});
  ReadOption("--sat", args.sat,
             {{"induction", Quantity::kInduction, &input.sat_b},
              {"field", Quantity::kField, &input.sat_h}});
  ReadOption("--loss", args.loss,
             {{"loss", Quantity::kLoss, &input.loss_p},
              {"peak induction", Quantity::kInduction, &input.loss_b},
              {"frequency", Quantity::kFrequency, &input.loss_f}});
  if (!args.core.empty()) {
    CoreGeometry core;
    ReadOption("--core", args.core,
               {{"area", Quantity::kArea, &core.A},
                {"path length", Quantity::kLength, &core.Lm},
                {"gap length", Quantity::kLength, &core.Lg},
                {"turns", Quantity::kTurns, &core.N}});
    input.core = core;
  }
  if (const CurveCheck check = CheckCurve(input); check != CurveCheck::kInOrder) {
    throw UsageError{CurveCheckText(check, input) + " (--sat must not lie below --knee)",
                     "corefit fit --help"};
  }
  MaterialRecord record;
  record.name = args.name;
  record.fit = FitMaterial(input, DefaultWorkers());
  return {std::move(record)};
}

// ---------------------------------------------------------------------------------------------
// batch

std::string ReadWhole(const std::string& path) {
  const bool standard_input = path == "-";
  io::OpenedFile file;
  if (!standard_input) file = io::OpenForReading(path);
  const int fd = standard_input ? STDIN_FILENO : file.fd.get();
  const std::string shown = standard_input ? "standard input" : path;
  if (fd < 0) {
    throw UsageError{"cannot read " + shown + ": " + std::strerror(file.error),
                     "corefit batch --help"};
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    const long n = io::ReadSome(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      const int error = errno;
      throw UsageError{"cannot read " + shown + ": " + std::strerror(error),
                       "corefit batch --help"};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// The progress line on standard error, rewritten in place; only on a terminal.
class Progress {
 public:
  Progress()
      : shown_(io::StatusLineTerminal(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {}
  void Show(std::size_t k, std::size_t n, const std::string& name) const {
    if (!shown_) return;
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
    // The name as a file gives it, kept to one short line without control characters.
    std::string shown = name.substr(0, 50);
    for (char& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    std::fprintf(stderr, "\r\x1b[Kcorefit: row %zu of %zu: %s (%.1f s)", k, n, shown.c_str(),
                 elapsed.count());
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

std::vector<MaterialRecord> RunBatch(const std::string& path) {
  const std::string text = ReadWhole(path);
  const BatchReading reading = ReadBatch(text);
  if (!reading.rows) {
    throw UsageError{(path == "-" ? "standard input" : path) + ": " + reading.error,
                     "corefit batch --help"};
  }
  const std::vector<BatchRow>& rows = *reading.rows;
  std::vector<MaterialRecord> records;
  records.reserve(rows.size());
  const Progress progress;
  WorkerPool pool(DefaultWorkers());  // started once for every row
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const BatchRow& row = rows[i];
    MaterialRecord record;
    record.row = row.row;
    record.name = row.name;
    if (row.input) {
      progress.Show(i + 1, rows.size(), row.name);
      record.fit = FitMaterial(*row.input, pool);
    } else {
      record.error = row.error;
    }
    records.push_back(std::move(record));
  }
  progress.Clear();
  return records;
}

// The parser's message, in this program's words where the parser's own are unclear: a first
// word that is no command (`first_word`, when no command was recognised), and an option given
// twice.
std::string ParseErrorText(const CLI::ParseError& e, const char* first_word) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e) && first_word && first_word[0] != '-') {
    return std::string("unknown command \"") + first_word +
           "\" (the commands are fit, batch and help)";
  }
  const std::string text = e.what();
  if (const std::size_t at = text.find(": At Most 1 required but received");
      dynamic_cast<const CLI::ArgumentMismatch*>(&e) && at != std::string::npos) {
    return text.substr(0, at) + " is given more than once";
  }
  return text;
}

}  // namespace

int RunCommandLine(int argc, const char* const* argv) {
  CLI::App app("corefit", "corefit");
  // Options are "--name" everywhere; "/x" is a path, on Windows too (where CLI11 would take it
  // for an option). Set before the commands are added, which copy it.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "corefit " COREFIT_VERSION);
  app.formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return MainHelp(); });
  app.require_subcommand(0, 1);

  CLI::App* help = app.add_subcommand("help", "show the help");
  std::string help_topic;
  help->add_option("command", help_topic, "fit or batch");

  FitArguments fit_args;
  CLI::App* fit = app.add_subcommand("fit", "fit one material");
  fit->formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return FitHelp(); });
  fit->add_option("--knee", fit_args.knee, "knee point B,H")->required();
  fit->add_option("--sat", fit_args.sat, "saturation point B,H")->required();
  fit->add_option("--loss", fit_args.loss, "core loss P,B,F")->required();
  fit->add_option("--core", fit_args.core, "core A,Lm,Lg,N");
  fit->add_option("--name", fit_args.name, "the material's name");
  AddOutputOptions(*fit, fit_args.output);

  std::string batch_file;
  OutputOptions batch_output;
  CLI::App* batch = app.add_subcommand("batch", "fit every row of a CSV file");
  batch->formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return BatchHelp(); });
  batch->add_option("FILE", batch_file, "the CSV file, - for standard input")->required();
  AddOutputOptions(*batch, batch_output);

  const auto help_of = [&]() -> std::string {
    if (fit->parsed()) return "corefit fit --help";
    if (batch->parsed()) return "corefit batch --help";
    return "corefit --help";
  };

  try {
    app.parse(argc, argv);
    if (help->parsed()) {
      std::string text;
      if (help_topic.empty()) {
        text = MainHelp();
      } else if (help_topic == "fit") {
        text = FitHelp();
      } else if (help_topic == "batch") {
        text = BatchHelp();
      } else {
        throw UsageError{"no command \"" + help_topic + "\" (the commands are fit and batch)",
                         "corefit --help"};
      }
      return WriteOut(text) == 0 ? 0 : kNotFitted;
    }
    if (fit->parsed())
      return FitAndDeliver([&] { return RunFit(fit_args); }, fit_args.output, false);
    if (batch->parsed()) {
      return FitAndDeliver([&] { return RunBatch(batch_file); }, batch_output, true);
    }
    throw UsageError{"no command given", "corefit --help"};
  } catch (const CLI::CallForHelp&) {
    return WriteOut(app.help()) == 0 ? 0 : kNotFitted;
  } catch (const CLI::CallForVersion&) {
    return WriteOut("corefit " COREFIT_VERSION "\n") == 0 ? 0 : kNotFitted;
  } catch (const CLI::ParseError& e) {
    Message(ParseErrorText(
        e, argc > 1 && !fit->parsed() && !batch->parsed() && !help->parsed() ? argv[1] : nullptr));
    std::fprintf(stderr, "Try '%s' for more information.\n", help_of().c_str());
    return kBadInput;
  } catch (const UsageError& e) {
    Message(e.message);
    std::fprintf(stderr, "Try '%s' for more information.\n", e.help.c_str());
    return kBadInput;
  } catch (const Error& e) {
    Message(e.what());
    return kBadInput;
  }
}

}  // namespace corefit
