// A fit checked in ngspice through FitMaterial, and the check in the text, JSON and CSV outputs:
// the measurements beside the model's, the warnings, and the message of a check that could not
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "model/loop.h"
#include "report/writer.h"
#include "tests/support/material.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using Json = nlohmann::json;

// The first magnetisation curve written out here: the mean of the two branches
// Bs (H -+ Hc) / (|H -+ Hc| + a), a = Hc (Bs / Br - 1), plus mu0 H.
double MeanCurveInduction(const Candidate& c, double h) {
  const double hc = c.Hc, br = c.Br, bs = c.Bs, a = hc * (bs / br - 1);
  const double up = bs * (h - hc) / (std::fabs(h - hc) + a);
  const double down = bs * (h + hc) / (std::fabs(h + hc) + a);
  return (up + down) / 2 + 1.25663712e-6 * h;
}

MaterialRecord Checked(const MaterialInput& input, const std::string& program = "ngspice") {
  spice::CheckOptions check;
  check.program = program;
  MaterialRecord record;
  record.name = input.name;
  record.fit = FitMaterial(input, 2, {.refine = false, .check = check});
  return record;
}

// The ferrite of the README, fitted and checked once for every test of the suite.
class CheckedFerrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    record_ = new MaterialRecord(Checked(testing::Material(testing::kFerrite, "ferrite")));
  }
  static void TearDownTestSuite() {
    delete record_;
    record_ = nullptr;
  }
  static const MaterialRecord& record() { return *record_; }

 private:
  static inline MaterialRecord* record_ = nullptr;
};

TEST_F(CheckedFerrite, MeasuresEveryFigureOfTheMaterial) {
  ASSERT_TRUE(record().fit->simulated);
  const Simulation& s = *record().fit->simulated;
  ASSERT_TRUE(s.result) << s.error;
  const Candidate& c = record().fit->chosen.parameters;
  ASSERT_EQ(s.result->losses.size(), 1u);
  const spice::LossCheck& l = s.result->losses[0];
  const Stored peak = testing::kFerrite.loss_b, f = testing::kFerrite.loss_f;
  EXPECT_NEAR(l.energy.simulated / (ModelLossAtPeak(c, peak, f) / f), 1, spice::kLossBound);
  EXPECT_NEAR(l.loss.simulated / ModelLossAtPeak(c, peak, f), 1, spice::kLossBound);
  // The knee, then the saturation point, each at its entered field.
  ASSERT_EQ(s.result->curve.size(), kCheckedPoints.size());
  EXPECT_EQ(s.result->curve[0].point.field, testing::kFerrite.knee_h);
  EXPECT_EQ(s.result->curve[1].point.field, testing::kFerrite.sat_h);
  for (const spice::CurveCheck& p : s.result->curve) {
    EXPECT_NEAR(p.induction.simulated / MeanCurveInduction(c, p.point.field), 1,
                spice::kCurveBound);
  }
  EXPECT_TRUE(s.warnings.empty());
}

// The simulated loop of the measured cycle: through +-Hm, and between the major branches written
// out here.
TEST_F(CheckedFerrite, LoopSamplesTheMeasuredCycle) {
  const spice::LossCheck& l = record().fit->simulated->result->losses.at(0);
  ASSERT_GE(l.loop.size(), spice::kLoopSamples / 2);
  EXPECT_LE(l.loop.size(), spice::kLoopSamples);
  const Candidate& c = record().fit->chosen.parameters;
  const double hc = c.Hc, bs = c.Bs, a = hc * (c.Bs / c.Br - 1), mu0 = 1.25663712e-6;
  double h_low = 0, h_high = 0;
  for (const auto& [h, b] : l.loop) {
    const double up = bs * (h - hc) / (std::fabs(h - hc) + a) + mu0 * h;
    const double down = bs * (h + hc) / (std::fabs(h + hc) + a) + mu0 * h;
    EXPECT_GE(b, up - 1e-6) << h;
    EXPECT_LE(b, down + 1e-6) << h;
    h_low = std::min(h_low, h);
    h_high = std::max(h_high, h);
  }
  EXPECT_NEAR(h_high, l.peak_field, 1e-3 * l.peak_field);
  EXPECT_NEAR(h_low, -l.peak_field, 1e-3 * l.peak_field);
}

TEST_F(CheckedFerrite, TextShowsTheModelBesideNgspice) {
  const std::string text = report::RenderText({record()});
  EXPECT_NE(text.find("Simulated: in ngspice, 2000 steps per period, on a core of A = 0.0001 m2"),
            std::string::npos)
      << text;
  for (const char* row : {"loss 1 energy per cycle", "loss 1 loss per volume",
                          "loss 1 loop remanence", "loss 1 loop coercive field", "knee B at 20 A/m",
                          "saturation B at 200 A/m", "every figure within its bound"}) {
    EXPECT_NE(text.find(row), std::string::npos) << row << "\n" << text;
  }
}

TEST_F(CheckedFerrite, JsonHoldsModelSimulatedAndDifference) {
  const Json j = Json::parse(report::Render({record()}, report::Format::kJson, false));
  const Json& s = j.at("simulated");
  EXPECT_EQ(s.at("simulator"), "ngspice");
  EXPECT_EQ(s.at("steps_per_period"), spice::kDefaultStepsPerPeriod);
  const Json& energy = s.at("losses").at(0).at("energy");
  const double model = energy.at("model"), simulated = energy.at("simulated");
  EXPECT_DOUBLE_EQ(energy.at("difference").get<double>(), (simulated - model) / model);
  EXPECT_LT(std::fabs(energy.at("difference").get<double>()), spice::kLossBound);
  EXPECT_NEAR(s.at("curve").at("knee").at("b").at("simulated").get<double>(),
              MeanCurveInduction(record().fit->chosen.parameters, 20), 5e-3 * 0.3);
  EXPECT_TRUE(s.at("warnings").empty());
}

TEST_F(CheckedFerrite, CsvHasTheCheckColumnsAfterAllOthers) {
  const std::string csv = report::RenderCsv({record()});
  std::istringstream lines(csv);
  std::string header, row;
  std::getline(lines, header);
  std::getline(lines, row);
  const std::vector<std::string> plain = report::CsvHeader();
  const std::vector<std::string> all = report::CsvHeader(true);
  ASSERT_GT(all.size(), plain.size());
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + plain.size()), plain);
  EXPECT_EQ(all[plain.size()], "sim_energy");
  EXPECT_EQ(all.back(), "sim_error");
  EXPECT_NE(header.find(",sim_energy,sim_dev_energy,"), std::string::npos) << header;
  EXPECT_NE(header.find(",sim_knee_b,sim_dev_knee_b,sim_sat_b,sim_dev_sat_b,"), std::string::npos);
  // The row's last fields: nothing past its bound, no error.
  EXPECT_EQ(row.substr(row.size() - 2), ",,") << row;
}

// The report draws ngspice's loop over the model's in both loop plots, and reserves a legend row
// for it in both, so that they stay the same size.
TEST_F(CheckedFerrite, ReportDrawsTheSimulatedLoop) {
  const std::string html = report::Html({record()});
  std::size_t curves = 0;
  for (std::size_t at = 0; (at = html.find("data-role=\"simulated\"", at)) != std::string::npos;
       ++at) {
    ++curves;
  }
  EXPECT_EQ(curves, 2u);
  EXPECT_NE(html.find("ngspice&#39;s loop at the first loss figure"), std::string::npos);
}

// Without --check nothing of it appears in any output.
TEST(Unchecked, OutputsHaveNoTraceOfTheCheck) {
  MaterialRecord record;
  record.fit = FitMaterial(testing::Material(testing::kFerrite), 2);
  EXPECT_FALSE(record.fit->simulated);
  EXPECT_EQ(report::RenderText({record}).find("Simulated"), std::string::npos);
  EXPECT_EQ(report::Render({record}, report::Format::kJson, false).find("simulated"),
            std::string::npos);
  EXPECT_EQ(report::RenderCsv({record}).find("sim_"), std::string::npos);
  EXPECT_EQ(report::Html({record}).find("simulated"), std::string::npos);
}

// A check that cannot run leaves the fit as it is and says why in every output.
TEST(CheckThatCannotRun, SaysWhyInEveryOutput) {
  const MaterialRecord record =
      Checked(testing::Material(testing::kFerrite), "corefit-no-such-simulator");
  ASSERT_TRUE(record.fit->simulated);
  EXPECT_FALSE(record.fit->simulated->result);
  EXPECT_NE(record.fit->simulated->error.find("corefit-no-such-simulator is not installed"),
            std::string::npos);
  EXPECT_NE(report::RenderText({record}).find("Simulated: not checked in ngspice: cannot check"),
            std::string::npos);
  const Json j = Json::parse(report::Render({record}, report::Format::kJson, false));
  EXPECT_NE(j.at("simulated").at("error").get<std::string>().find("not installed"),
            std::string::npos);
  EXPECT_NE(report::RenderCsv({record}).find("not installed"), std::string::npos);
}

// A batch's library holds a subcircuit per fitted material, named from its row and name.
TEST(Library, OneSubcircuitPerMaterial) {
  NetlistLibrary library(spice::Simulator::kNgspice);
  library.Add({.Hc = 2.8f, .Br = 0.09148971f, .Bs = 0.4767335f}, "N87", 1);
  library.Add({.Hc = 37.880016f, .Br = 0.76118714f, .Bs = 1.7307954f}, "", 2);
  library.Add({.Hc = 12.0f, .Br = 0.25f, .Bs = 0.5f}, "two\nlines", 3);
  const std::string text = library.Text();
  EXPECT_NE(text.find(".subckt corefit_1_N87 w1 w2 b h params:"), std::string::npos) << text;
  EXPECT_NE(text.find(".subckt corefit_2 w1 w2 b h params:"), std::string::npos) << text;
  EXPECT_NE(text.find("* 3 materials"), std::string::npos);
  // A name's line end stays inside its comment: no line of the library starts with its rest.
  EXPECT_NE(text.find(".subckt corefit_3_two_lines "), std::string::npos);
  EXPECT_EQ(text.find("\nlines"), std::string::npos) << text;
  EXPECT_NE(text.find(".subckt corefit_core "), std::string::npos);
}

}  // namespace
}  // namespace corefit
