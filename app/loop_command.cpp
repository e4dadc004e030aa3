// corefit loop: the model's loop at an operating point as a table, for plotting elsewhere.
#include <charconv>
#include <optional>
#include <string>

#include "app/circuit_options.h"
#include "app/command.h"
#include "app/help_text.h"
#include "app/output.h"
#include "fit/core_figures.h"
#include "fit/fit.h"
#include "fit/reading.h"
#include "fit/value_rules.h"
#include "report/loop_render.h"
#include "search/pool.h"
#include "search/search.h"
#include "text/number_text.h"
#include "text/units.h"

namespace corefit {

// Prints the hysteresis loop of one parameter set at one operating point as a table. Run gets the
// parameters either from --params, through ReadParameters, or from a fit of the values that Texts
// gathers, and takes the point from --at or the first loss figure. With both settled,
// report::MakeLoopOutput computes the rows and RenderLoop writes them in the chosen format. The
// inputs are checked before the fit, which is the slow step. The row is declared ahead because
// Hint and Help read it.
extern const CommandRow kLoopCommand;

namespace {

// The points per branch: enough for a smooth plot by default, at most a million.
constexpr int kDefaultPoints = 101;
constexpr int kMostPoints = 1000000;

// An empty result means that the text is accepted; otherwise it holds the message. The whole text
// must be used up, so "101x" is refused although from_chars reads 101 from it, and a number too
// large for an int comes back as an error code. A branch needs at least its two end points, hence
// the 2.
std::optional<std::string> CheckPoints(std::string_view text) {
  int n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size() && n >= 2 &&
      n <= kMostPoints) {
    return std::nullopt;
  }
  return std::string("\"").append(text).append("\" is not a number of points from 2 to ") +
         std::to_string(kMostPoints);
}

// The options of loop, in the order the help lists them. The material's values take their rows
// of kMaterialValues (fit/input.h) as fit's do; --params takes the place of a fit.
constexpr OptionRow kOptions[] = {
    {"--params", "Hc,Br,Bs", false,
     "the model's parameters to draw: coercive force Hc (A/m),\nremanence Br (T), saturation "
     "Bs (T); without it they are\nfitted from --knee, --sat and --loss"},
    {"--knee", "B,H", false, "as for fit: the knee point (B in T, H in A/m)"},
    {"--sat", "B,H", false, "as for fit: a point in saturation"},
    {"--loss", "P,B,F", false,
     "as for fit: a loss figure (W/m3, T, Hz); the first gives\nthe operating point without --at",
     true},
    {"--density", "RHO", false, "as for fit: the density for a loss per mass"},
    {"--grid", "", false, kGridHelp},
    {"--refine", "", false, kRefineHelp},
    {"--core", "A,Lm,Lg,N", false,
     "the core (m2, m, m, turns): the table gains the current and\nthe flux linkage N A B"},
    {"--at", "B,F", false,
     "the operating point: the peak induction B (T) or a peak\ncurrent with its unit (2.5A, "
     "needs --core), at the frequency\nF (Hz); the first loss figure's without it"},
    {"--points", "N", false, "points per branch (2 to 1000000; 101 by default)", false, false,
     CheckPoints},
    {"--format", "FORMAT", false, kFormatHelp, false, false, CheckFormat},
    {"--jobs", "N", false, "fit on N threads (as for fit)", false, false, CheckJobs},
    {"-h,--help", "", false, "show this help and exit"},
};

// The errors in this file all point to the same help, so the hint is made in one place.
std::string Hint() {
  return HintOf(kLoopCommand.name);
}

std::string Help() {
  return UsageLine(kLoopCommand) +
         "Print the model's hysteresis loop at an operating point as a table: the field H\n"
         "and the induction B on the falling branch from +Hm to -Hm, then on the rising one\n"
         "back, and with a core the current and the flux linkage of each point. The\n"
         "parameters are given (--params) or fitted as fit fits them.\n"
         "\n" +
         OptionsHelp(kOptions, 18, false) + "\n" + UnitsTable() +
         "\n"
         "Examples:\n"
         "  corefit loop --params 2.8,0.0915,0.4767 --at 0.2,100kHz --format csv\n"
         "         the loop of these parameters at 0.2 T, as CSV\n"
         "  corefit loop --knee 0.3,20 --sat 0.45,200 --loss 100000,0.2,100000 "
         "--core 52mm2,57mm,0.5mm,20 --at 2.5A,100kHz\n"
         "         the fitted loop at a peak current of 2.5 A in that core\n"
         "\n" +
         std::string(kExitStatus);
}

// The texts of the material's value options given, by the table of values.
MaterialTexts Texts(const GivenOptions& given, bool core_only) {
  // This walks the table as fit's FitInput does, reading an option that fills several adjacent
  // rows only once. The difference is `core_only`, for a run with --params.
  MaterialTexts texts;
  for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
    const std::string_view option = kMaterialValues[i].option;
    if (i > 0 && kMaterialValues[i - 1].option == option) continue;
    // With --params there is nothing to fit, so only the rows marked kTogether are read. A --knee
    // or --loss given beside --params is passed over here without being read.
    if (core_only && kMaterialValues[i].need != Need::kTogether) continue;
    const std::vector<std::string> all = given.All(option);
    // Repeated options are numbered from 1, which keeps a second --loss apart from the first, the
    // one that can give the operating point.
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (std::optional<ReadingError> error = PutOption(option, all[k], texts, k + 1)) {
        throw Error(error->message, Hint());
      }
    }
  }
  return texts;
}

// --params as three values with their units: Hc a field, Br and Bs inductions, with
// 0 < Br < Bs and Hc > 0, where the model has a loop.
Candidate ReadParameters(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Each turn takes the text up to the next comma, and what follows the last comma is added after
  // the loop. Empty parts are kept: "2.8,,0.4767" makes three parts, and the empty one goes on to
  // ReadValue as Br.
  for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos;) {
    parts.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  parts.push_back(text.substr(start));
  if (parts.size() != 3) {
    throw Error(
        "--params takes its 3 values in one argument, separated by commas: --params "
        "2.8,0.0915,0.4767",
        Hint());
  }
  // The order of this table is the order of the values in the argument, and the names serve the
  // error messages. The quantity settles which units a part may carry.
  const struct {
    const char* what;
    text::Quantity quantity;
  } values[] = {{"Hc", text::Quantity::kField},
                {"Br", text::Quantity::kInduction},
                {"Bs", text::Quantity::kInduction}};
  Stored read[3] = {};
  for (int i = 0; i < 3; ++i) {
    const text::ValueReading r = text::ReadValue(parts[i], values[i].quantity);
    if (!r.value) throw Error(std::string("--params: ") + values[i].what + ": " + r.error, Hint());
    read[i] = *r.value;
  }
  const Candidate c{.Hc = read[0], .Br = read[1], .Bs = read[2]};
  // The tests are written as !(a > b) so that a NaN is refused as well, since any comparison with
  // it is false. The values 2.8,0.0915,0.4767 pass, while with Br and Bs exchanged 0.4767 < 0.0915
  // fails, which is why the message recalls the order.
  if (!(c.Hc > 0) || !(c.Br > 0) || !(c.Br < c.Bs) || c.Bs > kHighestInduction) {
    throw Error(
        "--params: the model has a loop only for Hc above zero and 0 < Br < Bs <= 3 T; "
        "give them in the order Hc,Br,Bs",
        Hint());
  }
  return c;
}

ExitStatus Run(const RunContext& context) {
  const GivenOptions& given = context.given;
  const OutputOptions output = Output(given);
  const bool given_parameters = given.Has("--params");
  std::optional<MaterialInput> material;
  Candidate parameters;
  if (given_parameters) {
    // The partial style lets ReadMaterial accept a material that lacks the values a fit would
    // need, since here at most the core is of interest.
    ReadingStyle partial;
    partial.partial = true;
    MaterialReading reading = ReadMaterial(Texts(given, true), partial);
    if (!reading.input) throw Error(reading.error.message, Hint());
    material = std::move(*reading.input);
    parameters = ReadParameters(given["--params"]);
  } else {
    MaterialReading reading = ReadMaterial(Texts(given, false), ReadingStyle{});
    if (!reading.input) {
      // The message names --params as well, because someone who already has the parameters does
      // not need the values that were found lacking.
      throw Error(reading.error.message + " (or give the parameters with --params Hc,Br,Bs)",
                  Hint());
    }
    material = std::move(*reading.input);
  }
  // The core is optional in both ways of running. When present, it gives the table the current and
  // the flux linkage, and it allows a peak current as the operating point.
  std::optional<WoundCore> core;
  if (material->core) core = MakeWoundCore(*material->core);
  OperatingPoint point;
  if (given.Has("--at")) {
    std::string error;
    const std::optional<OperatingPoint> at = ReadOperatingPoint(given["--at"], error);
    if (!at) throw Error("--at: " + error, Hint());
    point = *at;
  } else if (!given_parameters) {
    // Without --at the first loss figure sets the point: --loss 100000,0.2,100000 gives a peak of
    // 0.2 T at 100 kHz. With --params no loss figure has been read, so there is nothing to fall
    // back on and --at is required.
    point = {OperatingPoint::Kind::kInduction, material->loss_b.value, material->loss_f.value};
  } else {
    throw Error("--params needs the operating point: --at B,F (or a peak current, --at 2.5A,F)",
                Hint());
  }
  // The point is checked whichever way it was found, and before the fit, so that a peak current
  // without a core does not cost a search first.
  if (std::optional<std::string> problem = OperatingPointProblem(point, core.has_value())) {
    throw Error("--at: " + *problem, Hint());
  }
  if (!given_parameters) {
    WorkerPool pool(Jobs(given));
    // The circuit figures are switched off, as only the fitted parameters are used from the
    // result.
    CircuitOptions none;
    none.make = false;
    const FitResult fit = FitMaterial(*material, pool, {.refine = given["--grid"] != "1"}, none);
    // With no usable parameter set the command ends with a message and the status for a failed
    // fit, and no table is printed.
    if (!fit.chosen.fitted) {
      Message("no parameter set came within 100 % of the data: there is no loop to print");
      return ExitStatus::kNotFitted;
    }
    parameters = fit.chosen.parameters;
  }
  int points = kDefaultPoints;
  // from_chars writes to points only when it succeeds, so the default of 101 stays unless a number
  // was read. The count is per branch, and the table holds a falling and a rising one.
  if (given.Has("--points"))
    std::from_chars(given["--points"].data(), given["--points"].data() + given["--points"].size(),
                    points);
  const report::LoopOutput loop =
      report::MakeLoopOutput(parameters, given_parameters, core, point, points);
  // No rows means that the peak induction is not below Bs, where the model gives no field. This
  // can be told only now, since Bs may have come from the fit just made: a peak of 0.5 T fails for
  // a Bs of 0.4767 T.
  if (loop.rows.empty()) {
    throw Error("--at: the peak induction " + text::ShortestNumber(point.value) +
                    " T is at or above the model's Bs = " + text::ShortestNumber(parameters.Bs) +
                    " T, where the model has no field: give a lower peak induction",
                Hint());
  }
  return Show(report::RenderLoop(loop, output.format));
}

}  // namespace

// Run does not use the pool of the context: it makes its own from --jobs, and only when there is
// something to fit. With --params no worker threads are needed.
const CommandRow kLoopCommand = {
    .name = "loop",
    .summary = "print the model's loop at an operating point as a table (corefit loop --help)",
    .options = kOptions,
    .help = Help,
    .fits = false,
    .starts_early = false,
    .run = Run,
};

}  // namespace corefit
