// Every value of the table of values, optional ones included: which outputs show it, read the
// same from the fit command's options and from a catalogue's columns; and the kinds of fault a
// reading tells.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fit/input.h"
#include "fit/reading.h"
#include "tests/support/support.h"
#include "text/csv.h"
#include "text/number_text.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using testing::ProgramRun;

ProgramRun Corefit(std::vector<std::string> arguments, std::string_view input = "") {
  return testing::RunProgram(input, {.arguments = std::move(arguments)});
}

// One value: its text as given, the value it stands for in SI units (worked out here, not by
// the program), and the outputs that show it.
struct ValueCase {
  std::string_view key;
  std::string text;
  float si;
  bool text_output, json, csv, report;
};

// The loss is given per mass, so that the density is used: 13 W/kg at 7650 kg/m3 is 99450 W/m3.
const ValueCase kCases[] = {
    {"density", "7650", 7650.0f, true, true, true, true},
    {"knee_b", "0.3", 0.3f, true, true, true, true},
    {"knee_h", "20", 20.0f, true, true, true, true},
    {"sat_b", "0.45", 0.45f, true, true, true, true},
    {"sat_h", "200", 200.0f, true, true, true, true},
    {"loss_p", "13W/kg", 99450.0f, true, true, true, true},
    {"loss_b", "0.2", 0.2f, true, true, true, true},
    {"loss_f", "100000", 100000.0f, true, true, true, true},
    // The core shows in the simulator line of every output, and by its keys in JSON.
    {"A", "5.2e-05", 5.2e-05f, true, true, true, true},
    {"Lm", "0.057", 0.057f, true, true, true, true},
    {"Lg", "0.001", 0.001f, true, true, true, true},
    {"N", "20", 20.0f, true, true, true, true},
    // The further targets show as given in the text, JSON and CSV (the report shows the fit
    // against them, not these inputs).
    {"remanence", "0.12", 0.12f, true, true, true, false},
    {"remanence_hmax", "1200", 1200.0f, true, true, true, false},
    {"coercivity", "15", 15.0f, true, true, true, false},
    {"coercivity_hmax", "1000", 1000.0f, true, true, true, false},
    {"mu_i", "2300", 2300.0f, true, true, true, false},
    {"al", "2600", 2600.0f, true, true, true, false},
};

const ValueCase& CaseOf(std::string_view key) {
  for (const ValueCase& c : kCases) {
    if (c.key == key) return c;
  }
  ADD_FAILURE() << "no case for the value " << key;
  return kCases[0];
}

// The fit command's options for every value of the table, from the cases.
std::vector<std::string> FitArguments() {
  std::vector<std::string> args = {"fit"};
  for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
    const std::string_view option = kMaterialValues[i].option;
    if (i > 0 && kMaterialValues[i - 1].option == option) {
      args.back() += kMaterialValues[i].separator + CaseOf(kMaterialValues[i].key).text;
      continue;
    }
    args.emplace_back(option);
    args.push_back(CaseOf(kMaterialValues[i].key).text);
  }
  return args;
}

// Whether `json` holds `key` with the value `si` anywhere.
bool JsonHolds(const Json& json, std::string_view key, float si) {
  if (json.is_object()) {
    for (const auto& [k, v] : json.items()) {
      if (k == key && v.is_number() && v.get<float>() == si) return true;
      if (JsonHolds(v, key, si)) return true;
    }
  }
  if (json.is_array()) {
    for (const Json& v : json) {
      if (JsonHolds(v, key, si)) return true;
    }
  }
  return false;
}

// "20 A/m", "N=20" or, for a plain number, "initial permeability 2300": the value as a reader
// of a text, a CSV cell or the report sees it.
bool TextShows(const std::string& text, const MaterialValue& value, float si) {
  const std::string number = text::ShortestNumber(si);
  const std::string_view unit = SiUnit(value.quantity);
  return (!unit.empty() && text.find(number + " " + std::string(unit)) != std::string::npos) ||
         text.find(std::string(value.key) + "=" + number) != std::string::npos ||
         (unit.empty() && text.find(std::string(value.label) + " " + number) != std::string::npos);
}

bool CsvShows(const std::string& csv, const MaterialValue& value, float si) {
  const text::CsvTable table = text::ReadCsv(csv).table.value();
  const std::vector<std::string>& header = table.records.at(0).fields;
  const std::vector<std::string>& row = table.records.at(1).fields;
  const std::string number = text::ShortestNumber(si);
  for (std::size_t i = 0; i < header.size() && i < row.size(); ++i) {
    if (header[i] == value.key && row[i] == number) return true;
    if (row[i].find(std::string(value.key) + "=" + number) != std::string::npos) return true;
  }
  return false;
}

TEST(InputValues, EachShowsInTheOutputsOfItsRow) {
  char pattern[] = "/tmp/corefit-values-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  const std::string report = (folder / "r.html").string();
  std::vector<std::string> args = FitArguments();
  const ProgramRun text = Corefit(args);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  args.insert(args.end(), {"--format", "json", "--report", report});
  const ProgramRun json = Corefit(args);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  args.resize(args.size() - 4);
  args.insert(args.end(), {"--format", "csv"});
  const ProgramRun csv = Corefit(args);
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  std::ifstream in(report);
  const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Json j = Json::parse(json.out);
  for (const MaterialValue& value : kMaterialValues) {
    const ValueCase& c = CaseOf(value.key);
    const std::string number = text::ShortestNumber(c.si);
    EXPECT_EQ(TextShows(text.out, value, c.si), c.text_output) << value.key;
    EXPECT_EQ(JsonHolds(j, value.key, c.si), c.json) << value.key;
    EXPECT_EQ(CsvShows(csv.out, value, c.si), c.csv) << value.key;
    const bool in_report =
        page.find("data-key=\"" + std::string(value.key) + "\">" + number) != std::string::npos ||
        page.find(std::string(value.key) + "=" + number) != std::string::npos;
    EXPECT_EQ(in_report, c.report) << value.key;
  }
  std::filesystem::remove_all(folder);
}

// A catalogue whose columns are every key of the table gives the material the options give.
TEST(InputValues, ACatalogueRowReadsEveryValueAsTheOptionsDo) {
  std::string header = "name", row = "m";
  for (const MaterialValue& value : kMaterialValues) {
    header.append(",").append(value.key);
    row.append(",").append(CaseOf(value.key).text);
  }
  const ProgramRun batch = Corefit({"batch", "-", "--format", "json"}, header + "\n" + row + "\n");
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  std::vector<std::string> args = FitArguments();
  args.insert(args.end(), {"--format", "json", "--name", "m"});
  const ProgramRun fit = Corefit(args);
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const Json b = Json::parse(batch.out).at(0), f = Json::parse(fit.out);
  for (const char* key : {"input", "given", "core", "density", "simulator_line"}) {
    EXPECT_EQ(b[key], f[key]) << key;
  }
}

// batch --core gives the core to the rows without one; a row's own core wins, and a row with
// only part of the core is refused.
TEST(InputValues, BatchCoreForRowsWithoutTheirOwn) {
  const std::string catalogue =
      "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,A,Lm,Lg,N\n"
      "own,0.3,20,0.45,200,100000,0.2,100000,1e-4,0.1,0,10\n"
      "none,0.3,20,0.45,200,100000,0.2,100000,,,,\n"
      "part,0.3,20,0.45,200,100000,0.2,100000,1e-4,,,\n";
  const ProgramRun r =
      Corefit({"batch", "-", "--format", "json", "--core", "5.2e-5,0.057,0.001,20"}, catalogue);
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const Json j = Json::parse(r.out);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["core"]["A"].get<float>(), 1e-4f);
  EXPECT_EQ(j[0]["core"]["N"].get<float>(), 10.0f);
  EXPECT_EQ(j[1]["core"]["A"].get<float>(), 5.2e-5f);
  EXPECT_EQ(j[1]["core"]["Lg"].get<float>(), 0.001f);
  EXPECT_EQ(j[2]["error"],
            "Lm: the field is empty (the core needs its A, Lm, Lg and N, or none "
            "of them)");
  // Without --core the row without one has none; a bad --core stops before any row.
  const ProgramRun plain = Corefit({"batch", "-", "--format", "json"}, catalogue);
  EXPECT_TRUE(Json::parse(plain.out)[1]["core"].is_null());
  const ProgramRun bad = Corefit({"batch", "-", "--core", "1,1,-1,1"}, catalogue);
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_NE(bad.err.find("--core: the gap length \"-1\" is negative"), std::string::npos)
      << bad.err;
}

// The texts of the seven required values of a ferrite, changed by `changes` (key, text; an
// empty text takes the value away).
MaterialTexts Ferrite(std::vector<std::pair<std::string_view, std::string>> changes = {}) {
  MaterialTexts texts;
  const std::pair<std::string_view, std::string> ferrite[] = {
      {"knee_b", "0.3"}, {"knee_h", "20"},  {"sat_b", "0.45"},    {"sat_h", "200"},
      {"loss_p", "1e5"}, {"loss_b", "0.2"}, {"loss_f", "100000"},
  };
  changes.insert(changes.begin(), std::begin(ferrite), std::end(ferrite));
  for (const auto& [key, text] : changes) {
    for (std::size_t i = 0; i < kMaterialValues.size(); ++i) {
      if (kMaterialValues[i].key != key) continue;
      if (text.empty()) {
        texts.values[i].reset();
      } else {
        texts.values[i] = ValueText{text, ""};
      }
    }
  }
  return texts;
}

TEST(ReadMaterial, TellsTheKindOfEachFault) {
  const struct {
    std::vector<std::pair<std::string_view, std::string>> changes;
    Naming naming;
    ReadingFault fault;
    std::string message;
  } cases[] = {
      {{}, Naming::kOption, ReadingFault::kNone, ""},
      {{{"knee_h", ""}}, Naming::kColumn, ReadingFault::kMissing, "knee_h: the field is missing"},
      {{{"knee_h", ""}}, Naming::kOption, ReadingFault::kMissing, "--knee is required"},
      {{{"loss_p", "1 W/kg"}}, Naming::kOption, ReadingFault::kNeedsDensity, "(--density)"},
      {{{"loss_p", "1 W/kg"}}, Naming::kColumn, ReadingFault::kNeedsDensity, "(a density column)"},
      {{{"loss_p", "1 W/kg"}, {"density", "7650"}}, Naming::kColumn, ReadingFault::kNone, ""},
      {{{"density", "7x"}}, Naming::kOption, ReadingFault::kUnreadable, "--density: "},
      {{{"sat_b", "abc"}},
       Naming::kOption,
       ReadingFault::kUnreadable,
       "--sat: the induction: \"abc\" is not a number"},
      {{{"A", "1e-4"}, {"Lm", "0.1"}},
       Naming::kColumn,
       ReadingFault::kIncomplete,
       "Lg: the field is empty (the core needs its A, Lm, Lg and N, or none of them)"},
      {{{"A", "1e-4"}, {"Lm", "0.1"}, {"Lg", "0"}, {"N", "2.5"}},
       Naming::kColumn,
       ReadingFault::kImpossible,
       "N: the turns \"2.5\" is not a whole number"},
      {{{"density", "0"}}, Naming::kOption, ReadingFault::kImpossible, "--density: the density"},
      {{{"sat_b", "0.2"}},
       Naming::kOption,
       ReadingFault::kCurveOutOfOrder,
       "the saturation induction 0.2 is below the knee induction 0.3 (--sat must not lie below "
       "--knee)"},
  };
  for (const auto& c : cases) {
    const MaterialReading reading = ReadMaterial(
        Ferrite(c.changes),
        ReadingStyle{
            .naming = c.naming, .decimal_comma = false, .missing_note = {}, .partial = false});
    EXPECT_EQ(reading.error.fault, c.fault) << c.message << ": " << reading.error.message;
    EXPECT_EQ(reading.input.has_value(), c.fault == ReadingFault::kNone) << c.message;
    EXPECT_NE(reading.error.message.find(c.message), std::string::npos) << reading.error.message;
  }
}

TEST(ReadMaterial, AnOptionTakesTheNumberOfValuesOfItsRows) {
  MaterialTexts texts;
  const std::optional<ReadingError> short_core = PutOption("--core", "1,2,3", texts);
  ASSERT_TRUE(short_core);
  EXPECT_EQ(short_core->fault, ReadingFault::kCount);
  EXPECT_EQ(short_core->message,
            "--core takes 4 values separated by commas (area,path length,gap length,turns), got "
            "\"1,2,3\"");
  // An option of one value takes the whole text, commas and all: the reader then refuses it.
  EXPECT_FALSE(PutOption("--density", "7,65 g/cm3", texts));
  EXPECT_EQ(ValuesOf("--knee"), 2u);
  EXPECT_EQ(ValuesOf("--name"), 1u);
}

}  // namespace
}  // namespace corefit
