/*
 * Builds the help texts from tables, so that they follow the commands, options, formats and units
 * the program has. The small functions at the top sort option rows into flags, positionals and
 * options with a value, and UsageLine and OptionsHelp lay the rows out by these kinds. MainHelp
 * joins the list of commands, the options block, the units and the exit statuses, and the
 * commands' own help functions use the same pieces. Nothing is cached: each call builds its text
 * anew.
 */
#include "app/help_text.h"

#include "report/writer.h"
#include "text/units.h"

namespace corefit {
namespace {

using text::Quantity;
using text::QuantityName;
using text::UnitList;

// corefit's own options, which come before any command.
constexpr OptionRow kMainOptions[] = {
    {"-h,--help", "", false, "show this help and exit"},
    {"--version", "", false, "show the version and exit"},
};

// An empty placeholder is what marks a flag, so an option that takes a value must name one in its
// row or the help will show it as a flag.
bool IsFlag(const OptionRow& row) {
  return row.value.empty();
}

// A name without a leading dash is a positional argument, such as COMMAND of the help command. The
// name must not be empty, as front() needs a character.
bool IsPositional(const OptionRow& row) {
  return row.name.front() != '-';
}

// The rows are constexpr and cannot hold a text built at run time, so they hold a marker that is
// swapped here for the list of formats. Any other help text passes through as it is.
std::string HelpOf(const OptionRow& row) {
  if (row.help == kFormatHelp) return FormatList(true);
  if (row.help == kBatchFormatHelp) return FormatList(true, true);
  return std::string(row.help);
}

// "-h,--help" as the help shows it: "-h, --help".
std::string Shown(std::string_view name) {
  // Only the first comma is looked for, so a row can hold one short and one long form.
  const std::size_t comma = name.find(',');
  if (comma == std::string_view::npos) return std::string(name);
  return std::string(name.substr(0, comma + 1)).append(" ").append(name.substr(comma + 1));
}

// The main help's list of commands, one a line: its name in a column, its summary.
std::string CommandList() {
  constexpr std::size_t kNameWidth = 12;
  std::string text;
  for (const CommandRow* command : Commands()) {
    std::string name(command->name);
    // The name is padded to 12 columns: "fit" gets 9 blanks. A name of 12 characters or more gets
    // one blank, which also keeps the subtraction from wrapping below zero.
    name.append(name.size() < kNameWidth ? kNameWidth - name.size() : 1, ' ');
    text += "  " + name + std::string(command->summary) + "\n";
  }
  return text;
}

}  // namespace

std::string FormatList(bool notes, bool batch) {
  std::string text;
  for (std::size_t i = 0; i < report::kFormats.size(); ++i) {
    // The last name is joined with " or " and those between with a comma, which gives "text, json
    // or csv" for three formats and no separator at all for one.
    if (i > 0) text += i + 1 == report::kFormats.size() ? " or " : ", ";
    text += report::kFormats[i].name;
    if (notes && i == 0) text += " (the default)";
    // The batch notes appear only together with `notes`; `batch` alone changes nothing.
    if (notes && batch && !report::kFormats[i].batch_note.empty()) {
      text += " (" + std::string(report::kFormats[i].batch_note) + ")";
    }
  }
  return text;
}

std::string OptionsHelp(std::span<const OptionRow> options, std::size_t width, bool long_indent) {
  std::string text = "Options:\n";
  for (const OptionRow& row : options) {
    // Positional arguments are left to the usage line, which does show them.
    if (IsPositional(row)) continue;
    std::string left = Shown(row.name);
    // The comma tells that a row has a short form. "--version" has none and moves four blanks to
    // the right, the width of "-h, ". This must come before the padding, which counts these blanks
    // as part of the column.
    if (long_indent && left.find(',') == std::string::npos) left = std::string(4, ' ').append(left);
    if (!IsFlag(row)) left.append(" ").append(row.value);
    left.append(left.size() < width ? width - left.size() : 1, ' ');
    const std::string help = HelpOf(row);
    text += "  " + left;
    for (const char c : help) {
      text += c;
      // A line break in a help text is followed by blanks up to the help column, the two leading
      // ones plus `width`: 20 for a width of 18. The rows can therefore break their lines without
      // any indent of their own.
      if (c == '\n') text.append(2 + width, ' ');
    }
    text += "\n";
  }
  return text;
}

std::string UsageLine(const CommandRow& command) {
  std::string text = "Usage: corefit " + std::string(command.name);
  for (const OptionRow& row : command.options) {
    if (row.name == "-h,--help") continue;
    // A positional argument is shown by its placeholder and an option by its name, with the
    // placeholder after it unless it is a flag. The optional --density becomes " [--density RHO]",
    // the required --knee " --knee B,H".
    std::string part = IsPositional(row) ? std::string(row.value) : std::string(row.name);
    if (!IsPositional(row) && !IsFlag(row)) part.append(" ").append(row.value);
    text.append(row.required ? " " : " [").append(part).append(row.required ? "" : "]");
  }
  return text + "\n";
}

// Every quantity, one line each, with its units (the SI unit first) in a column after the
// quantity's name: at least one blank, however long a name.
std::string UnitsTable() {
  constexpr std::size_t kNameWidth = 15;
  std::string text = "Units:\n";
  // The loop counts through the enumerators by number, so it relies on Quantity running from 0
  // without gaps and on kLossPerMass being the last. A quantity added after that one would not be
  // listed until the bound is changed.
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

// The view is made from a literal at compile time, so it can be used at any point of the program's
// start. The help functions copy it into a std::string to join it with +.
extern const std::string_view kExitStatus =
    "Exit status:\n"
    "  0  every material was fitted, with the verdict good or check\n"
    "  1  a material could not be fitted, or its fit is invalid (the loss figure lies\n"
    "     where the model's loss means nothing, the fit misses by more than half, or a\n"
    "     parameter no material has); every record is still printed. Also when the\n"
    "     program ran out of memory (then no report is written)\n"
    "  2  a bad command line, an unreadable file, an unusable batch header, or bad values\n"
    "     on the fit command line; nothing is printed on standard output. Also a report\n"
    "     file that cannot be made (found before any search). A batch file found\n"
    "     unreadable further on (a stray or open quote, a NUL byte) ends the batch after\n"
    "     the records before it\n"
    "  3  the output could not be written: standard output, or the report file at the end\n"
    "  141  the reader of standard output went away (head, say): the output stops at\n"
    "       once, quietly, and the report is still finished and written\n"
    "  128+N  ended by signal N (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP):\n"
    "         the records finished so far are on standard output; no report is written\n";

// `text` filled into lines of at most `width` columns, broken at blanks.
std::string Wrapped(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t column = 0;
  while (!text.empty()) {
    // Without a further blank, find gives npos: substr then takes the rest as the last word, and
    // remove_prefix empties the text, which ends the loop.
    const std::size_t blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text.remove_prefix(blank == std::string_view::npos ? text.size() : blank + 1);
    // The 1 stands for the blank before the word: at width 10, "hello world" needs 5 + 1 + 5 = 11
    // and is broken. A word longer than the width is never split and gets a line of its own. An
    // empty text gives a single line break.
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

// The width of 15 leaves room for "--version" with its four blanks of indent, 13 characters. The
// commands are taken from the table on each call, while the examples are fixed text.
std::string MainHelp() {
  return "Usage: corefit [COMMAND [OPTION]...]\n"
         "Fit the parameters Hc, Br and Bs of LTspice's hysteretic core model to a magnetic\n"
         "material's datasheet: a knee point and a saturation point of the magnetisation curve\n"
         "and one core-loss figure.\n"
         "\n"
         "Without arguments corefit runs its interactive dialogue (in Russian), which asks for\n"
         "the seven values one by one.\n"
         "\n"
         "Commands:\n" +
         CommandList() + "\n" + OptionsHelp(kMainOptions, 15, true) + "\n" + UnitsTable() +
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

std::string HintOf(std::string_view command) {
  return command.empty() ? "corefit --help" : "corefit " + std::string(command) + " --help";
}

}  // namespace corefit
