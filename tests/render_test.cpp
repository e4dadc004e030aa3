// The renderer as a library: the text, JSON and CSV of records made in the test, for a fit, the
// no-fit result and a row that could not be fitted.
#include "report/render.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/material.h"
#include "tests/support/support.h"
#include "text/csv.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using text::CsvReading;
using text::CsvRecord;
using text::ReadCsv;

MaterialRecord Fitted(const testing::Datasheet& d, std::string name) {
  MaterialRecord r;
  r.name = name;
  r.fit = FitMaterial(testing::Material(d, name), DefaultWorkers());
  return r;
}

// A fitted ferrite (row 2), a failed row (3) and the no-fit result (4), as a batch gives them.
const std::vector<MaterialRecord>& Records() {
  static const std::vector<MaterialRecord> records = [] {
    std::vector<MaterialRecord> r;
    r.push_back(Fitted(testing::kFerrite, "Ferrite, \"N87\""));
    r.back().row = 2;
    MaterialRecord failed;
    failed.row = 3;
    failed.name = "bad";
    failed.error = "knee_h: \"x\" is not a number";
    r.push_back(failed);
    r.push_back(Fitted(testing::kNoFit, "no fit"));
    r.back().row = 4;
    return r;
  }();
  return records;
}

TEST(RenderCsv, EveryRowHasTheHeadersColumnsAndTheCellsItsRecordCanFill) {
  const CsvReading csv = ReadCsv(RenderCsv(Records()));
  ASSERT_TRUE(csv.table) << csv.error.message;
  const std::vector<CsvRecord>& rows = csv.table->records;
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string> header = CsvHeader();
  EXPECT_EQ(rows[0].fields, header);
  for (const CsvRecord& row : rows) EXPECT_EQ(row.fields.size(), header.size()) << row.line;
  const auto cell = [&](std::size_t row, std::string_view column) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == column) return rows[row].fields[i];
    }
    ADD_FAILURE() << "no column " << column;
    return std::string();
  };
  // The fit: every column filled but the error (and the density, which it was not given), and
  // the refined fit's, which --refine fills.
  for (std::size_t i = 0; i < header.size(); ++i) {
    EXPECT_EQ(rows[1].fields[i].empty(), header[i] == "error" || header[i] == "warnings" ||
                                             header[i] == "density" ||
                                             header[i].starts_with("refined_"))
        << header[i];
  }
  EXPECT_EQ(cell(1, "verdict"), "good");
  EXPECT_EQ(cell(3, "verdict"), "no_fit");
  // The deviations are the model against the entered value: the ferrite's model loss is 5.5 %
  // below the entered one, its model field at the knee 1.3 % above.
  EXPECT_EQ(cell(1, "dev_loss").front(), '-');
  EXPECT_NE(cell(1, "dev_knee").front(), '-');
  EXPECT_EQ(cell(1, "simulator_value").rfind("Hc=2.7999997 Br=", 0), 0u);
  EXPECT_EQ(cell(1, "name"), "Ferrite, \"N87\"");
  EXPECT_EQ(cell(1, "fitted"), "true");
  EXPECT_EQ(cell(1, "Bs"), "0.47673348");
  EXPECT_EQ(cell(1, "loss_f"), "100000");
  // The failed row: its row, name, fitted and error, nothing else.
  for (std::size_t i = 0; i < header.size(); ++i) {
    const bool filled =
        header[i] == "row" || header[i] == "name" || header[i] == "fitted" || header[i] == "error";
    EXPECT_EQ(rows[2].fields[i].empty(), !filled) << header[i];
  }
  EXPECT_EQ(cell(2, "error"), "knee_h: \"x\" is not a number");
  EXPECT_EQ(cell(2, "fitted"), "false");
  // The no-fit result: what the search found, none of what a fit gives.
  EXPECT_EQ(cell(3, "fitted"), "false");
  EXPECT_EQ(cell(3, "Bs"), "0");
  EXPECT_EQ(cell(3, "fit_error"), "1");
  EXPECT_EQ(cell(3, "warnings"), "no_fit");
  EXPECT_EQ(cell(3, "result_line"), testing::kNoFitResult);
  for (const char* column : {"dev_knee", "model_peak_h", "br_over_bs", "simulator_line"}) {
    EXPECT_EQ(cell(3, column), "") << column;
  }
  EXPECT_NE(cell(3, "Hc_high"), "");
}

TEST(RenderJson, OneObjectOrAnArrayWithTheInputValuesByTheirKeys) {
  const Json one = Json::parse(RenderJson({Records()[0]}, false));
  ASSERT_TRUE(one.is_object());
  for (const InputValue& v : kInputValues) {
    EXPECT_TRUE(one["input"][std::string(v.key)].is_number()) << v.key;
    EXPECT_TRUE(one["given"][std::string(v.key)].is_string()) << v.key;
  }
  EXPECT_EQ(one["model"].size(), kModelValues.size());
  // The deviations by the table's keys, and "losses", one per loss figure.
  EXPECT_EQ(one["deviations"].size(), kDeviations.size() + 1);
  EXPECT_EQ(one["deviations"]["losses"].size(), 1u);
  EXPECT_TRUE(one["core"].is_null());

  const Json all = Json::parse(RenderJson(Records(), true));
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["row"], 2);
  EXPECT_EQ(all[1]["error"], "knee_h: \"x\" is not a number");
  EXPECT_FALSE(all[1].contains("input"));
  EXPECT_EQ(all[2]["fitted"], false);
  EXPECT_TRUE(all[2]["deviations"].is_null());
  EXPECT_EQ(all[2]["warning_codes"], Json::array({"no_fit"}));
}

TEST(RenderText, BlocksInOrderWithTheInputValuesAndTheReason) {
  const std::string text = RenderText(Records());
  const std::size_t fit = text.find("Material: Ferrite, \"N87\" (row 2)\n");
  const std::size_t bad = text.find("\n\nMaterial: bad (row 3)\nNot fitted: knee_h: ");
  const std::size_t none = text.find("\n\nMaterial: no fit (row 4)\n");
  ASSERT_NE(fit, std::string::npos) << text;
  ASSERT_NE(bad, std::string::npos) << text;
  ASSERT_NE(none, std::string::npos) << text;
  EXPECT_LT(fit, bad);
  EXPECT_LT(bad, none);
  EXPECT_NE(text.find("Input:    knee 0.3 T at 20 A/m, saturation 0.45 T at 200 A/m,\n"
                      "          loss 100000 W/m3 at 0.2 T and 100000 Hz\n"),
            std::string::npos);
  // The no-fit block has no deviation table and no simulator line.
  EXPECT_EQ(text.find("Fit error", none), std::string::npos);
  EXPECT_EQ(text.find("Simulator line", none), std::string::npos);
}

}  // namespace
}  // namespace corefit
