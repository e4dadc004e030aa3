// The command line through the program itself: fit and batch against the dialogue and the search
// library, the output formats, help and version, and bad command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "search/search.h"
#include "tests/support/support.h"
#include "text/csv.h"
#include "text/number_text.h"

namespace corefit {
namespace {

using text::CsvReading;
using text::CsvRecord;
using text::ParseNumber;
using text::ReadCsv;
using text::ShortestNumber;
using Json = nlohmann::json;
using testing::Datasheet;
using testing::ProgramRun;

// These tests hold the command line's grid search to the dialogue's and the search library's,
// so every fit and batch here runs the grid search alone (--grid).
ProgramRun Corefit(std::vector<std::string> arguments, std::string_view input = "") {
  // The option goes at the end, so the arguments a test wrote keep their order and positions.
  // Other first words, such as "help", "--version" or an unknown command, pass through unchanged,
  // and a caller that gave --grid itself does not get it twice.
  if (!arguments.empty() && (arguments[0] == "fit" || arguments[0] == "batch") &&
      std::find(arguments.begin(), arguments.end(), "--grid") == arguments.end()) {
    arguments.push_back("--grid");
  }
  return testing::RunProgram(input, {.arguments = std::move(arguments)});
}

// A stored real typed as text: the shortest decimal, which the dialogue reads back exactly.
std::string Text(Stored v) {
  return ShortestNumber(v);
}

// Arguments for one fit of a datasheet, with induction before field in each pair and the loss as
// P,B,F. Values go through Text, so the program reads back the same stored reals that the library
// gets from testing::Enter. Callers may append more options after the format.
std::vector<std::string> FitArguments(const Datasheet& d, const std::string& format) {
  return {"fit",
          "--knee",
          Text(d.knee_b) + "," + Text(d.knee_h),
          "--sat",
          Text(d.sat_b) + "," + Text(d.sat_h),
          "--loss",
          Text(d.loss_p) + "," + Text(d.loss_b) + "," + Text(d.loss_f),
          "--format",
          format};
}

// The dialogue's last line for the same seven values, typed.
std::string DialogueResultLine(const Datasheet& d) {
  const std::string input = Text(d.knee_b) + "\n" + Text(d.knee_h) + "\n" + Text(d.sat_b) + "\n" +
                            Text(d.sat_h) + "\n" + Text(d.loss_p) + "\n" + Text(d.loss_b) + "\n" +
                            Text(d.loss_f) + "\n";
  // Run without arguments, the program holds the dialogue and reads the seven values from standard
  // input, one a line, in the order built above.
  const ProgramRun r = testing::RunProgram(input);
  EXPECT_EQ(r.exit_code, 0);
  std::string out = r.out;
  // The final newline has to go first: otherwise rfind would find it and the result would be
  // empty. If no newline is left, rfind gives npos, npos + 1 wraps to 0, and the whole output is
  // returned.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out.substr(out.rfind('\n') + 1);
}

using testing::Bits;

// A number field of the CSV output, read as the dialogue reads numbers.
Stored ReadBack(const std::string& text) {
  const text::NumberPrefix n = text::ParseNumberPrefix(text);
  // The number must take up the whole field; a trailing blank or unit would make the length
  // shorter than the text. The value is then rounded by Store, so it can be compared bit for bit
  // with the search's result.
  EXPECT_EQ(n.length, text.size()) << text;
  return Store(n.value);
}

// Four fixed datasheets, among them one that finds no fit, followed by random ones. The arguments
// of RandomDatasheets are constants, so that a failure names a datasheet which the next run can
// meet again.
std::vector<Datasheet> Datasheets() {
  std::vector<Datasheet> sheets = {testing::kFerrite, testing::kSteel, testing::kNoFit,
                                   testing::kCollapsedBs};
  for (const Datasheet& d : testing::RandomDatasheets(6, 20261222)) sheets.push_back(d);
  return sheets;
}

// Takes each datasheet along four paths: the search library called directly, the program's JSON,
// the dialogue and the program's CSV. The library's result is the reference; the dialogue is
// compared by its result line, which the JSON and the CSV both repeat.
TEST(Fit, FindsWhatTheDialogueAndTheSearchLibraryFind) {
  for (const Datasheet& d : Datasheets()) {
    const EnteredData data = testing::Enter(d);
    // BoundsScan narrows the ranges and FineSearch searches inside them, so the scan has to run
    // first. The empty callback drops the values the search reports on the way.
    const BestResult best = FineSearch(data, BoundsScan(data).bounds, [](Stored) {}).best;
    const std::string where = "datasheet with knee " + Text(d.knee_b) + "," + Text(d.knee_h);

    const ProgramRun json_run = Corefit(FitArguments(d, "json"));
    // An error of 1 or more counts as no fit. Lt does the comparison, so the test decides by the
    // same helper on the stored type.
    const bool fitted = Lt(best.BestError, 1);
    EXPECT_EQ(json_run.err, "") << where;
    const Json j = Json::parse(json_run.out);
    // Only a fit worth using exits 0: verdict good or check, not invalid or no_fit.
    const std::string verdict = j["verdict"];
    EXPECT_EQ(verdict == "no_fit", !fitted) << where;
    EXPECT_EQ(json_run.exit_code, verdict == "good" || verdict == "check" ? 0 : 1) << where;
    EXPECT_EQ(j["grid"]["result_line"], DialogueResultLine(d)) << where;
    EXPECT_EQ(j["fitted"], fitted) << where;
    // Comparing bit patterns allows no tolerance, and it would also tell 0 from -0, which == on
    // floats does not.
    EXPECT_EQ(Bits(j["Bs"].get<float>()), Bits(best.BestBs)) << where;
    EXPECT_EQ(Bits(j["Br"].get<float>()), Bits(best.BestBr)) << where;
    EXPECT_EQ(Bits(j["Hc"].get<float>()), Bits(best.BestHc)) << where;
    EXPECT_EQ(Bits(j["fit_error"].get<float>()), Bits(best.BestError)) << where;

    // The CSV numbers read back through the program's own reading.
    const ProgramRun csv_run = Corefit(FitArguments(d, "csv"));
    const CsvReading csv = ReadCsv(csv_run.out);
    ASSERT_TRUE(csv.table) << csv.error.message;
    // The header and the single material. The test stops here if either is missing, since both
    // records are indexed next.
    ASSERT_EQ(csv.table->records.size(), 2u) << where;
    const std::vector<std::string>& header = csv.table->records[0].fields;
    const std::vector<std::string>& row = csv.table->records[1].fields;
    // The lookup below finds a column in the header and uses its index in the row, so both must
    // have the same length.
    ASSERT_EQ(row.size(), header.size()) << where;
    // Looks a field up by its column name, so the test does not depend on the order of columns. A
    // missing column is recorded with ADD_FAILURE because the fatal ASSERT macros return without a
    // value, which a lambda returning a string cannot do.
    const auto field = [&](std::string_view name) {
      for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == name) return row[i];
      }
      ADD_FAILURE() << "no column " << name;
      return std::string();
    };
    EXPECT_EQ(Bits(ReadBack(field("Bs"))), Bits(best.BestBs)) << where;
    EXPECT_EQ(Bits(ReadBack(field("Br"))), Bits(best.BestBr)) << where;
    EXPECT_EQ(Bits(ReadBack(field("Hc"))), Bits(best.BestHc)) << where;
    EXPECT_EQ(Bits(ReadBack(field("fit_error"))), Bits(best.BestError)) << where;
    EXPECT_EQ(field("grid_result_line"), j["grid"]["result_line"]) << where;
  }
}

// The second run writes the first one's values in other units: 4.5 kG is 0.45 T, 0.2 kA/m is 200
// A/m, 100 mW/cm3 is 100000 W/m3 and 2000 G is 0.2 T. Conversion must land on the same stored
// reals, or the results would differ in their last digits.
TEST(Fit, ValuesWithUnitsFitLikeTheSameValuesInSiUnits) {
  const ProgramRun plain = Corefit({"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss",
                                    "100000,0.2,100000", "--format", "json"});
  const ProgramRun units = Corefit({"fit", "--knee", "300 mT,20 A/m", "--sat", "4.5kG,0.2kA/m",
                                    "--loss", "100mW/cm3,2000G,0.1MHz", "--format", "json"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  ASSERT_EQ(units.exit_code, 0) << units.err;
  Json a = Json::parse(plain.out);
  Json b = Json::parse(units.out);
  EXPECT_EQ(b["given"]["knee_b"], "300 mT");
  // "given" repeats the values as typed, so it differs between the runs by design. Everything
  // else, down to the deviations and the search counts, has to be equal.
  a.erase("given");
  b.erase("given");
  EXPECT_EQ(a, b);
  // Pins the result line as literal text: no zero before the decimal point, and a three-digit
  // exponent. The batch tests below expect the same line for the same material.
  EXPECT_EQ(a["grid"]["result_line"],
            "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705");
}

TEST(Fit, JsonHoldsEveryKey) {
  // A fit with a core and a name fills the optional parts of the record too. The core is typed
  // with units, and 52mm2, 5.7cm and 0.5mm must come out as 5.2e-05, 0.057 and 0.0005.
  const ProgramRun r =
      Corefit({"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000",
               "--core", "52mm2,5.7cm,0.5mm,20", "--name", "N-test", "--format", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json j = Json::parse(r.out);
  ASSERT_TRUE(j.is_object());
  for (const char* key :
       {"name", "fitted", "input", "given", "core", "Bs", "Br", "Hc", "fit_error", "deviations",
        "model", "loop", "grid", "simulator_line", "warnings", "warning_codes"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["name"], "N-test");
  for (const char* key : {"knee_b", "knee_h", "sat_b", "sat_h", "loss_p", "loss_b", "loss_f"}) {
    EXPECT_TRUE(j["input"][key].is_number()) << key;
  }
  EXPECT_EQ(j["input"]["loss_f"], 100000);
  for (const char* key : {"knee", "saturation", "loss"}) {
    EXPECT_TRUE(j["deviations"][key].is_number()) << key;
  }
  for (const char* key : {"knee_h", "sat_h", "peak_h", "loss_p"}) {
    EXPECT_TRUE(j["model"][key].is_number()) << key;
  }
  // The deviations are the model against the datasheet, (model - entered) / entered: the model's
  // knee field is above the entered 20 A/m, its loss below the entered 100000 W/m3.
  const double knee_model = j["model"]["knee_h"], loss_model = j["model"]["loss_p"];
  EXPECT_GT(knee_model, 20);
  // With a model field of about 20.2537 A/m this is (20.2537 - 20) / 20, or +0.0127. The loss
  // works the same way: (94476.1 - 100000) / 100000 is -0.0552. The sign checks would catch a
  // deviation taken the other way round.
  EXPECT_NEAR(j["deviations"]["knee"].get<double>(), (knee_model - 20) / 20, 1e-6);
  EXPECT_GT(j["deviations"]["knee"].get<double>(), 0);
  EXPECT_NEAR(j["deviations"]["loss"].get<double>(), (loss_model - 100000) / 100000, 1e-6);
  EXPECT_LT(j["deviations"]["loss"].get<double>(), 0);
  EXPECT_EQ(j["verdict"], "good");
  // The same text as simulator_line without its leading "L1 n1 n2 ", for a schematic's value
  // field.
  EXPECT_EQ(j["simulator_value"],
            "Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=5.2e-05 Lm=0.057 "
            "Lg=0.0005 N=20");
  EXPECT_EQ(j["grid"]["search"]["coarse_accepted"], 448);
  // The size of the fine grid, 1030100 points. The count does not depend on the material's values,
  // whereas the accepted count above it does.
  EXPECT_EQ(j["grid"]["search"]["fine_evaluated"], 101 * 100 * 101);
  // Read as float, because the JSON carries the shortest decimal of a stored real; as a double,
  // the same text would differ from 5.2e-5f.
  EXPECT_EQ(j["core"]["A"].get<float>(), 5.2e-5f);
  EXPECT_EQ(j["core"]["Lm"].get<float>(), 0.057f);
  EXPECT_EQ(j["simulator_line"],
            "L1 n1 n2 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=5.2e-05 Lm=0.057 Lg=0.0005 N=20");
  // With no warnings the key still holds an empty array, so a reader of the JSON need not test for
  // its absence.
  EXPECT_TRUE(j["warnings"].is_array());
  EXPECT_TRUE(j["warnings"].empty());
}

TEST(Fit, TextShowsTheFigures) {
  // No core is given here, so the simulator line shows placeholders such as A=<area m2> in place
  // of the dimensions.
  const ProgramRun r =
      Corefit({"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The parts are searched for one by one, so their order is not checked. Those that span a line
  // break or hold runs of blanks also pin the layout: moving a column by one blank fails the test.
  for (const char* part :
       {"          Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705\n",
        "Bs = 0.47673348 T, Br = 0.09148971 T, Hc = 2.7999997 A/m", "Fit error: 0.05926",
        "knee field", "saturation field", "core loss", "Br/Bs = 0.1919", "Hc 1 .. 31 A/m",
        "448 of 44100", "(101 x 100 x 101)", "Warnings: none",
        "A=<area m2> Lm=<path m> Lg=<gap m> N=<turns>",
        // The verdict near the top, the deviations as the model against the datasheet: the
        // model's knee field above the entered one, its loss below.
        "Material: (no name)\nVerdict:  good (fitted, no warning)\n",
        "  knee field                  20 A/m       20.2537 A/m     +1.27 %\n",
        "  core loss              100000 W/m3      94476.1 W/m3     -5.52 %\n",
        "Inductor value (the simulator line from Hc= on, for a schematic's value field):\n"
        "  Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=<area m2>"}) {
    EXPECT_NE(r.out.find(part), std::string::npos) << part;
  }
}

TEST(Fit, ALossPerMassWithTheDensity) {
  // A steel's 1.3 W/kg at 7650 kg/m3 is 9945 W/m3, the same fit as that loss per volume.
  const ProgramRun per_mass =
      Corefit({"fit", "--knee", "1.3,150", "--sat", "1.7,2500", "--loss", "1.3W/kg,1.5,50",
               "--density", "7.65 g/cm3", "--format", "json"});
  ASSERT_EQ(per_mass.exit_code, 0) << per_mass.err;
  const ProgramRun per_volume = Corefit({"fit", "--knee", "1.3,150", "--sat", "1.7,2500", "--loss",
                                         "9945,1.5,50", "--format", "json"});
  const Json a = Json::parse(per_mass.out), b = Json::parse(per_volume.out);
  // 7.65 g/cm3 is 7650 kg/m3, and 1.3 W/kg times 7650 kg/m3 is 9945 W/m3. The product is stored as
  // the input, so the search sees the same number in both runs.
  EXPECT_EQ(a["input"]["loss_p"], 9945);
  EXPECT_EQ(a["density"], 7650);
  // Without a density the key stays in the record with the value null. It is read through a const
  // Json, which cannot add a missing key.
  EXPECT_EQ(b["density"], nullptr);
  EXPECT_EQ(a["grid"]["result_line"], b["grid"]["result_line"]);
  // The text given stays as typed, per mass, although the fit ran on the loss per volume.
  EXPECT_EQ(a["given"]["loss_p"], "1.3W/kg");
}

// One datasheet with the outcome expected of it. The three values go straight to the options,
// units included.
struct WarningCase {
  std::vector<std::string> values;  // --knee, --sat, --loss
  // Compared as a whole list, so the order of the codes counts as well, and a warning too many
  // fails like one too few.
  std::vector<std::string> codes;
  std::string verdict;
  int exit_code;
};

TEST(Fit, Warnings) {
  // A warning does not settle the verdict by itself: square_loop alone leaves a fit at "check"
  // with status 0, while the cases with loss_below_hc are "invalid" with status 1. The first case
  // has no warnings and is the reference the others depart from.
  const WarningCase cases[] = {
      {{"0.3,20", "0.45,200", "100000,0.2,100000"}, {}, "good", 0},
      {{"0.3,20", "0.45,200", "1e9,0.1,100"}, {"no_fit"}, "no_fit", 1},
      {{"0.25,6", "0.38,80", "8000,0.1,25000"}, {"loss_below_hc", "poor_fit"}, "invalid", 1},
      // A fit error above 0.5: the model cannot follow these figures.
      {{"0.35,30", "0.40,100", "600000,0.2,100000"}, {"square_loop"}, "check", 0},
      {{"0.2,500", "0.5,8000", "50000,0.1,50000"},
       {"loss_below_hc", "cannot_follow", "collapsed_range"},
       "invalid",
       1},
      // 0.9 T is above the model's Bs and above the saturation point's induction.
      {{"0.3,20", "0.45,200", "100000,0.9,100000"},
       {"peak_above_bs", "peak_above_saturation"},
       "invalid",
       1},
      // Equal inductions: the fit cannot tell the knee from saturation, and it shows.
      {{"0.45,20", "0.45,200", "100000,0.2,100000"},
       {"loss_below_hc", "cannot_follow", "square_loop", "same_induction"},
       "invalid",
       1},
      // A NiZn ferrite at 50 mT: a close match of three figures, and the fit means nothing.
      {{"0.25,100", "0.32,1000", "50kW/m3,50mT,1MHz"}, {"loss_below_hc"}, "invalid", 1},
  };
  for (const WarningCase& c : cases) {
    const ProgramRun r = Corefit({"fit", "--knee", c.values[0], "--sat", c.values[1], "--loss",
                                  c.values[2], "--format", "json"});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.values[2];
    // The record is written to standard output even when the status is 1, so it can be parsed for
    // the failing cases too.
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["warning_codes"].get<std::vector<std::string>>(), c.codes) << c.values[2];
    // "warnings" holds the sentences and "warning_codes" the codes, one for one.
    EXPECT_EQ(j["warnings"].size(), c.codes.size());
    EXPECT_EQ(j["verdict"], c.verdict) << c.values[2];
  }
  const ProgramRun invalid =
      Corefit({"fit", "--knee", "0.25,100", "--sat", "0.32,1000", "--loss", "50kW/m3,50mT,1MHz"});
  EXPECT_NE(invalid.out.find("\nVerdict:  invalid ("), std::string::npos) << invalid.out;
  EXPECT_NE(invalid.out.find("Warning (loss_below_hc)"), std::string::npos);
  // Bare numbers are SI units, so millimetre figures typed without a unit mean an area of 52 m2
  // and a path of 57 m. The code appears twice, yet the status stays 0, because the material
  // itself still fits. A gap of 0 is accepted.
  const ProgramRun core =
      Corefit({"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000",
               "--core", "52,57,0,20", "--format", "json"});
  EXPECT_EQ(core.exit_code, 0);
  EXPECT_EQ(Json::parse(core.out)["warning_codes"], Json::array({"core_size", "core_size"}));
  // Without a fit the text still shows a result line of zeros and gives a hint about the units,
  // but it must not offer an inductor line that someone could paste into a schematic.
  const ProgramRun no_fit =
      Corefit({"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "1e9,0.1,100"});
  EXPECT_NE(no_fit.out.find("          Bs= 0 Br= 0 Hc= 0\n"), std::string::npos);
  EXPECT_NE(no_fit.out.find("Check the units"), std::string::npos);
  EXPECT_EQ(no_fit.out.find("L1 n1 n2"), std::string::npos) << "no simulator line without a fit";
  const ProgramRun poor =
      Corefit({"fit", "--knee", "0.25,6", "--sat", "0.38,80", "--loss", "8000,0.1,25000"});
  // The break and the ten blanks belong to the expected text: the warning is wrapped and its next
  // line indented.
  EXPECT_NE(poor.out.find("The largest\n          deviation is the core loss"), std::string::npos)
      << poor.out;
}

// One row for each outcome of reading. The unit in the header applies to that column's bare
// numbers, so 100 is 100 kHz, and the columns stand in another order than the options. Rows are
// counted as lines with the header as 1; the blank line is row 4, which gives no record but still
// moves the later numbers on.
const char kCatalogue[] =
    "loss_f [kHz],name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b\n"
    "100,good,0.3,20,0.45,200,100000,0.2\n"
    "100,not a number,0.3,abc,0.45,200,100000,0.2\n"
    "\n"
    "100,\"quoted, with comma\",300 mT,20,0.45,200,100 kW/m3,0.2\n"
    "100,short,0.3,20\n"
    "100,below,0.45,20,0.3,200,100000,0.2\n"
    "100,no fit,0.3,20,0.45,200,1e9,0.1\n";

TEST(Batch, RecordsInInputOrderWithReasons) {
  // One row without a usable fit is enough for status 1. The rows that could not be read are
  // reported inside the records, so standard error stays empty.
  const ProgramRun r = Corefit({"batch", "-", "--format", "json"}, kCatalogue);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  const Json j = Json::parse(r.out);
  ASSERT_TRUE(j.is_array());
  // Seven lines follow the header and the blank one is skipped. The assertion also keeps the index
  // into expected within its six entries.
  ASSERT_EQ(j.size(), 6u);
  const struct {
    int row;
    const char* name;
    bool fitted;
    const char* error;  // a part of the reason, or nullptr for a record with a fit
  } expected[] = {
      {2, "good", true, nullptr},
      {3, "not a number", false, "knee_h: \"abc\" is not a number"},
      {5, "quoted, with comma", true, nullptr},
      {6, "short", false, "sat_b: the field is missing"},
      {7, "below", false, "the saturation induction 0.3 is below the knee induction 0.45"},
      {8, "no fit", false, nullptr},
  };
  for (std::size_t i = 0; i < j.size(); ++i) {
    EXPECT_EQ(j[i]["row"], expected[i].row) << i;
    EXPECT_EQ(j[i]["name"], expected[i].name) << i;
    EXPECT_EQ(j[i]["fitted"], expected[i].fitted) << i;
    // The row "no fit" has no error either: its values were read and searched without success. So
    // a missing error tells that the row was searched, not that it was fitted; "fitted" tells
    // that.
    if (expected[i].error != nullptr) {
      EXPECT_NE(j[i]["error"].get<std::string>().find(expected[i].error), std::string::npos)
          << j[i]["error"];
    } else {
      EXPECT_FALSE(j[i].contains("error")) << i;
      EXPECT_TRUE(j[i].contains("grid")) << i;
    }
  }
  // Index 2 is the quoted row. Its 300 mT and 100 kW/m3 are the first row's 0.3 T and 100000 W/m3,
  // so both must give the same line.
  EXPECT_EQ(j[0]["grid"]["result_line"], j[2]["grid"]["result_line"]);
  EXPECT_EQ(j[5]["grid"]["result_line"], "Bs= 0 Br= 0 Hc= 0");
  EXPECT_EQ(j[5]["warning_codes"], Json::array({"no_fit"}));

  // The same records as text and CSV; the text ends with the summary, a line per material.
  const ProgramRun text = Corefit({"batch", "-"}, kCatalogue);
  EXPECT_EQ(text.exit_code, 1);
  // The five counts add up to the number of materials: 2 + 0 + 0 + 1 + 3 = 6. Rows that could not
  // be read count separately from those that found no fit.
  const std::size_t summary =
      text.out.find("\nSummary: 6 materials: 2 good, 0 check, 0 invalid, 1 no fit, 3 not read\n");
  ASSERT_NE(summary, std::string::npos) << text.out;
  // Cut off at the summary, so that the lines below are not found by chance in the materials' own
  // blocks above it.
  const std::string summary_table = text.out.substr(summary);
  for (const char* line :
       {"      2  good                good       0.47673348  0.09148971   2.7999997    0.05926  "
        "grid\n",
        "      3  not a number        not read: knee_h: \"abc\" is not a number\n",
        "      8  no fit              no_fit              -           -           -          "
        "-\n"}) {
    EXPECT_NE(summary_table.find(line), std::string::npos) << line << summary_table;
  }
  EXPECT_NE(text.out.find("Material: not a number (row 3)\nNot fitted: knee_h:"),
            std::string::npos);
  const ProgramRun csv = Corefit({"batch", "-", "--format", "csv"}, kCatalogue);
  const CsvReading table = ReadCsv(csv.out);
  ASSERT_TRUE(table.table);
  // The header and six records, unreadable rows included.
  ASSERT_EQ(table.table->records.size(), 7u);
  for (const CsvRecord& record : table.table->records) {
    // Rows that were not read must be filled up to the header's width, so that a table program
    // still lines up the columns.
    EXPECT_EQ(record.fields.size(), table.table->records[0].fields.size());
  }
  // Record 0 is the header, so this is the third material; its name follows the row number. The
  // comma inside it survives only if the output quotes the field again.
  EXPECT_EQ(table.table->records[3].fields[1], "quoted, with comma");
}

TEST(Batch, EveryRowFittedExitsZero) {
  // The lines end in CR LF. A carriage return left on the last field would turn 100000 or 50 into
  // something that is not a number, and the status would not be 0.
  const ProgramRun r = Corefit({"batch", "-", "--format", "json"},
                               "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\r\n"
                               "a,0.3,20,0.45,200,100000,0.2,100000\r\n"
                               "b,1.3,150,1.7,2500,10000,1.5,50\r\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Json j = Json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["grid"]["result_line"],
            "Bs= 1.730795383453369 Br= .7611871361732483 Hc= 37.8800163269043");
}

TEST(Batch, NamesThatAreNotUtf8StillGiveJson) {
  // Neither byte can occur in UTF-8, and JSON text has to be UTF-8. Each of the two is replaced by
  // U+FFFD, so the name keeps two characters and the fit itself is untouched.
  const ProgramRun r = Corefit({"batch", "-", "--format", "json"},
                               "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n"
                               "\xff\xfe,0.3,20,0.45,200,100000,0.2,100000\n");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Json j = Json::parse(r.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["name"], "\ufffd\ufffd");
}

TEST(Batch, DecimalCommaFile) {
  // With semicolons between the fields a comma can be the decimal sign: 0,3 is 0.3. The quoted
  // name holds a semicolon, which must not split it, and the loss of 100 takes kW/m3 from the
  // header, giving 100000 W/m3 and the usual result line.
  const std::string semicolons =
      "name;knee_b;knee_h;sat_b;sat_h;loss_p [kW/m3];loss_b;loss_f\n"
      "\"ferrite; decimal comma\";0,3;20;0,45;200;100;0,2;100000\n";
  const ProgramRun r = Corefit({"batch", "-", "--format", "json"}, semicolons);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Json j = Json::parse(r.out);
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["name"], "ferrite; decimal comma");
  // The text is kept as the file wrote it, comma included.
  EXPECT_EQ(j[0]["given"]["knee_b"], "0,3");
  EXPECT_EQ(j[0]["grid"]["result_line"],
            "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705");
}

TEST(Batch, TheExampleCatalogue) {
  const ProgramRun r =
      Corefit({"batch", COREFIT_SOURCE_DIR "/examples/ferrites.csv", "--format", "json"});
  // Four of its ferrites have their loss figure where the model's field is below Hc.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const Json j = Json::parse(r.out);
  // A lower bound, so the catalogue may grow at its end without a change here. The first row and
  // the rows listed as invalid below are tied to their places.
  ASSERT_GE(j.size(), 8u);
  EXPECT_EQ(j[0]["grid"]["result_line"],
            "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705");
  // Each row finds a fit, so the status of 1 comes from the invalid verdicts alone.
  for (const Json& record : j) EXPECT_TRUE(record["fitted"].get<bool>()) << record["name"];
  // Collects the rows' own numbers, which count the header as row 1, so row 5 is the fourth
  // material.
  std::vector<std::size_t> invalid;
  for (const Json& record : j) {
    if (record["verdict"] == "invalid") invalid.push_back(record["row"]);
  }
  EXPECT_EQ(invalid, (std::vector<std::size_t>{5, 6, 8, 9}));
}

// Runs `corefit batch FILE` with standard error on a pseudo-terminal and standard output on
// /dev/null; gives what the terminal received.
std::string BatchStandardErrorOnATerminal(const std::string& file) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  // The same flag is used for the child's end below.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  // The other end can be opened only after grantpt and unlockpt have succeeded on this one.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return "";
  }
  // Copied into a string before the fork, because ptsname returns a pointer to a buffer of its own
  // that a later call may overwrite.
  const std::string slave_name = ::ptsname(master);
  const pid_t pid = ::fork();
  // The child opens the terminal itself. The parent holds no descriptor for that end, and the read
  // loop below relies on this: with one left open in the parent, the loop would never see the
  // terminal close.
  if (pid == 0) {
    const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int null = ::open("/dev/null", O_RDWR);
    // _exit leaves without running the test program's exit handlers or flushing its buffered
    // output a second time. The status 127 then fails the check in the parent, as does an execl
    // that returns.
    if (slave < 0 || null < 0) ::_exit(127);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::execl(COREFIT_BINARY, COREFIT_BINARY, "batch", file.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string received;
  char buffer[4096];
  // Reads until the program is done, before waiting for it. Waiting first could hang: a program
  // that fills the terminal's buffer blocks in its write until someone reads.
  for (;;) {
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the program has closed the terminal's last descriptor
    received.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  // Refined, every row of the example catalogue is good or check, so its status is 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return received;
}

// The bytes of fit and batch do not depend on --jobs: one material on 1, 2, 3 and 16 threads,
// and catalogues of fewer and of more rows than threads, whose rows then run side by side (with a
// row that fails and one that does not fit among them).
TEST(Jobs, SameBytesForEveryNumberOfThreads) {
  std::vector<std::string> fit = FitArguments(testing::kSteel, "json");
  // The thread count is put last, so the loop below can replace it through back(). Corefit takes
  // its arguments by value, so the --grid it appends does not end up in this vector.
  fit.insert(fit.end(), {"--jobs", "1"});
  const ProgramRun one = Corefit(fit);
  // The run on one thread is the reference; comparing with a failed one would prove nothing.
  ASSERT_EQ(one.exit_code, 0) << one.err;
  for (const char* jobs : {"2", "3", "16"}) {
    fit.back() = jobs;
    const ProgramRun r = Corefit(fit);
    EXPECT_EQ(r.exit_code, 0) << jobs;
    EXPECT_EQ(r.out, one.out) << jobs << " threads";
  }

  std::string many = kCatalogue;
  // many begins with the header, so the first newline is the header's, and the substring is the
  // catalogue without it. Four more copies make 30 materials under one header.
  for (int copy = 0; copy < 4; ++copy) many += std::string(kCatalogue).substr(many.find('\n') + 1);
  for (const std::string& catalogue : {std::string(kCatalogue), many}) {
    const ProgramRun serial = Corefit({"batch", "-", "--format", "json", "--jobs", "1"}, catalogue);
    ASSERT_EQ(serial.exit_code, 1) << serial.err;
    ASSERT_FALSE(serial.out.empty());
    // The six materials of the short catalogue are more than 2 and 5 threads and fewer than 32;
    // the 30 of the long one are likewise between 5 and 32. The output has to keep the input order
    // whichever row finishes first.
    for (const char* jobs : {"2", "5", "32"}) {
      const ProgramRun r = Corefit({"batch", "-", "--format", "json", "--jobs", jobs}, catalogue);
      EXPECT_EQ(r.exit_code, 1) << jobs;
      // The size in the message tells which of the two catalogues failed.
      EXPECT_EQ(r.out, serial.out) << jobs << " threads, " << catalogue.size() << " bytes";
    }
  }
}

TEST(Batch, ProgressLineOnlyOnATerminal) {
  const std::string file = COREFIT_SOURCE_DIR "/examples/ferrites.csv";
  // This run goes without --grid, since it does not pass through Corefit.
  const std::string shown = BatchStandardErrorOnATerminal(file);
  EXPECT_NE(shown.find("corefit: row 1 of 10: MnZn power ferrite A ("), std::string::npos) << shown;
  EXPECT_NE(shown.find("row 10 of 10: Grain-oriented steel"), std::string::npos) << shown;
  // A carriage return and the terminal sequence that erases to the end of the line, so no part of
  // the progress line remains before the shell's prompt.
  EXPECT_TRUE(shown.ends_with("\r\x1b[K")) << "the line is cleared at the end";
  // The helper captures standard error without a terminal, and there the same command must stay
  // silent, so that logs hold no progress lines.
  EXPECT_EQ(Corefit({"batch", file}).err, "") << "nothing when standard error is a pipe";
}

// Output that cannot be written is said once and has a status of its own, 3, whether the run
// fitted or not and for the help as well.
TEST(HelpAndVersion, OutputThatCannotBeWrittenExitsThree) {
  // The second run finds no fit, which would otherwise end with status 1; the failed write takes
  // precedence. The help and version runs show that the check is not tied to the fitting commands.
  const std::vector<std::vector<std::string>> runs = {
      {"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000"},
      {"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "1e9,0.1,100", "--format", "csv"},
      {"--help"},
      {"--version"},
      {"help", "batch"},
  };
  for (const std::vector<std::string>& arguments : runs) {
    // Calls RunProgram directly, because Corefit has no way to choose where the output goes. No
    // --grid is added here.
    const ProgramRun r =
        testing::RunProgram("", {.output = testing::Output::kFullDevice, .arguments = arguments});
    EXPECT_EQ(r.exit_code, 3) << arguments.back();
    // Comparing the whole of standard error shows that the message comes once, even where the
    // output is written in several pieces.
    EXPECT_EQ(r.err, "corefit: cannot write the output: No space left on device\n")
        << arguments.back();
  }
}

TEST(HelpAndVersion, GoToStandardOutput) {
  const ProgramRun version = Corefit({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "corefit 1.0.0\n");
  EXPECT_EQ(version.err, "");

  const ProgramRun help = Corefit({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.err, "");
  // rfind with position 0 can match at the start alone, so this is a test for a prefix.
  EXPECT_EQ(help.out.rfind("Usage: corefit", 0), 0u);
  for (const char* part :
       {"fit", "batch", "Units:", "kA/m, Oe", "mW/cm3", "Exit status:", "Examples:", "--version"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // The short option and the bare command must give the same bytes as --help, so the checks above
  // hold for them as well.
  EXPECT_EQ(Corefit({"-h"}).out, help.out);
  EXPECT_EQ(Corefit({"help"}).out, help.out);

  // Corefit adds --grid after --help, and neither the extra option nor the missing --knee, --sat
  // and --loss may turn this into an error: a request for help is answered first.
  const ProgramRun fit = Corefit({"fit", "--help"});
  EXPECT_EQ(fit.exit_code, 0);
  EXPECT_EQ(fit.out.rfind("Usage: corefit fit --knee B,H", 0), 0u);
  for (const char* part : {"--sat B,H", "--loss P,B,F", "--core A,Lm,Lg,N", "T, mT, G, kG"}) {
    EXPECT_NE(fit.out.find(part), std::string::npos) << part;
  }
  // Here the first word is "help", so no --grid is added, and the text must still be the same.
  EXPECT_EQ(Corefit({"help", "fit"}).out, fit.out);
  const ProgramRun batch = Corefit({"batch", "-h"});
  EXPECT_EQ(batch.exit_code, 0);
  EXPECT_EQ(batch.out.rfind("Usage: corefit batch FILE", 0), 0u);
  EXPECT_EQ(Corefit({"help", "batch"}).out, batch.out);
}

// One command line that must be refused before anything is fitted. The message is a part of the
// first line, chosen to name the option and the value at fault; the help field is the command that
// the second line points to.
struct BadCase {
  std::vector<std::string> arguments;
  std::string input;    // standard input
  std::string message;  // a part of the first line
  std::string help;     // the command whose help the hint names
};

// Holds the form of a refusal: status 2, nothing on standard output, one line that says what is
// wrong and one that names the help. A script can thus tell a bad command line from a material
// without a usable fit, which gives status 1.
TEST(BadCommandLines, OneMessageStatusTwoNothingOnStandardOutput) {
  const std::string knee = "--knee", sat = "--sat", loss = "--loss";
  // Several values sit at a limit. "0,3,20" splits into three values where two are wanted. 1e39
  // fits a double but not a float, whose range ends near 3.4e38, while 1e309 is beyond a double
  // too; 1e-50 is above zero as typed but becomes 0 as a float. 4294967297 is 2^32 + 1, which
  // would pass as 1 if it were cut to 32 bits. The 70 sevens show that a long value is cut to 60
  // characters in the message.
  const BadCase cases[] = {
      {{"fit"}, "", "--knee is required", "corefit fit --help"},
      {{"bogus"}, "", "unknown command \"bogus\"", "corefit --help"},
      {{"--frobnicate"}, "", "--frobnicate", "corefit --help"},
      {{"fit", knee, "0.3,20", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "--knee is given more than once",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200"}, "", "--loss is required", "corefit fit --help"},
      {{"fit", knee, "0.3", sat, "0.45,200", loss, "1,1,1"},
       "",
       "--knee takes 2 values separated by commas (induction,field), got \"0.3\"",
       "corefit fit --help"},
      {{"fit", knee, "0,3,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "got \"0,3,20\"",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1"},
       "",
       "--loss takes 3 values",
       "corefit fit --help"},
      {{"fit", knee, "0.3x,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "--knee: the induction: unknown unit \"x\" in \"0.3x\"",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20 Oersted", sat, "0.45,200", loss, "1,1,1"},
       "",
       "unknown unit \"Oersted\"",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1 khz"},
       "",
       "--loss: the frequency: unknown unit \"khz\"",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "abc,200", loss, "1,1,1"},
       "",
       "--sat: the induction: \"abc\" is not a number",
       "corefit fit --help"},
      {{"fit", knee, "0.3,", sat, "0.45,200", loss, "1,1,1"},
       "",
       "--knee: the field: no value given",
       "corefit fit --help"},
      {{"fit", knee, "1e39,20", sat, "1e39,200", loss, "1,1,1"},
       "",
       "\"1e39\" is too large",
       "corefit fit --help"},
      {{"fit", knee, "0.45,20", sat, "0.3,200", loss, "1,1,1"},
       "",
       "the saturation induction 0.3 is below the knee induction 0.45",
       "corefit fit --help"},
      {{"fit", knee, "0.3,200", sat, "0.45,20", loss, "1,1,1"},
       "",
       "the saturation field 20 is below the knee field 200",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--core", "1,1,1,1 mm"},
       "",
       "--core: the turns: unknown unit \"mm\"",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--format", "xml"},
       "",
       "\"xml\" is not a format",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "extra"},
       "",
       "extra",
       "corefit fit --help"},
      {{"frobnicate"}, "", "frobnicate", "corefit --help"},
      {{"--frobnicate"}, "", "--frobnicate", "corefit --help"},
      {{"help", "frobnicate"}, "", "no command \"frobnicate\"", "corefit --help"},
      {{"batch"}, "", "FILE is required", "corefit batch --help"},
      {{"batch", "/nonexistent/x.csv"},
       "",
       "cannot read /nonexistent/x.csv: No such file or directory",
       "corefit batch --help"},
      {{"batch", "/"}, "", "cannot read /: Is a directory", "corefit batch --help"},
      {{"batch", "-"}, "", "standard input: no header row", "corefit batch --help"},
      {{"batch", "-"},
       "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b\n",
       "the header has no column loss_f",
       "corefit batch --help"},
      // Slips told with their fix, in corefit's own words.
      {{"fit", knee, "0.3", "20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "--knee takes its 2 values in one argument, separated by a comma: --knee 0.3,20",
       "corefit fit --help"},
      {{"fit", knee, "0.3", "T,20", "A/m", sat, "0.45,200", loss, "1,1,1"},
       "",
       "a value with blanks must be quoted: --knee \"0.3 T,20 A/m\"",
       "corefit fit --help"},
      {{"fit", knee, "1e309,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "--knee: the induction: \"1e309\" is out of range",
       "corefit fit --help"},
      {{"fit", "--KNEE", "0.3,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "unknown option \"--KNEE\": did you mean \"--knee\"?",
       "corefit fit --help"},
      {{knee, "0.3,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "did you mean \"corefit fit --knee 0.3,20 --sat 0.45,200 --loss 1,1,1\"?",
       "corefit fit --help"},
      {{"fit", knee, std::string(70, '7') + "x,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "\"" + std::string(60, '7') + "...\"",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--report", ""},
       "",
       "--report has an empty value",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--core", ""},
       "",
       "--core has an empty value",
       "corefit fit --help"},
      // Values no datasheet holds, refused before any search.
      {{"fit", knee, "0,20", sat, "0.45,200", loss, "1,1,1"},
       "",
       "--knee: the induction \"0\" is zero: it must be above zero",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1e5,0.2,-1e5"},
       "",
       "--loss: the frequency \"-1e5\" is negative: it must be above zero",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1e5,1e-50,1e5"},
       "",
       "--loss: the peak induction \"1e-50\" rounds to zero",
       "corefit fit --help"},
      {{"fit", knee, "20,0.3", sat, "200,0.45", loss, "1,1,1"},
       "",
       "--knee: the induction \"20\" is above 3 T: no magnetic material saturates above about "
       "2.5 T: were induction and field swapped?",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--core", "0,0,0,0"},
       "",
       "--core: the area \"0\" is zero",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--core", "1mm2,1cm,-1mm,20"},
       "",
       "--core: the gap length \"-1mm\" is negative: it must be zero or above",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--core", "1mm2,1cm,0,2.5"},
       "",
       "\"2.5\" is not a whole number",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1W/kg,1,1"},
       "",
       "\"1W/kg\" is a loss per mass: give the material's density",
       "corefit fit --help"},
      {{"batch", "-"},
       "name,knee_b,knee_h,sat_b,sat_h,loss_p [kWatt],loss_b,loss_f\n",
       "unknown unit \"kWatt\" for the column loss_p",
       "corefit batch --help"},
      {{"batch", "-"},
       "name,knee_b,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n",
       "the column knee_b appears twice",
       "corefit batch --help"},
      {{"batch", "-"},
       "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n\"open,1,2,3,4,5,6,7\n",
       "line 2: a quoted field is not closed",
       "corefit batch --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--jobs", "0"},
       "",
       "--jobs: \"0\" is not a number of threads from 1 to 1024",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--jobs", "two"},
       "",
       "--jobs: \"two\" is not a number of threads",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--jobs=-3"},
       "",
       "--jobs: \"-3\" is not a number of threads",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--jobs", "1.5"},
       "",
       "--jobs: \"1.5\" is not a number of threads",
       "corefit fit --help"},
      {{"fit", knee, "0.3,20", sat, "0.45,200", loss, "1,1,1", "--jobs", "4294967297"},
       "",
       "--jobs: \"4294967297\" is not a number of threads",
       "corefit fit --help"},
      {{"batch", "-", "--jobs", "1025"},
       "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n",
       "--jobs: \"1025\" is not a number of threads from 1 to 1024",
       "corefit batch --help"},
      {{"batch", "-", "--jobs", ""},
       "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n",
       "--jobs has an empty value",
       "corefit batch --help"},
  };
  for (const BadCase& c : cases) {
    // Corefit adds --grid to the cases that start with fit or batch. The case that starts with
    // --knee gets none, so the command suggested in its message repeats just the arguments listed.
    const ProgramRun r = Corefit(c.arguments, c.input);
    std::string shown;
    // The arguments joined with blanks, to show in a failure message which case it was.
    for (const std::string& a : c.arguments) shown += a + " ";
    EXPECT_EQ(r.exit_code, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    const std::string hint = "Try '" + c.help + "' for more information.\n";
    EXPECT_EQ(r.err.rfind("corefit: ", 0), 0u) << shown << r.err;
    // Splits standard error after its first line. The assertion comes before the position is used
    // in the two substr calls below.
    const std::size_t line_end = r.err.find('\n');
    ASSERT_NE(line_end, std::string::npos) << shown;
    // The part must stand in the first line, so a message that was broken over two lines would
    // fail.
    EXPECT_NE(r.err.substr(0, line_end).find(c.message), std::string::npos) << shown << r.err;
    // Everything after the first line must equal the hint, so a second message, a usage text or
    // progress output would fail here.
    EXPECT_EQ(r.err.substr(line_end + 1), hint) << shown;
  }
}

}  // namespace
}  // namespace corefit
