/*
 * Checks that the CSV, JSON and text forms of a material's loop and circuit figures agree with the
 * numbers they were rendered from. The loop test builds one table with MakeLoopOutput and renders
 * it in three formats; the circuit tests run FitMaterial first and hand its figures to the
 * renderers. Lines splits the text so that its width can be held to 80 bytes. Numbers are mostly
 * compared with the source values rather than literals, so a small change in the fit moves both
 * sides together.
 */
#include "report/circuit_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/loop_render.h"
#include "tests/support/material.h"

namespace corefit::report {
namespace {

const Candidate kFerrite{.Hc = 2.8f, .Br = 0.0915f, .Bs = 0.4767f};
constexpr WoundCore kCore{.A = 52e-6L, .Lm = 57e-3L, .Lg = 0.5e-3L, .N = 20};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The CSV and the JSON of the loop carry the table's values to ten digits, row for row.
TEST(LoopRender, CsvAndJsonCarryTheTable) {
  // The core decides the columns: with one, current and flux linkage join the header and the JSON;
  // without one, both forms must leave them out.
  for (const bool with_core : {true, false}) {
    const std::optional<WoundCore> core = with_core ? std::optional(kCore) : std::nullopt;
    const LoopOutput loop =
        MakeLoopOutput(kFerrite, true, core, {OperatingPoint::Kind::kInduction, 0.2f, 100000}, 5);
    // Five points on each of two branches give ten rows. The assertion stops the test here,
    // because the loop below indexes the CSV by these rows.
    ASSERT_EQ(loop.rows.size(), 10u);
    const std::vector<std::string> csv = Lines(RenderLoop(loop, Format::kCsv));
    ASSERT_EQ(csv.size(), 11u);
    EXPECT_EQ(csv[0],
              with_core ? "branch,H_A_per_m,B_T,I_A,flux_linkage_Wb" : "branch,H_A_per_m,B_T");
    const nlohmann::json json = nlohmann::json::parse(RenderLoop(loop, Format::kJson));
    EXPECT_EQ(json["points_per_branch"], 5);
    for (std::size_t k = 0; k < loop.rows.size(); ++k) {
      const LoopRow& r = loop.rows[k];
      // The CSV has a header in front, so table row k is CSV line k + 1.
      std::istringstream row(csv[k + 1]);
      std::string branch, h, b;
      std::getline(row, branch, ',');
      std::getline(row, h, ',');
      std::getline(row, b, ',');
      EXPECT_EQ(branch, k < 5 ? "falling" : "rising");
      // Ten significant digits round by at most 5e-10 of the value, so 1e-9 leaves a factor of
      // two. The tiny added term keeps the tolerance above zero where H is 0.
      EXPECT_NEAR(std::stold(h), r.H, 1e-9L * std::fabs(r.H) + 1e-300L);
      EXPECT_NEAR(std::stold(b), r.B, 1e-9L * std::fabs(r.B));
      const nlohmann::json& side = json[branch];
      // The JSON keeps an array per branch that starts again at 0: table row 7 is entry 2 of
      // "rising".
      EXPECT_NEAR(side["B_T"][k % 5].get<double>(), static_cast<double>(r.B),
                  1e-9 * std::fabs(static_cast<double>(r.B)));
      EXPECT_EQ(side.contains("I_A"), with_core);
    }
    for (const std::string& line : Lines(RenderLoop(loop, Format::kText))) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

// The text blocks keep to 80 columns and the JSON holds the figures it was made from.
TEST(CircuitRender, TextWithinTheWidthAndJsonOfTheFigures) {
  MaterialInput in = testing::Material(testing::kFerrite);
  in.core = CoreGeometry{{5.2e-5f, ""}, {0.057f, ""}, {0.0005f, ""}, {20, ""}};
  // With the material's own figure these make three: two share 0.2 T and two share 200 kHz, so
  // frequency and induction each vary alone once.
  in.more_losses = {{{260000, ""}, {0.2f, ""}, {200000, ""}},
                    {{45000, ""}, {0.1f, ""}, {200000, ""}}};
  CircuitOptions options;
  options.operating_points = {{OperatingPoint::Kind::kCurrent, 2.5f, 100000},
                              {OperatingPoint::Kind::kInduction, 0.05f, 100000}};
  const CircuitFigures c = FitMaterial(in, 2, {}, options).circuit;
  ASSERT_TRUE(c.core);
  for (const std::string& text : {CoreText(c), LossOverFrequencyText(c)}) {
    // An empty text would pass the width loop without checking anything.
    ASSERT_FALSE(text.empty());
    for (const std::string& line : Lines(text)) {
      // The simulator's lines stay whole, as the fit's own.
      if (line.rfind("  L1 ", 0) != 0) {
        EXPECT_LE(line.size(), 80u) << line;
      }
    }
  }
  EXPECT_NE(CoreText(c).find(Engineering(static_cast<double>(c.core->inductance), "H")),
            std::string::npos);
  const nlohmann::ordered_json core = CoreJson(*c.core);
  EXPECT_DOUBLE_EQ(core["inductance_H"].get<double>(), static_cast<double>(c.core->inductance));
  // One entry per loss figure: the material's first and the two added ones.
  EXPECT_EQ(core["losses"].size(), 3u);
  const nlohmann::ordered_json at = OperatingJson(c.operating);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[1]["warning_codes"][0], "at_below_hc");
  // At 0.05 T the model gives no loss, which must appear as null and not as a loss of 0.
  EXPECT_TRUE(at[1]["loss_W_per_m3"].is_null());
  const nlohmann::ordered_json s = SteinmetzJson(c);
  EXPECT_DOUBLE_EQ(s["alpha"].get<double>(), static_cast<double>(*c.steinmetz.alpha));
  EXPECT_EQ(s["band"]["frequency"].size(), 2u);
  EXPECT_FALSE(ResistanceJson(c).is_null());
}

// A peak current for a material without a core says nothing but that it has no loss: no
// induction of 0 T.
TEST(CircuitRender, CurrentWithoutACoreShowsNoFigures) {
  CircuitOptions options;
  options.operating_points = {{OperatingPoint::Kind::kCurrent, 2.5f, 100000}};
  const FitResult fit = FitMaterial(testing::Material(testing::kFerrite), 2, {}, options);
  const std::string text = CoreText(fit.circuit);
  EXPECT_NE(text.find("no model loss"), std::string::npos) << text;
  // This also refuses any longer number that ends in 0 before the unit, such as 10 T.
  EXPECT_EQ(text.find("0 T"), std::string::npos) << text;
  ASSERT_EQ(fit.circuit.operating.size(), 1u);
  EXPECT_EQ(fit.circuit.operating[0].warnings.at(0).code, WarningCode::kAtNeedsCore);
}

TEST(CircuitRender, EngineeringPrefixes) {
  struct Case {
    double value;
    const char* text;
  };
  // Mantissas keep five significant digits (96.04106 becomes 96.041), zero takes no prefix, and a
  // negative value is scaled by its size with the sign kept.
  for (const Case& c : std::vector<Case>{{5.2e-5, "52 uH"},
                                         {0.0031234, "3.1234 mH"},
                                         {96041.06, "96.041 kH"},
                                         {2.5, "2.5 H"},
                                         {0, "0 H"},
                                         {-0.002, "-2 mH"}}) {
    EXPECT_EQ(Engineering(c.value, "H"), c.text);
  }
}

}  // namespace
}  // namespace corefit::report
