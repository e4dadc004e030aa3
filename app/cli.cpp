#include "app/cli.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/argument_check.h"
#include "app/batch.h"
#include "app/delivery.h"
#include "app/provenance.h"
#include "app/version.h"
#include "console/system_console.h"
#include "error/error.h"
#include "fit/fit.h"
#include "io/signals.h"
#include "io/system.h"
#include "io/unique_fd.h"
#include "io/write_all.h"
#include "report/report.h"
#include "report/writer.h"
#include "search/pool.h"
#include "search/search.h"
#include "text/csv.h"
#include "text/escape.h"
#include "text/units.h"
#include "text/utf8.h"

namespace corefit {
namespace {

using text::Quantity;
using text::ValueReading;

using text::FindUnit;
using text::QuantityName;
using text::ReadValue;
using text::Unit;
using text::UnitList;
using text::Units;

// The hints of the bad-input errors: the help to read.
constexpr std::string_view kMainHint = "corefit --help";
constexpr std::string_view kFitHint = "corefit fit --help";
constexpr std::string_view kBatchHint = "corefit batch --help";

int Status(ExitStatus status) {
  return static_cast<int>(status);
}

// ---------------------------------------------------------------------------------------------
// The options

enum class Command { kMain, kFit, kBatch };

// One option of a command (or its positional argument, a name without "-"): the name as CLI11
// takes it, the placeholder of its value in the help (empty for a flag), whether it must be
// given, and its help text with the line breaks the help shows. CLI11 gets each option from
// here and the help lists them in this order, so the two cannot disagree.
// To add an option: a row here; after the parse its value is given["--name"] of the command's
// GivenOptions, "1" for a flag that was given, and every value of a repeatable option
// given.All("--name"), in the order given.
struct OptionRow {
  Command command;
  std::string_view name;
  std::string_view value;
  bool required;
  std::string_view help;
  bool repeatable = false;  // may be given more than once, each time with its own value
};

constexpr std::string_view kRefineHelp =
    "after the grid search, polish its best to the closest fit\nwhere the model's loss formula "
    "holds (Hm above Hc), over every\nloss figure; the result line stays the grid's";

// The options that need words of their own in the help: --format's names come from the table
// of formats (FormatList), the help and version flags are CLI11's own.
constexpr std::string_view kFormatHelp = "@formats";

constexpr OptionRow kOptions[] = {
    {Command::kMain, "-h,--help", "", false, "show this help and exit"},
    {Command::kMain, "--version", "", false, "show the version and exit"},
    {Command::kFit, "--knee", "B,H", true,
     "the knee point of the magnetisation curve: induction B (T)\nand field H (A/m)"},
    {Command::kFit, "--sat", "B,H", true,
     "a point in saturation: induction B (T) and field H (A/m); it\nmust not lie below the knee "
     "point in either"},
    {Command::kFit, "--loss", "P,B,F", true,
     "the core loss P per volume (W/m3) at the peak induction B (T)\nand the frequency F (Hz); "
     "give it again for each further loss\nfigure, which --refine fits together with the first",
     true},
    {Command::kFit, "--density", "RHO", false,
     "the material's density (kg/m3 or g/cm3): with it the loss may\nbe given per mass "
     "(W/kg), as steels' datasheets give it"},
    {Command::kFit, "--core", "A,Lm,Lg,N", false,
     "the core for the simulator line: cross-section A (m2), magnetic\npath length Lm (m), gap "
     "length Lg (m), turns N; without it the\nline holds placeholders to fill in"},
    {Command::kFit, "--name", "NAME", false, "the material's name, shown with the result"},
    {Command::kFit, "--format", "FORMAT", false, kFormatHelp},
    {Command::kFit, "--report", "FILE", false,
     "also write an HTML report with the B-H loop and the loss\ncurve; the file is written whole "
     "or not at all"},
    {Command::kFit, "--jobs", "N", false,
     "fit on N threads (N >= 1; the default is one per hardware\nthread); the result is the "
     "same for every N"},
    {Command::kFit, "--refine", "", false, kRefineHelp},
    {Command::kFit, "-h,--help", "", false, "show this help and exit"},
    {Command::kBatch, "FILE", "FILE", true, "the CSV file, - for standard input"},
    {Command::kBatch, "--format", "FORMAT", false, kFormatHelp},
    {Command::kBatch, "--report", "FILE", false,
     "also write an HTML report: a summary table, then each\nmaterial's values and plots"},
    {Command::kBatch, "--jobs", "N", false,
     "fit on N threads (N >= 1; the default is one per hardware\nthread); the records are the "
     "same for every N"},
    {Command::kBatch, "--refine", "", false, kRefineHelp},
    {Command::kBatch, "-h,--help", "", false, "show this help and exit"},
};

bool IsFlag(const OptionRow& row) {
  return row.value.empty();
}

bool IsPositional(const OptionRow& row) {
  return row.name.front() != '-';
}

// The help and version flags, which CLI11 keeps itself (set_help_flag, set_version_flag).
bool IsBuiltIn(const OptionRow& row) {
  return row.name == "-h,--help" || row.name == "--version";
}

// "text, json or csv"; with `notes` the help's "text (the default), json or csv", where a batch
// adds how it differs: "json (an array)".
std::string FormatList(bool notes, Command command = Command::kFit) {
  std::string text;
  for (std::size_t i = 0; i < report::kFormats.size(); ++i) {
    if (i > 0) text += i + 1 == report::kFormats.size() ? " or " : ", ";
    text += report::kFormats[i].name;
    if (notes && i == 0) text += " (the default)";
    if (notes && command == Command::kBatch && !report::kFormats[i].batch_note.empty()) {
      text += " (" + std::string(report::kFormats[i].batch_note) + ")";
    }
  }
  return text;
}

std::string HelpOf(const OptionRow& row) {
  return row.help == kFormatHelp ? FormatList(true, row.command) : std::string(row.help);
}

// "-h,--help" as the help shows it: "-h, --help".
std::string Shown(std::string_view name) {
  std::string shown(name);
  if (const std::size_t comma = shown.find(','); comma != std::string::npos) {
    shown.insert(comma + 1, " ");
  }
  return shown;
}

// The "Options:" block of a command's help: each option with its placeholder in a column of
// `width` after two blanks, then its help, the help's later lines under its first. With
// `long_indent` an option without a short form is moved right to line up with the long forms
// ("      --version").
std::string OptionsHelp(Command command, std::size_t width, bool long_indent) {
  std::string text = "Options:\n";
  for (const OptionRow& row : kOptions) {
    if (row.command != command || IsPositional(row)) continue;
    std::string left = Shown(row.name);
    if (long_indent && left.find(',') == std::string::npos) left.insert(0, "    ");
    if (!IsFlag(row)) left += " " + std::string(row.value);
    left.append(left.size() < width ? width - left.size() : 1, ' ');
    const std::string help = HelpOf(row);
    text += "  " + left;
    for (const char c : help) {
      text += c;
      if (c == '\n') text.append(2 + width, ' ');
    }
    text += "\n";
  }
  return text;
}

// "corefit fit --knee B,H ... [--core A,Lm,Lg,N] ...": the required options as they are, the
// others in brackets, the help and version flags left out.
std::string UsageLine(Command command, std::string_view name) {
  std::string text = "Usage: corefit " + std::string(name);
  for (const OptionRow& row : kOptions) {
    if (row.command != command || IsBuiltIn(row)) continue;
    std::string part = IsPositional(row) ? std::string(row.value) : std::string(row.name);
    if (!IsPositional(row) && !IsFlag(row)) part += " " + std::string(row.value);
    text += " " + (row.required ? part : "[" + part + "]");
  }
  return text + "\n";
}

// The values of a command's options after the parse, by the option's row.
struct GivenOptions {
  Command command;
  std::vector<std::string> values = std::vector<std::string>(std::size(kOptions));
  // Every value of a repeatable option; values holds the first.
  std::vector<std::vector<std::string>> lists =
      std::vector<std::vector<std::string>>(std::size(kOptions));

  const std::vector<std::string>& All(std::string_view name) const {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
      if (kOptions[i].command == command && kOptions[i].name == name) return lists[i];
    }
    static const std::vector<std::string> kNone;
    return kNone;
  }

  const std::string& operator[](std::string_view name) const {
    for (std::size_t i = 0; i < std::size(kOptions); ++i) {
      if (kOptions[i].command == command && kOptions[i].name == name) return values[i];
    }
    static const std::string kNone;
    return kNone;
  }
};

// The number of worker threads --jobs gives: a whole number from 1 to kMaxJobs, in decimal
// digits only; std::nullopt for anything else (0, a sign, a fraction, an empty value).
constexpr unsigned kMaxJobs = 1024;

std::optional<unsigned> ReadJobs(std::string_view text) {
  unsigned n = 0;
  const bool digits = !text.empty() && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (!digits || error != std::errc() || end != text.data() + text.size() || n < 1 ||
      n > kMaxJobs) {
    return std::nullopt;
  }
  return n;
}

// Gives `command` its options from the table; `given` receives their values.
void AddOptions(CLI::App& command, GivenOptions& given) {
  for (std::size_t i = 0; i < std::size(kOptions); ++i) {
    const OptionRow& row = kOptions[i];
    if (row.command != given.command || IsBuiltIn(row)) continue;
    std::string description = HelpOf(row);
    std::replace(description.begin(), description.end(), '\n', ' ');
    if (IsFlag(row)) {
      std::string& value = given.values[i];
      command.add_flag_callback(
          std::string(row.name), [&value] { value = "1"; }, description);
      continue;
    }
    CLI::Option* option =
        !row.repeatable ? command.add_option(std::string(row.name), given.values[i], description)
                        : command.add_option(std::string(row.name), given.lists[i], description)
                              ->expected(1)
                              ->allow_extra_args(false)
                              ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                              ->each([&value = given.values[i]](const std::string& v) {
                                if (value.empty()) value = v;
                              });
    if (row.required) option->required();
    if (!IsPositional(row)) option->option_text(std::string(row.value));
    if (row.name == "--jobs") {
      option->check(CLI::Validator(
          [](const std::string& text) -> std::string {
            if (ReadJobs(text)) return "";
            return "\"" + text + "\" is not a number of threads from 1 to " +
                   std::to_string(kMaxJobs);
          },
          "N"));
    }
    if (row.help == kFormatHelp) {
      option->check(CLI::Validator(
          [](const std::string& name) -> std::string {
            for (const report::FormatRow& format : report::kFormats) {
              if (format.name == name) return "";
            }
            return "\"" + name + "\" is not a format (" + FormatList(false) + ")";
          },
          "FORMAT"));
    }
  }
}

// How the outcome is shown: the format (text without --format) and the report file.
struct OutputOptions {
  report::Format format = report::Format::kText;
  std::string report;  // --report FILE.html, empty without it
};

OutputOptions Output(const GivenOptions& given) {
  OutputOptions options;
  for (const report::FormatRow& format : report::kFormats) {
    if (format.name == given["--format"]) options.format = format.format;
  }
  options.report = given["--report"];
  return options;
}

// Writes all of `text` to standard output; gives 0, or the errno value of the failure.
int WriteOut(const std::string& text) {
  return io::WriteAll(STDOUT_FILENO, text);
}

// A message names what it is about as given, so its control characters are made visible: no
// file name, value or name can send a terminal command or forge a line.
void Message(const std::string& text) {
  std::fprintf(stderr, "corefit: %s\n", text::Visible(text).c_str());
}

// Writes `text` to standard output: kSuccess, or kCannotWrite with the message said.
ExitStatus Show(const std::string& text) {
  if (const int error = WriteOut(text)) {
    Message(std::string("cannot write the output: ") + std::strerror(error));
    return ExitStatus::kCannotWrite;
  }
  return ExitStatus::kSuccess;
}

// The exit status of a run whose records were all handed to `out`: kCannotWrite when standard
// output failed (said here, once), else kNotFitted when a material was not fitted or its fit is
// not usable (verdict invalid).
ExitStatus Outcome(const RecordOutput& out, bool all_usable) {
  if (out.error() != 0) {
    Message(std::string("cannot write the output: ") + std::strerror(out.error()));
    return ExitStatus::kCannotWrite;
  }
  return all_usable ? ExitStatus::kSuccess : ExitStatus::kNotFitted;
}

// ---------------------------------------------------------------------------------------------
// Help

// Every quantity, one line each, with its units (the SI unit first) in a column after the
// quantity's name: at least one blank, however long a name.
std::string UnitsTable() {
  constexpr std::size_t kNameWidth = 15;
  std::string text = "Units:\n";
  for (int q = 0; q <= static_cast<int>(Quantity::kLossPerMass); ++q) {
    const auto quantity = static_cast<Quantity>(q);
    std::string what(QuantityName(quantity));
    what.append(what.size() < kNameWidth ? kNameWidth - what.size() : 1, ' ');
    const std::string units = UnitList(quantity);
    text += "  " + what + (units.empty() ? "no unit" : units) + "\n";
  }
  text +=
      "A value is a number as the dialogue reads it (decimal point, optional exponent: 1e5,\n"
      "2.5E-3; longer ones, to any number of digits, rounded correctly), optionally\n"
      "followed by a unit, with or without a blank: 300mT, \"300 mT\" (a no-break or thin\n"
      "space too). A value beyond single precision (above 3.4e38, or not 0 but below\n"
      "1.4e-45) is refused as out of range.\n"
      "The first unit of each line is the unit used without one. 1 Oe = 1000/(4 pi) A/m,\n"
      "1 G = 0.1 mT, 1 mW/cm3 = 1 kW/m3. Units are case-sensitive. A loss per mass\n"
      "(W/kg) needs the density: --density on fit, a density column in a catalogue.\n";
  return text;
}

constexpr std::string_view kExitStatus =
    "Exit status:\n"
    "  0  every material was fitted, with the verdict good or check\n"
    "  1  a material could not be fitted, or its fit is invalid (the loss figure lies\n"
    "     where the model's loss means nothing); every record is still printed. Also\n"
    "     when the program ran out of memory (then no report is written)\n"
    "  2  a bad command line, an unreadable file, an unusable batch header, or bad values\n"
    "     on the fit command line; nothing is printed on standard output. Also a report\n"
    "     file that cannot be made (found before any search). A batch file found\n"
    "     unreadable further on (a stray or open quote, a NUL byte) ends the batch after\n"
    "     the records before it\n"
    "  3  the output could not be written: standard output, or the report file at the end;\n"
    "     a closed standard output (a reader such as head that has gone) stops the output,\n"
    "     and the report is still finished and written\n"
    "  128+N  ended by signal N (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP): the\n"
    "     records finished so far are on standard output; no report is written\n";

// The lead paragraphs of the help are filled to this width.
constexpr std::size_t kLeadWidth = 85;

// `text` filled into lines of at most `width` columns, broken at blanks.
std::string Wrapped(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t column = 0;
  while (!text.empty()) {
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    if (column > 0 && column + 1 + word.size() > width) {
      out += '\n';
      column = 0;
    } else if (column > 0) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + "\n";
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
    options += (first ? "" : ",") + std::string(v.key);
    if (last) options += " = " + std::string(v.option);
  }
  return "The header row names the columns " + columns +
         " in any order (name is optional, other columns are ignored); each column is the value "
         "of the fit command's option: " +
         options + ". Further loss figures take the columns " + LossKey(kLossValues[0], 2) + ", " +
         LossKey(kLossValues[1], 2) + ", " + LossKey(kLossValues[2], 2) + ", " +
         LossKey(kLossValues[0], 3) +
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
         "\n" +
         OptionsHelp(Command::kMain, 15, true) + "\n" + UnitsTable() +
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
  return UsageLine(Command::kFit, "fit") +
         "Fit one material with the dialogue's search and show the result, what the fit is\n"
         "worth and the simulator's inductor line.\n"
         "\n" +
         OptionsHelp(Command::kFit, 18, false) + "\n" + UnitsTable() +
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
  return UsageLine(Command::kBatch, "batch") +
         "Fit every row of the CSV file FILE (- reads standard input), in file order.\n"
         "\n" +
         Wrapped(BatchColumnsText(), kLeadWidth) + "\n" + OptionsHelp(Command::kBatch, 18, false) +
         "\n" + UnitsTable() +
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

std::vector<std::string_view> SplitCommas(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return parts;
    text.remove_prefix(comma + 1);
  }
}

// Reads the comma-separated values of `option` into the values of the table `fields` that it
// gives, in the table's order.
template <class Owner, std::size_t N>
void ReadOption(std::string_view option, std::string_view text,
                const std::array<ValueField<Owner>, N>& fields, Owner& owner,
                std::optional<Stored> density = std::nullopt) {
  std::vector<const ValueField<Owner>*> slots;
  for (const ValueField<Owner>& field : fields) {
    if (field.option == option) slots.push_back(&field);
  }
  const std::vector<std::string_view> parts = SplitCommas(text);
  std::string names;
  for (const auto* slot : slots) names += (names.empty() ? "" : ",") + std::string(slot->part);
  if (parts.size() != slots.size()) {
    throw Error(std::string(option) + " takes " + std::to_string(slots.size()) +
                    " values separated by commas (" + names + "), got \"" + std::string(text) +
                    "\"",
                std::string(kFitHint));
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const ValueReading value = ReadValue(parts[i], slots[i]->quantity, {}, density);
    if (!value.value) {
      throw Error(
          std::string(option) + ": the " + std::string(slots[i]->part) + ": " + value.error +
              (value.error.find("loss per mass") != std::string::npos ? " (--density)" : ""),
          std::string(kFitHint));
    }
    owner.*slots[i]->member = {*value.value, std::string(parts[i])};
  }
}

// --jobs as checked by the parser, or one worker per hardware thread without it.
unsigned Jobs(const GivenOptions& given) {
  return ReadJobs(given["--jobs"]).value_or(DefaultWorkers());
}

// Whether the command line is a fit or a batch with the default number of workers, seen before
// it is parsed: its command first, no argument that starts with --jobs (a value that does is taken
// for the option; the threads then start after the parse) and no request for help.
bool StartsAtOnce(int argc, const char* const* argv) {
  if (argc < 2 || (std::string_view(argv[1]) != "fit" && std::string_view(argv[1]) != "batch")) {
    return false;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with("--jobs") || argument == "--help" || argument == "-h") return false;
  }
  return true;
}

// The values of the fit command's options, read and checked before anything else is done.
MaterialInput FitInput(const GivenOptions& given) {
  MaterialInput input;
  input.name = given["--name"];
  // The density first: it converts a loss given per mass.
  if (const std::string& density = given[kDensityOption]; !density.empty()) {
    const ValueReading value = ReadValue(density, text::Quantity::kDensity);
    if (!value.value) {
      throw Error(std::string(kDensityOption) + ": " + value.error, std::string(kFitHint));
    }
    input.density = GivenValue{*value.value, density};
  }
  std::optional<Stored> density;
  if (input.density) density = input.density->value;
  for (std::size_t i = 0; i < kInputValues.size(); ++i) {
    const std::string_view option = kInputValues[i].option;
    if (i == 0 || kInputValues[i - 1].option != option) {
      ReadOption(option, given[option], kInputValues, input, density);
    }
  }
  if (const std::string& core = given["--core"]; !core.empty()) {
    input.core.emplace();
    ReadOption("--core", core, kCoreValues, *input.core);
  }
  // The first --loss gives the input values; each further one a loss figure of its own.
  const std::vector<std::string>& losses = given.All("--loss");
  for (std::size_t k = 1; k < losses.size(); ++k) {
    ReadOption("--loss", losses[k], kLossValues, input.more_losses.emplace_back(), density);
  }
  if (const std::optional<std::string> reason = ImpossibleValue(input, Naming::kOption)) {
    throw Error(*reason, std::string(kFitHint));
  }
  if (const CurveCheck check = CheckCurve(input); check != CurveCheck::kInOrder) {
    throw Error(CurveCheckText(check, input) + " (--sat must not lie below --knee)",
                std::string(kFitHint));
  }
  return input;
}

// The values are read first, then the report file is made (so that a path that cannot be
// written stops the run before the search), then the search runs.
ExitStatus RunFit(const GivenOptions& given, io::SignalGuard& signals, WorkerPool& pool,
                  const std::string& provenance) {
  const OutputOptions options = Output(given);
  const MaterialInput input = FitInput(given);
  std::optional<ReportOutput> report;
  if (!options.report.empty()) report.emplace(options.report, provenance, signals);
  MaterialRecord record;
  record.name = input.name;
  record.fit = FitMaterial(input, pool, {.refine = given["--refine"] == "1"});
  RecordOutput out(options.format, false, signals);
  out.Add(record);
  out.End();
  if (report) {
    report->Add(record);
    report->Commit();
  }
  return Outcome(out, Usable(record));
}

// ---------------------------------------------------------------------------------------------
// batch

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
    throw Error("cannot read " + shown_ + ": " + std::strerror(error), std::string(kBatchHint));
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
ExitStatus RunBatch(const GivenOptions& given, io::SignalGuard& signals, WorkerPool& pool,
                    const std::string& provenance) {
  const OutputOptions options = Output(given);
  CatalogueFile file(given["FILE"]);
  CatalogueReader catalogue(file.Source());
  if (!catalogue.error().empty()) {
    throw Error(file.shown() + ": " + catalogue.error(), std::string(kBatchHint));
  }
  std::optional<ReportOutput> report;
  if (!options.report.empty()) report.emplace(options.report, provenance, signals);
  RecordOutput out(options.format, true, signals);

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
    FitRows(rows, pool, {.refine = given["--refine"] == "1"},
            [&](std::size_t i, MaterialRecord record) {
              ++done;
              all_usable = all_usable && Usable(record);
              out.Add(record);
              if (report) report->Add(record);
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
    throw Error(file.shown() + ": " + catalogue.error(), std::string(kBatchHint));
  }
  out.End();
  if (report) report->Commit();
  return Outcome(out, all_usable);
}

// The commands and their options as the check of usual slips sees them, from the table of
// options (and, for the number of values an option takes, from the tables of values).
std::span<const CommandShape> CommandShapes() {
  static const auto shapes = [] {
    struct Shapes {
      std::vector<OptionShape> fit, batch;
      std::vector<CommandShape> commands;
    };
    auto s = std::make_unique<Shapes>();
    const auto values_of = [](std::string_view option) {
      std::size_t n = 0;
      for (const InputValue& v : kInputValues) n += v.option == option;
      for (const CoreValue& v : kCoreValues) n += v.option == option;
      return std::max<std::size_t>(n, 1);
    };
    std::size_t batch_positionals = 0;
    std::string_view batch_form;
    for (const OptionRow& row : kOptions) {
      if (row.command == Command::kMain || IsBuiltIn(row)) continue;
      if (IsPositional(row)) {
        ++batch_positionals;
        batch_form = row.value;
        continue;
      }
      std::vector<OptionShape>& options = row.command == Command::kFit ? s->fit : s->batch;
      options.push_back({.name = row.name,
                         .form = row.value,
                         .values = values_of(row.name),
                         .required = row.required,
                         .allow_empty = row.name == "--name",
                         .repeatable = row.repeatable});
    }
    s->commands = {
        {.name = "fit", .options = s->fit},
        {.name = "batch",
         .options = s->batch,
         .positionals = batch_positionals,
         .positional_form = batch_form,
         .positional_required = true},
        {.name = "help", .options = {}, .positionals = 1},
    };
    return s;
  }();
  return shapes->commands;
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
  // A reader of standard output that has gone makes writes fail with EPIPE instead of ending the
  // process, so that a requested report is still finished and put in place.
  io::IgnoreBrokenPipes();
  // The version and the main help on their own are answered before the parser is built: they are
  // what a script asks most often, and CLI11 answers them by throwing. Same text as below.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    return Status(Show("corefit " COREFIT_VERSION "\n"));
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    return Status(Show(MainHelp()));
  }
  // The signal guard and the worker threads, only for the commands that fit, the guard first:
  // every thread then leaves SIGINT, SIGTERM and SIGHUP to it. The guard lives as long as the
  // process. A fit or batch without --jobs starts both at once, so that the threads start while
  // the command line is parsed and the values are read; otherwise they start once it has parsed.
  std::optional<io::SignalGuard> signals;
  std::optional<WorkerPool> pool;
  const auto start = [&](const GivenOptions* given) {
    if (!signals) signals.emplace().KeepUntilExit();
    if (!pool) pool.emplace(given == nullptr ? DefaultWorkers() : Jobs(*given));
  };
  if (StartsAtOnce(argc, argv)) start(nullptr);
  CLI::App app("corefit", "corefit");
  // Options are "--name" everywhere; "/x" is a path, on Windows too (where CLI11 would take it
  // for an option). Set before the commands are added, which copy it.
  app.allow_windows_style_options(false);
  app.set_help_flag("-h,--help", std::string(kOptions[0].help));
  app.set_version_flag("--version", "corefit " COREFIT_VERSION, std::string(kOptions[1].help));
  app.formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return MainHelp(); });
  app.require_subcommand(0, 1);

  CLI::App* help = app.add_subcommand("help", "show the help");
  std::string help_topic;
  help->add_option("command", help_topic, "fit or batch");

  GivenOptions fit_given{Command::kFit};
  CLI::App* fit = app.add_subcommand("fit", "fit one material");
  fit->formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return FitHelp(); });
  AddOptions(*fit, fit_given);

  GivenOptions batch_given{Command::kBatch};
  CLI::App* batch = app.add_subcommand("batch", "fit every row of a CSV file");
  batch->formatter_fn([](const CLI::App*, std::string, CLI::AppFormatMode) { return BatchHelp(); });
  AddOptions(*batch, batch_given);

  const auto help_of = [&]() -> std::string {
    if (fit->parsed()) return "corefit fit --help";
    if (batch->parsed()) return "corefit batch --help";
    return "corefit --help";
  };

  try {
    const std::vector<std::string_view> args(argv + std::min(argc, 1), argv + argc);
    // The command line as the report shows it, under the program's own name.
    std::vector<std::string_view> line = {"corefit"};
    line.insert(line.end(), args.begin(), args.end());
    const std::string provenance =
        Provenance(COREFIT_VERSION, std::chrono::system_clock::now(), line);
    if (const std::optional<ArgumentProblem> problem = CheckArguments(args, CommandShapes())) {
      throw Error(problem->message, problem->help);
    }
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
        throw Error("no command \"" + help_topic + "\" (the commands are fit and batch)",
                    std::string(kMainHint));
      }
      return Status(Show(text));
    }
    if (fit->parsed()) {
      start(&fit_given);
      return Status(RunFit(fit_given, *signals, *pool, provenance));
    }
    if (batch->parsed()) {
      start(&batch_given);
      return Status(RunBatch(batch_given, *signals, *pool, provenance));
    }
    throw Error("no command given", std::string(kMainHint));
  } catch (const CLI::CallForHelp&) {
    return Status(Show(app.help()));
  } catch (const CLI::CallForVersion&) {
    return Status(Show("corefit " COREFIT_VERSION "\n"));
  } catch (const CLI::ParseError& e) {
    Message(ParseErrorText(
        e, argc > 1 && !fit->parsed() && !batch->parsed() && !help->parsed() ? argv[1] : nullptr));
    std::fprintf(stderr, "Try '%s' for more information.\n", help_of().c_str());
    return Status(ExitStatus::kBadInput);
  } catch (const Error& e) {
    Message(e.what());
    if (!e.hint().empty()) {
      std::fprintf(stderr, "Try '%s' for more information.\n", e.hint().c_str());
    }
    return Status(e.status());
  } catch (const std::bad_alloc&) {
    // The report, if any, is left as it was; the records written so far stay.
    Message("out of memory");
    return Status(ExitStatus::kNotFitted);
  } catch (const std::exception& e) {
    Message(e.what());
    return Status(ExitStatus::kNotFitted);
  }
}

}  // namespace corefit
