// The circuit figures through the program itself: --core, --at and the loop command in every
// format, and their bad values refused with the option named and status 2.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/circuit_options.h"
#include "model/loop.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using testing::ProgramRun;

ProgramRun Corefit(std::vector<std::string> arguments) {
  return testing::RunProgram("", {.arguments = std::move(arguments)});
}

std::vector<std::string> Ferrite(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"fit",      "--knee", "0.3,20",           "--sat",
                                   "0.45,200", "--loss", "100000,0.2,100000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::vector<std::string> kCore = {"--core", "52mm2,57mm,0.5mm,20"};

// The JSON's core figures agree with the text's and follow Ampere's law at the loss figure.
TEST(CircuitCommand, CoreFiguresInJsonAndText) {
  std::vector<std::string> args = Ferrite(kCore);
  args.insert(args.end(), {"--at", "2.5A,100kHz", "--format", "json"});
  const ProgramRun json = Corefit(args);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const Json j = Json::parse(json.out);
  const Json& core = j["core"];
  EXPECT_EQ(core["A"], 5.2e-05);
  const double L = core["inductance_H"].get<double>();
  EXPECT_NEAR(core["al_nH_per_turn2"].get<double>(), L / 400 * 1e9, 1e-9);
  // N I = H Lm + B Lg / Mu0 at the loss figure's 0.2 T.
  const Json& at = core["losses"][0];
  const double mu0 = MakeConstants().Mu0;
  EXPECT_NEAR(at["current_A"].get<double>(),
              (at["field_A_per_m"].get<double>() * 0.057 + 0.2 * 0.0005 / mu0) / 20, 1e-6);
  // The core's values are stored in single precision: 52 mm2 and 57 mm to about 1e-7.
  const double volume = 5.2e-5 * 0.057;
  EXPECT_NEAR(at["model_W"].get<double>() / (at["model_loss_W_per_m3"].get<double>() * volume), 1,
              2e-7);
  ASSERT_EQ(j["operating_points"].size(), 1u);
  EXPECT_EQ(j["operating_points"][0]["current_A"], 2.5);
  const ProgramRun text = Corefit(Ferrite(kCore));
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("Core:     A = 52 mm2, Lm = 57 mm, Lg = 0.5 mm, N = 20"),
            std::string::npos)
      << text.out;
  // Without a core and with one loss figure, no circuit block at all.
  EXPECT_EQ(Corefit(Ferrite()).out.find("Core:"), std::string::npos);
}

// The loop table: every point on the branches of the given parameters, in each format.
TEST(CircuitCommand, LoopTableOnTheBranches) {
  const Candidate c{.Hc = 2.8f, .Br = 0.0915f, .Bs = 0.4767f};
  const Loop loop = MakeLoop(c);
  const Stored Mu0 = MakeConstants().Mu0;
  const ProgramRun csv = Corefit({"loop", "--params", "2.8,0.0915,0.4767", "--at", "0.2,100kHz",
                                  "--points", "7", "--format", "csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  std::istringstream in(csv.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "branch,H_A_per_m,B_T");
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string branch, h, b;
    std::getline(row, branch, ',');
    std::getline(row, h, ',');
    std::getline(row, b, ',');
    const long double H = std::stold(h);
    const long double B =
        branch == "falling" ? FallingInduction(loop, Mu0, H) : RisingInduction(loop, Mu0, H);
    EXPECT_NEAR(std::stold(b), B, 1e-8L) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 14);
  const ProgramRun json =
      Corefit({"loop", "--params", "2.8,0.0915,0.4767", "--at", "0.2,100kHz", "--format", "json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const Json j = Json::parse(json.out);
  EXPECT_EQ(j["falling"]["B_T"].size(), 101u);
  EXPECT_EQ(j["rising"]["H_A_per_m"].back(), j["falling"]["H_A_per_m"].front());
}

// An operating point's peak is an induction bare or in a unit of induction, a current in A or
// mA; each value takes its units as every other value does.
TEST(CircuitCommand, OperatingPointsReadWithTheirUnits) {
  using Kind = OperatingPoint::Kind;
  struct Case {
    const char* text;
    Kind kind;
    Stored value, frequency;
  };
  for (const Case& c : std::vector<Case>{{"0.1,100kHz", Kind::kInduction, 0.1f, 100000},
                                         {"100mT,0.1MHz", Kind::kInduction, 0.1f, 100000},
                                         {"1kG,1000", Kind::kInduction, 0.1f, 1000},
                                         {"2.5A,100kHz", Kind::kCurrent, 2.5f, 100000},
                                         {"500 mA,50 kHz", Kind::kCurrent, 0.5f, 50000}}) {
    std::string error;
    const std::optional<OperatingPoint> p = ReadOperatingPoint(c.text, error);
    ASSERT_TRUE(p) << c.text << ": " << error;
    EXPECT_EQ(p->kind, c.kind) << c.text;
    EXPECT_EQ(p->value, c.value) << c.text;
    EXPECT_EQ(p->frequency, c.frequency) << c.text;
  }
}

TEST(CircuitCommand, BadValuesNamedWithStatusTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {Ferrite({"--at", "2.5A,100kHz"}), "needs the core"},
           {Ferrite({"--at", "0.1"}), "--at: takes 2 values"},
           {Ferrite({"--at", "0.1Q,100kHz"}), "unknown unit"},
           {Ferrite({"--at", "0,100kHz"}), "not above zero"},
           {Ferrite({"--sat-fraction", "1", "--core", "52mm2,57mm,0.5mm,20"}), "--sat-fraction"},
           {Ferrite({"--band", "abc"}), "--band: \"abc\" is not a number"},
           {{"loop", "--params", "2.8,0.5,0.4767", "--at", "0.2,1"}, "0 < Br < Bs"},
           {{"loop", "--params", "2.8,0.0915"}, "3 values"},
           {{"loop", "--params", "2.8,0.0915,0.4767"}, "needs the operating point"},
           {{"loop", "--params", "2.8,0.0915,0.4767", "--at", "0.6,1"}, "at or above"},
           {{"loop", "--params", "2.8,0.0915,0.4767", "--at", "0.2,1", "--points", "1"},
            "number of points"},
       }) {
    const ProgramRun r = Corefit(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.says << ": " << r.out;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.says;
  }
}

}  // namespace
}  // namespace corefit
