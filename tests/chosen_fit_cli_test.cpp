// The one answer through the program itself: fit refines by default and the chosen fit leads;
// slips in the entered values are refused as a fit and named; datasheets the model makes itself
// are recovered exactly.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/model.h"
#include "tests/support/support.h"
#include "text/number_text.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using testing::ProgramRun;

ProgramRun Corefit(std::vector<std::string> arguments) {
  return testing::RunProgram("", {.arguments = std::move(arguments)});
}

// The simulator line of a text output ("  L1 ..." under its heading), or "" without one.
std::string TextSimulatorLine(const std::string& text) {
  const std::size_t at = text.find("\n  L1 ");
  if (at == std::string::npos) return "";
  return text.substr(at + 3, text.find('\n', at + 1) - at - 3);
}

// Datasheets with the usual slips: each is refused as a fit (no_fit or invalid, exit status 1),
// no parameter breaks the rules entered values obey, the text and the JSON carry the same
// simulator line (or none), and the slip is named: as a slip with its reason, or by a warning.
TEST(Slips, AreRefusedAndNamed) {
  const struct {
    const char* what;
    std::vector<std::string> values;
    const char* named;  // a slip's reason, or a warning code
  } cases[] = {
      {"loss without its unit (kW/m3)",
       {"--knee", "0.354,100", "--sat", "0.494,1208", "--loss", "650,0.2,100000"},
       "the loss in kW/m3?"},
      {"peak induction typed wrong (0.6 for 0.2)",
       {"--knee", "0.354,100", "--sat", "0.494,1208", "--loss", "650000,0.6,100000"},
       "peak_above_saturation"},
      {"frequency without its unit (kHz)",
       {"--knee", "0.354,100", "--sat", "0.494,1208", "--loss", "650000,0.2,100"},
       "the frequency in kHz?"},
      {"fields in oersted without their unit",
       {"--knee", "0.3,0.25", "--sat", "0.45,2.5", "--loss", "100000,0.2,100000"},
       "the fields in oersted?"},
      {"a steel's W/kg without the density",
       {"--knee", "1.3,150", "--sat", "1.7,2500", "--loss", "1.3,1.5,50"},
       "the loss per mass of a steel, at 7650 kg/m3?"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"fit"};
    args.insert(args.end(), c.values.begin(), c.values.end());
    const ProgramRun text = Corefit(args);
    args.insert(args.end(), {"--format", "json"});
    const ProgramRun json = Corefit(args);
    EXPECT_EQ(text.exit_code, 1) << c.what;
    EXPECT_EQ(json.exit_code, 1) << c.what;
    const Json j = Json::parse(json.out);
    const std::string verdict = j["verdict"];
    EXPECT_TRUE(verdict == "no_fit" || verdict == "invalid") << c.what << ": " << verdict;
    EXPECT_NE(text.out.find("Verdict:  " + verdict + " ("), std::string::npos) << c.what;
    const double Bs = j["Bs"], Br = j["Br"], Hc = j["Hc"];
    EXPECT_LE(Bs, 3) << c.what;
    if (j["fitted"] == true) {
      EXPECT_GT(Br, 0) << c.what;
      EXPECT_LT(Br, Bs) << c.what;
      EXPECT_GT(Hc, 0) << c.what;
    }
    bool named = false;
    for (const Json& slip : j["slips"]) {
      named = named || slip["reason"] == c.named;
      EXPECT_NE(text.out.find(slip["reason"].get<std::string>()), std::string::npos) << c.what;
    }
    for (const Json& code : j["warning_codes"]) named = named || code == c.named;
    EXPECT_TRUE(named) << c.what << ": " << j["slips"].dump() << " " << j["warning_codes"].dump();
    EXPECT_EQ(TextSimulatorLine(text.out),
              j["simulator_line"].is_null() ? "" : j["simulator_line"].get<std::string>())
        << c.what;
  }
}

// A fit that stands, if poorly, is not blamed on a slip that only bends three parameters a
// little further: two loss figures at two frequencies, and a high-permeability ferrite whose low
// fields are its own.
TEST(Slips, AreNotNamedForAFitThatStands) {
  const std::vector<std::string> cases[] = {
      {"--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000", "--loss",
       "60000,0.1,200000"},
      {"--knee", "0.25,6", "--sat", "0.38,80", "--loss", "8000,0.1,25000"},
  };
  for (const std::vector<std::string>& values : cases) {
    std::vector<std::string> args = {"fit"};
    args.insert(args.end(), values.begin(), values.end());
    args.insert(args.end(), {"--format", "json"});
    const ProgramRun r = Corefit(args);
    EXPECT_EQ(r.exit_code, 0) << values.back();
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["verdict"], "check") << values.back();
    EXPECT_TRUE(j["slips"].empty()) << values.back() << ": " << j["slips"].dump();
  }
}

// Loss figures at two frequencies that the model cannot both meet: the warning about the miss
// says that the model's loss per cycle is the same at every frequency, how far off each figure
// is, and which figure to enter for a circuit at one frequency, once.
TEST(PoorFit, AtSeveralFrequenciesSaysWhy) {
  const ProgramRun r =
      Corefit({"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000",
               "--loss", "60000,0.1,200000", "--format", "json"});
  const Json j = Json::parse(r.out);
  ASSERT_EQ(j["warning_codes"], Json::array({"poor_fit"})) << j["warning_codes"];
  const std::string text = j["warnings"][0];
  EXPECT_NE(text.find("loss per cycle is the same at every frequency"), std::string::npos) << text;
  EXPECT_NE(text.find("enter the loss figure at that frequency alone"), std::string::npos) << text;
  const std::vector<std::string> at = {" at 100000 Hz", " at 200000 Hz"};
  for (std::size_t k = 0; k < at.size(); ++k) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%+.2f %%",
                  100 * j["deviations"]["losses"][k].get<double>());
    EXPECT_NE(text.find(percent + at[k]), std::string::npos) << percent << at[k] << ": " << text;
  }
}

// A datasheet the model itself makes from chosen parameters: the curve points as inductions
// B = J + Mu0 H at the model's field H for the polarisation J, and the model's loss at a peak
// induction. Plain fit recovers the parameters to the resolution of single precision.
TEST(PlainFit, RecoversModelMadeDatasheets) {
  const Stored Mu0 = MakeConstants().Mu0;
  const struct {
    const char* what;
    Candidate truth;
    Stored knee_j, sat_j, peak, frequency;
  } cases[] = {
      {"MnZn ferrite", {.Hc = 8, .Br = 0.12f, .Bs = 0.48f}, 0.3f, 0.46f, 0.2f, 100000},
      {"NiZn ferrite", {.Hc = 30, .Br = 0.15f, .Bs = 0.35f}, 0.25f, 0.335f, 0.15f, 1e6f},
      {"electrical steel", {.Hc = 40, .Br = 1, .Bs = 1.9f}, 1.3f, 1.8f, 1.5f, 50},
  };
  for (const auto& c : cases) {
    const auto point = [&](Stored J) {
      const Stored H = ModelField(c.truth, J);
      return text::ShortestNumber(Store(J + static_cast<Extended>(Mu0) * H)) + "," +
             text::ShortestNumber(H);
    };
    const Stored loss = ModelLoss(c.truth, ModelField(c.truth, c.peak), c.frequency).LossModel;
    const ProgramRun r =
        Corefit({"fit", "--knee", point(c.knee_j), "--sat", point(c.sat_j), "--loss",
                 text::ShortestNumber(loss) + "," + text::ShortestNumber(c.peak) + "," +
                     text::ShortestNumber(c.frequency),
                 "--format", "json"});
    ASSERT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["source"], "refined") << c.what;
    EXPECT_EQ(j["verdict"], "good") << c.what << ": " << j["warning_codes"].dump();
    EXPECT_LE(j["fit_error"].get<double>(), 1e-5) << c.what;
    EXPECT_NEAR(j["Bs"].get<double>(), c.truth.Bs, 1e-3 * c.truth.Bs) << c.what;
    EXPECT_NEAR(j["Br"].get<double>(), c.truth.Br, 1e-3 * c.truth.Br) << c.what;
    EXPECT_NEAR(j["Hc"].get<double>(), c.truth.Hc, 1e-3 * c.truth.Hc) << c.what;
  }
}

// --grid gives the dialogue's search alone: its best leads, unrefined, with the grid object
// beside it; without --grid the refined fit leads and the grid object still holds the dialogue's
// result.
TEST(GridOption, GivesTheDialoguesSearchAlone) {
  const std::vector<std::string> ferrite = {
      "fit",      "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000",
      "--format", "json"};
  std::vector<std::string> grid_args = ferrite;
  grid_args.push_back("--grid");
  const Json grid = Json::parse(Corefit(grid_args).out);
  const Json plain = Json::parse(Corefit(ferrite).out);
  EXPECT_EQ(grid["source"], "grid");
  EXPECT_TRUE(grid["refine"].is_null());
  EXPECT_EQ(grid["grid"]["result_line"], testing::kFerriteResult);
  EXPECT_EQ(grid["Bs"], grid["grid"]["Bs"]);
  EXPECT_EQ(grid["fit_error"], grid["grid"]["fit_error"]);
  EXPECT_EQ(plain["source"], "refined");
  EXPECT_EQ(plain["grid"], grid["grid"]);
  EXPECT_LT(plain["fit_error"].get<double>(), grid["fit_error"].get<double>());
  EXPECT_NE(plain["simulator_line"], grid["simulator_line"]);
}

}  // namespace
}  // namespace corefit
