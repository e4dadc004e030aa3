// corefit fit: one material given on the command line.
#include <optional>
#include <string>

#include "app/circuit_options.h"
#include "app/command.h"
#include "app/curve_input.h"
#include "app/delivery.h"
#include "app/help_text.h"
#include "app/output.h"
#include "app/simulation.h"
#include "fit/fit.h"
#include "fit/reading.h"
#include "fit/simulated.h"
#include "io/atomic_file.h"
#include "report/writer.h"

namespace corefit {

// Turns the fit command line into one material, fits it, and hands the resulting record to
// standard output and, where asked for, to an HTML report and a netlist file. FitInput gathers the
// option texts and reads them into a MaterialInput, and Run makes the output files, calls
// FitMaterial and then fills those files. What FitInput cannot read is thrown as an Error that
// carries the hint to this command's help. The command row is declared here, ahead of its
// definition at the end, because Help and FitInput use it while the row itself points to Help and
// Run.
extern const CommandRow kFitCommand;

namespace {

// The options of fit, in the order the help lists them. The options of the material's values
// (--knee ... --core) take the values of their rows of kMaterialValues (fit/input.h), read by
// FitInput below; a new value's option needs its row here for its help.
constexpr OptionRow kOptions[] = {
    {"--knee", "B,H", true,
     "the knee point of the magnetisation curve: induction B (T)\nand field H (A/m)"},
    {"--sat", "B,H", true,
     "a point in saturation: induction B (T) and field H (A/m); it\nmust not lie below the knee "
     "point in either"},
    {"--loss", "P,B,F", true,
     "the core loss P per volume (W/m3) at the peak induction B (T)\nand the frequency F (Hz); "
     "give it again for each further loss\nfigure, which the refined fit takes together with the "
     "first",
     true},
    {"--density", "RHO", false,
     "the material's density (kg/m3 or g/cm3): with it the loss may\nbe given per mass "
     "(W/kg), as steels' datasheets give it"},
    {"--core", "A,Lm,Lg,N", false,
     "the core for the simulator line and the circuit figures\n(inductance, saturation current, "
     "watts): cross-section A (m2),\nmagnetic path length Lm without the gap (m), gap length Lg "
     "(m),\nturns N; without it the line holds placeholders to fill in"},
    {"--point", "B,H", false,
     "a further point of the magnetisation curve: induction B (T) at\nfield H (A/m); give it "
     "again for each point. The points and\nthose of --curve form one curve, which weighs as "
     "one figure",
     true},
    {"--curve", "FILE", false,
     "a digitised curve: a CSV file of field and induction with\ntheir units in the header, "
     "such as \"H (A/m),B (mT)\"; - for\nstandard input"},
    {"--remanence", "BR@H", false,
     "the remanence BR (T) of the loop driven to the peak field H\n(A/m), as a datasheet "
     "gives it: 0.1@1200"},
    {"--coercivity", "HC@H", false,
     "the coercivity HC (A/m) of the loop driven to the peak field\nH (A/m): 15@1200"},
    {"--mu-i", "MU", false,
     "the initial permeability µi (a plain number); any further\ntarget makes the fit refine "
     "over every figure given"},
    {"--al", "AL", false,
     "the ungapped core's inductance factor in nH per turn squared,\nwith --core: the "
     "initial permeability AL Lm / (µ0 A)"},
    {"--weight", "KIND=W", false,
     "the weight W of a kind of target in the fit error (1 by\ndefault; 0 leaves it out): "
     "saturation, knee, loss, curve,\nremanence, coercivity, mu_i",
     true},
    {"--name", "NAME", false, "the material's name, shown with the result", false, true},
    {"--format", "FORMAT", false, kFormatHelp, false, false, CheckFormat},
    {"--report", "FILE", false,
     "also write an HTML report with the B-H loop and the loss\ncurve; the file is written whole "
     "or not at all"},
    {"--jobs", "N", false,
     "fit on N threads (N >= 1; the default is one per hardware\nthread); the result is the "
     "same for every N",
     false, false, CheckJobs},
    {"--grid", "", false, kGridHelp},
    {"--refine", "", false, kRefineHelp},
    kCheckRow,
    kCheckStepsRow,
    {"--netlist", "FILE", false,
     "also write the fit's netlist: the core (for ngspice a subcircuit)\nand its benches, the "
     "loss figures and the curve, with their\n.meas lines; the file is written whole or not at "
     "all"},
    kNetlistForRow,
    kAtRow,
    kSaturationFractionRow,
    kBandRow,
    {"-h,--help", "", false, "show this help and exit"},
};

// The usage line and the options block are both made from the rows of kOptions, so a new row shows
// up in both without a change here. The 18 is the column for an option with its placeholder:
// "--coercivity HC@H" is 17 characters and gets one blank, and a longer one would still get one
// but push its help out of line. The examples are plain text and have to be kept in step with the
// options by hand.
std::string Help() {
  return UsageLine(kFitCommand) +
         "Fit one material: the dialogue's grid search, its best refined to the closest fit\n"
         "where the model holds (--grid leaves that out); show that answer, what it is worth,\n"
         "the simulator's inductor line and the grid search beside it.\n"
         "\n" +
         OptionsHelp(kOptions, 18, false) + "\n" + UnitsTable() +
         "\n"
         "Examples:\n"
         "  corefit fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000\n"
         "         knee 0.3 T at 20 A/m, saturation 0.45 T at 200 A/m, 100000 W/m3 at 0.2 T\n"
         "         and 100 kHz\n"
         "  corefit fit --knee 3kG,0.25Oe --sat 4.5kG,2.5Oe --loss 100mW/cm3,2kG,100kHz "
         "--core 52mm2,57mm,0,20 --format json\n"
         "         in gauss and oersted, with the core for the simulator line, as JSON\n"
         "  corefit fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000 --check "
         "--netlist ferrite.cir\n"
         "         checked in ngspice, and the netlist of the core and its benches written\n"
         "         to ferrite.cir\n"
         "  corefit fit --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000 "
         "--core 52mm2,57mm,0.5mm,20 --at 2.5A,100kHz\n"
         "         with the core's inductance, saturation current and loss in watts, and\n"
         "         the model at a peak current of 2.5 A and 100 kHz\n"
         "\n" +
         std::string(kExitStatus);
}

// The material of the options, read by the table of values and checked before anything else is
// done: every option that gives values, each --loss after the first a further loss figure.
MaterialInput FitInput(const GivenOptions& given) {
  const std::string hint = HintOf(kFitCommand.name);
  MaterialTexts texts;
  texts.name = given["--name"];
  // Some options fill several rows of the table, as --knee gives both an induction and a field.
  // The test on the row before reads such an option once, which works only while the rows of one
  // option stand next to each other.
  for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
    const std::string_view option = kMaterialValues[i].option;
    if (i > 0 && kMaterialValues[i - 1].option == option) continue;
    const std::vector<std::string> all = given.All(option);
    // PutOption gets the occurrence counted from 1, so the second --loss arrives as number 2 and
    // can be kept apart from the first. An option that was not given has an empty list and leaves
    // its texts as they were.
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (std::optional<ReadingError> error = PutOption(option, all[k], texts, k + 1)) {
        throw Error(error->message, hint);
      }
    }
  }
  // Points go in one by one in the order given, without an occurrence number, since they are all
  // members of one curve and not figures of their own.
  for (const std::string& point : given.All(kPointOption)) {
    if (std::optional<ReadingError> error = PutOption(kPointOption, point, texts)) {
      throw Error(error->message, hint);
    }
  }
  // The texts are read only when all of them are in place. They were gathered in the table's
  // order, so it does not matter whether --density comes before or after --loss on the command
  // line.
  MaterialReading reading = ReadMaterial(texts, ReadingStyle{});
  if (!reading.input) throw Error(reading.error.message, hint);
  // The move is allowed because the line above has thrown if there was no input. The curve file
  // and the weights are added to this input afterwards, so ReadMaterial has not seen them.
  MaterialInput input = std::move(*reading.input);
  if (given.Has("--curve")) AddCurveFile(given["--curve"], input, hint);
  // Weights are applied in the order given, each to the same input.weights.
  for (const std::string& weight : given.All("--weight")) SetWeight(weight, input.weights, hint);
  return input;
}

// The values are read first, then the report file is made (so that a path that cannot be
// written stops the run before the search), then the search runs.
ExitStatus Run(const RunContext& context) {
  const GivenOptions& given = context.given;
  io::SignalGuard& signals = *context.signals;
  const OutputOptions options = Output(given);
  // All the options are read before a file is made, so a bad value ends the run with no output
  // file begun.
  const MaterialInput input = FitInput(given);
  const SimulationOptions simulation = ReadSimulation(given, HintOf(kFitCommand.name));
  // This has to follow FitInput, since the reading of the circuit options depends on whether the
  // material came with a core.
  const CircuitOptions circuit =
      ReadCircuitOptions(given, input.core.has_value(), HintOf(kFitCommand.name));
  std::optional<ReportOutput> report;
  // An empty path means that no report was asked for. The optional then stays empty, and the test
  // further down skips the report.
  if (!options.report.empty()) {
    io::RefuseOwnFiles(options.report, "report", -1, "");
    report.emplace(options.report, context.provenance, signals);
  }
  std::optional<io::AtomicFile> netlist;
  // The netlist's text depends on the fitted parameters, yet its file is set up here, for the same
  // reason as the report's: a path that fails should do so before the search. The content is
  // handed over only by Commit.
  if (!simulation.netlist.empty()) {
    io::RefuseOwnFiles(simulation.netlist, "netlist", -1, "");
    netlist.emplace(simulation.netlist, "netlist", io::AtomicFile::Temporary::kUnnamed, &signals);
  }
  MaterialRecord record;
  record.name = input.name;
  // A flag that was given reads as "1", so refining is on unless --grid is there. --refine is not
  // looked at, as it only names the default.
  record.fit = FitMaterial(input, *context.pool,
                           {.refine = given["--grid"] != "1", .check = simulation.check}, circuit);
  // The record goes to standard output, and the output is ended, before the report and the netlist
  // are committed. A failure in one of those files therefore comes after the result has been
  // handed over.
  RecordOutput out(options.format, false, signals, simulation.check.has_value());
  out.Add(record);
  out.End();
  if (report) {
    report->Add(record);
    report->Commit();
  }
  // record.fit was set above, so it can be used here without a test. What may still be lacking is
  // a usable parameter set, which is what chosen.fitted tells.
  if (netlist) {
    // Without a fit there is nothing to simulate: the file is left as it was.
    if (record.fit->chosen.fitted) {
      netlist->Commit(FitNetlist(record.fit->chosen.parameters, input, simulation.steps_per_period,
                                 simulation.simulator));
    } else {
      Message("no netlist written to " + simulation.netlist + ": the material was not fitted");
    }
  }
  // The exit status takes in both how the output went and whether the record is usable, so a
  // material that could not be fitted is printed and still shows in the status.
  return Outcome(out, Usable(record));
}

}  // namespace

// Run dereferences context.pool and context.signals without a test, so whoever calls it through
// this row must have set both.
const CommandRow kFitCommand = {
    .name = "fit",
    .summary = "fit one material given on the command line (corefit fit --help)",
    .options = kOptions,
    .help = Help,
    .fits = true,
    .starts_early = true,
    .run = Run,
};

}  // namespace corefit
