// The renderer as a library: the text, JSON and CSV of records made in the test, for a fit, the
// no-fit result and a row that could not be fitted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "report/writer.h"
#include "search/pool.h"
#include "tests/support/material.h"
#include "tests/support/support.h"
#include "text/csv.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using report::CsvHeader;
using report::RenderCsv;
using report::RenderJson;
using report::RenderText;
using testing::Bits;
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
  // The fit: every column filled but the error, its warnings and slips (it has none), the
  // density (not given), the refine step's (not run) and the circuit figures', which a core and
  // further loss figures fill.
  for (std::size_t i = 0; i < header.size(); ++i) {
    // The further targets' columns too: it was given none.
    const bool target = std::ranges::any_of(
        kTargetValues, [&](const MaterialValue* v) { return header[i] == v->key; });
    const bool target_deviation = header[i].starts_with("dev_curve") ||
                                  header[i] == "dev_remanence" || header[i] == "dev_coercivity" ||
                                  header[i] == "dev_mu_i" || header[i] == "dev_al";
    EXPECT_EQ(rows[1].fields[i].empty(),
              header[i] == "error" || header[i] == "warnings" || header[i] == "grid_warnings" ||
                  header[i] == "density" || header[i] == "slips" || target || target_deviation ||
                  header[i].starts_with("refine_") || header[i].starts_with("core_") ||
                  header[i].starts_with("steinmetz_") || header[i] == "resistance_ohm")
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
  EXPECT_EQ(cell(3, "grid_result_line"), testing::kNoFitResult);
  for (const char* column : {"dev_knee", "model_peak_h", "br_over_bs", "simulator_line"}) {
    EXPECT_EQ(cell(3, column), "") << column;
  }
  // The coarse scan accepted nothing: there is no box, and its starting bounds are not shown.
  EXPECT_EQ(cell(3, "grid_coarse_accepted"), "0");
  EXPECT_EQ(cell(3, "grid_Hc_high"), "");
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

// The records above, a fit with warnings (row 5), a refined fit of two loss figures (row 6), and
// a fit with a core and two loss figures (row 7) and a fit of further targets (row 8).
const std::vector<MaterialRecord>& AllKinds() {
  static const std::vector<MaterialRecord> records = [] {
    std::vector<MaterialRecord> r = Records();
    r.push_back(Fitted(testing::kCollapsedBs, "collapsed"));
    r.back().row = 5;
    MaterialInput two = testing::Material(testing::kFerrite, "refined");
    two.more_losses.push_back({.p = {60000, "60000"}, .b = {0.1f, "0.1"}, .f = {200000, "200000"}});
    MaterialRecord refined;
    refined.name = "refined";
    refined.row = 6;
    refined.fit = FitMaterial(two, DefaultWorkers(), {.refine = true});
    r.push_back(std::move(refined));
    // A core with two loss figures at one induction: the circuit figures and the resistance.
    MaterialInput cored = testing::Material(testing::kFerrite, "cored");
    cored.more_losses.push_back(
        {.p = {260000, "260000"}, .b = {0.2f, "0.2"}, .f = {200000, "200000"}});
    cored.core = CoreGeometry{{5.2e-5f, "52mm2"}, {0.057f, "57mm"}, {0.0005f, "0.5mm"}, {20, "20"}};
    MaterialRecord circuit;
    circuit.name = "cored";
    circuit.row = 7;
    CircuitOptions below_hc;  // an operating point where the model gives no loss: a warning
    below_hc.operating_points = {{OperatingPoint::Kind::kInduction, 0.05f, 100000}};
    circuit.fit = FitMaterial(cored, DefaultWorkers(), {}, below_hc);
    r.push_back(std::move(circuit));
    // A fit of further targets: a curve, the loop's figures at a peak field, µi and AL.
    MaterialInput more = testing::Material(testing::kFerrite, "targets");
    more.curve = {{.B = 0.2f, .H = 12}, {.B = 0.35f, .H = 40}, {.B = 0.42f, .H = 100}};
    more.remanence = LoopFigureInput{.value = {0.09f, "0.09"}, .hmax = {1200, "1200"}};
    more.coercivity = LoopFigureInput{.value = {2.5f, "2.5"}, .hmax = {1200, "1200"}};
    more.mu_i = GivenValue{20000, "20000"};
    more.core = CoreGeometry{
        .A = {5.2e-5f, "5.2e-5"}, .Lm = {0.057f, "0.057"}, .Lg = {0, "0"}, .N = {20, "20"}};
    more.al = GivenValue{23000, "23000"};
    MaterialRecord targets;
    targets.name = "targets";
    targets.row = 8;
    targets.fit = FitMaterial(more, DefaultWorkers(), {.refine = true});
    r.push_back(std::move(targets));
    return r;
  }();
  return records;
}

// The member of a JSON object, or nullptr when there is none (or no object).
const Json* Member(const Json* object, const std::string& key) {
  if (object == nullptr || !object->is_object() || !object->contains(key)) return nullptr;
  return &(*object)[key];
}

// Where the figure of a CSV column stands in the JSON record of the same material.
const Json* JsonOfColumn(const Json& record, const std::string& column) {
  const auto starts = [&](const char* prefix) { return column.rfind(prefix, 0) == 0; };
  const auto ends = [&](const std::string& suffix) {
    return column.size() > suffix.size() &&
           column.compare(column.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  if (starts("grid_")) {
    const Json* grid = Member(&record, "grid");
    return grid == nullptr ? nullptr : JsonOfColumn(*grid, column.substr(5));
  }
  if (starts("refine_")) return Member(Member(&record, "refine"), column.substr(7));
  if (starts("dev_")) return Member(Member(&record, "deviations"), column.substr(4));
  if (starts("model_")) return Member(Member(&record, "model"), column.substr(6));
  for (const char* side : {"_low", "_high"}) {
    if (!ends(side)) continue;
    const Json* range = Member(Member(Member(&record, "search"), "bounds"),
                               column.substr(0, column.size() - std::string(side).size()));
    if (range == nullptr || !range->is_array() || range->size() != 2) return nullptr;
    return &(*range)[std::string(side) == "_low" ? 0 : 1];
  }
  for (const char* key : {"coarse_accepted", "coarse_evaluated", "fine_evaluated"}) {
    if (column == key) return Member(Member(&record, "search"), key);
  }
  for (const char* key : {"br_over_bs", "initial_permeability", "permeability_at_hc"}) {
    if (column == key) return Member(Member(&record, "loop"), key);
  }
  if (column == "warnings") return Member(&record, "warning_codes");
  // The circuit figures: the core's beside its values, the first loss figure's current and watts.
  if (column == "core_loss_current_A" || column == "core_loss_W") {
    const Json* losses = Member(Member(&record, "core"), "losses");
    if (losses == nullptr || !losses->is_array() || losses->empty()) return nullptr;
    return Member(&(*losses)[0], column == "core_loss_W" ? "model_W" : "current_A");
  }
  if (column == "core_saturation_current_A") {
    return Member(Member(Member(&record, "core"), "saturation"), "current_A");
  }
  if (column == "core_half_bs_current_A") {
    return Member(Member(Member(&record, "core"), "half_bs"), "current_A");
  }
  if (starts("core_")) return Member(Member(&record, "core"), column.substr(5));
  if (starts("steinmetz_")) return Member(Member(&record, "steinmetz"), column.substr(10));
  if (column == "resistance_ohm") return Member(Member(&record, "resistance"), "R_ohm");
  if (const Json* value = Member(Member(&record, "input"), column)) return value;
  return Member(&record, column);
}

// Every CSV column of every kind of record holds what the JSON record of the same material holds:
// the same texts, the same counts, the same floats bit for bit (the doubles of the loop's shape
// exactly), and an empty field where the JSON has null or nothing.
TEST(RenderCsv, EveryColumnIsTheJsonRecordsFigure) {
  const CsvReading csv = ReadCsv(RenderCsv(AllKinds()));
  ASSERT_TRUE(csv.table) << csv.error.message;
  const Json json = Json::parse(RenderJson(AllKinds(), true));
  const std::vector<CsvRecord>& rows = csv.table->records;
  ASSERT_EQ(rows.size(), AllKinds().size() + 1);
  const std::vector<std::string>& header = rows[0].fields;
  std::vector<bool> found(header.size(), false);  // a column no JSON record holds is unchecked
  for (std::size_t m = 0; m < AllKinds().size(); ++m) {
    const Json& record = json[m];
    ASSERT_EQ(rows[m + 1].fields.size(), header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
      const std::string& column = header[i];
      const std::string& cell = rows[m + 1].fields[i];
      const std::string where = record["name"].get<std::string>() + ": " + column;
      const Json* value = JsonOfColumn(record, column);
      if (value != nullptr) found[i] = true;
      if (value == nullptr || value->is_null()) {
        EXPECT_EQ(cell, "") << where;
      } else if (value->is_boolean()) {
        EXPECT_EQ(cell, value->get<bool>() ? "true" : "false") << where;
      } else if (value->is_string()) {
        EXPECT_EQ(cell, value->get<std::string>()) << where;
      } else if (value->is_array()) {
        // Codes joined by blanks, figures (one per loss figure), each the same float, or the
        // slips' texts joined by "; ".
        std::string joined;
        for (const Json& item : *value) {
          if (item.is_object()) {
            joined += (joined.empty() ? "" : "; ") + item["text"].get<std::string>();
            continue;
          }
          const std::string text =
              item.is_string() ? item.get<std::string>()
                               : text::ShortestNumber(static_cast<Stored>(item.get<double>()));
          joined += (joined.empty() ? "" : " ") + text;
        }
        EXPECT_EQ(cell, joined) << where;
      } else if (value->is_number_integer()) {
        EXPECT_EQ(cell, std::to_string(value->get<long long>())) << where;
      } else if (Member(&record, "loop") && Member(Member(&record, "loop"), column) == value) {
        EXPECT_EQ(std::strtod(cell.c_str(), nullptr), value->get<double>()) << where;
      } else {
        ASSERT_FALSE(cell.empty()) << where;
        const Stored from_csv = std::strtof(cell.c_str(), nullptr);
        EXPECT_EQ(Bits(from_csv), Bits(static_cast<Stored>(value->get<double>())))
            << where << ": " << cell << " against " << value->dump();
      }
    }
  }
  for (std::size_t i = 0; i < header.size(); ++i) {
    EXPECT_TRUE(found[i]) << "no JSON record has a figure for the column " << header[i];
  }
}

// The JSON's deviations, model values and search box are the fit's fields, each under its own
// key.
TEST(RenderJson, DeviationsModelValuesAndBoundsAreTheFitsFields) {
  const FitResult& f = *AllKinds()[3].fit;  // a fit with warnings: no deviation near zero
  const Json j = Json::parse(RenderJson({AllKinds()[3]}, false));
  const Bounds& b = f.grid.bounds_scan.bounds;
  const struct {
    const char* pointer;
    Stored value;
  } fields[] = {
      {"/deviations/knee", f.grid.fit.knee.deviation},
      {"/deviations/saturation", f.grid.fit.saturation.deviation},
      {"/deviations/loss", f.grid.fit.loss.deviation},
      {"/model/knee_h", f.grid.fit.knee.model},
      {"/model/sat_h", f.grid.fit.saturation.model},
      {"/model/peak_h", f.grid.fit.peak_h},
      {"/model/loss_p", f.grid.fit.loss.model},
      {"/grid/search/bounds/Hc/0", b.HcLow},
      {"/grid/search/bounds/Hc/1", b.HcHigh},
      {"/grid/search/bounds/Bs/0", b.BsLow},
      {"/grid/search/bounds/Bs/1", b.BsHigh},
      {"/grid/search/bounds/Br/0", b.BrLow},
      {"/grid/search/bounds/Br/1", b.BrHigh},
  };
  for (const auto& field : fields) {
    const Json& value = j.at(Json::json_pointer(field.pointer));
    ASSERT_TRUE(value.is_number()) << field.pointer;
    EXPECT_EQ(Bits(static_cast<Stored>(value.get<double>())), Bits(field.value)) << field.pointer;
  }
}

// The deviation table of the text output shows each figure with its sign: the entered and the
// model value to six digits and the deviation in percent to two decimals.
TEST(RenderText, DeviationRowsShowTheFiguresWithTheirSigns) {
  for (const MaterialRecord& record : {AllKinds()[0], AllKinds()[3]}) {
    const FitResult& f = *record.fit;
    const std::string text = RenderText({record});
    const struct {
      const char* label;
      const Deviation& d;
    } rows[] = {{"knee field", f.grid.fit.knee},
                {"saturation field", f.grid.fit.saturation},
                {"core loss", f.grid.fit.loss}};
    for (const auto& row : rows) {
      const std::size_t at = text.find("\n  " + std::string(row.label) + " ");
      ASSERT_NE(at, std::string::npos) << row.label << "\n" << text;
      const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
      std::istringstream words(line.substr(2 + std::string(row.label).size()));
      std::string entered, entered_unit, model, model_unit, deviation, percent;
      words >> entered >> entered_unit >> model >> model_unit >> deviation >> percent;
      EXPECT_EQ(percent, "%") << line;
      EXPECT_NEAR(std::strtod(entered.c_str(), nullptr), row.d.entered,
                  std::fabs(row.d.entered) * 1e-5)
          << line;
      EXPECT_NEAR(std::strtod(model.c_str(), nullptr), row.d.model, std::fabs(row.d.model) * 1e-5)
          << line;
      const double shown = std::strtod(deviation.c_str(), nullptr);
      EXPECT_NEAR(shown, 100.0 * row.d.deviation, 0.0051) << line;
      EXPECT_EQ(deviation[0], row.d.deviation < 0 ? '-' : '+') << line;
    }
  }
}

// One record shows one verdict and one list of warnings in every output: the text's Verdict line,
// its warnings and its batch summary, JSON's and CSV's verdict and warning codes, and the
// report's badges (its section and its summary row) and warnings, for a fit the grid chose and
// for fits the refine step chose over a grid's check or invalid.
TEST(EveryOutput, ShowsTheChosenFitsVerdictAndWarnings) {
  MaterialInput cored = testing::Material(testing::kFerrite, "cored");
  cored.core = CoreGeometry{{52, "52"}, {57, "57"}, {0, "0"}, {20, "20"}};
  MaterialInput nizn = testing::Material({.knee_b = 0.25f,
                                          .knee_h = 100,
                                          .sat_b = 0.32f,
                                          .sat_h = 1000,
                                          .loss_p = 50000,
                                          .loss_b = 0.05f,
                                          .loss_f = 1e6f},
                                         "nizn");
  const struct {
    MaterialInput input;
    bool refine;
    std::string verdict;  // what its own warnings make of the chosen fit
  } cases[] = {
      {testing::Material(testing::kFerrite, "grid"), false, "good"},
      {cored, true, "check"},  // the core's warnings stand for the refined fit too
      {nizn, false, "invalid"},
      {nizn, true, "good"},  // the refined fit lies where the loss formula holds
  };
  for (const auto& c : cases) {
    MaterialRecord r;
    r.name = c.input.name;
    r.fit = FitMaterial(c.input, DefaultWorkers(), {.refine = c.refine});
    const std::string what = r.name + (c.refine ? " refined" : "");
    ASSERT_EQ(VerdictName(r.fit->chosen.verdict), c.verdict) << what;
    const std::string text = report::Render({r}, report::Format::kText, true);
    EXPECT_NE(text.find("\nVerdict:  " + c.verdict + " ("), std::string::npos) << what;
    EXPECT_NE(text.find("  " + r.name + "  " + c.verdict + " "), std::string::npos) << what;
    EXPECT_EQ(Json::parse(RenderJson({r}, false))["verdict"], c.verdict) << what;
    const CsvReading csv = ReadCsv(RenderCsv({r}));
    ASSERT_TRUE(csv.table && csv.table->records.size() == 2u) << what;
    const std::vector<std::string> header = CsvHeader();
    const auto at = std::find(header.begin(), header.end(), "verdict") - header.begin();
    EXPECT_EQ(csv.table->records[1].fields.at(at), c.verdict) << what;
    // A batch page: a badge in the summary row and one in the section.
    const std::string html = report::Html({r, r});
    const std::string badge = "data-verdict=\"" + c.verdict + "\"";
    std::size_t badges = 0;
    for (std::size_t at_ = html.find("data-verdict="); at_ != std::string::npos;
         at_ = html.find("data-verdict=", at_ + 1)) {
      EXPECT_EQ(html.compare(at_, badge.size(), badge), 0) << what;
      ++badges;
    }
    EXPECT_EQ(badges, 4u) << what;

    // The warnings: the chosen fit's own, in its order (the report places each beside what it
    // concerns, so its order differs).
    std::vector<std::string> codes;
    for (const Warning& w : r.fit->chosen.warnings) codes.emplace_back(WarningName(w.code));
    std::vector<std::string> in_text;
    for (std::size_t at_ = text.find("\nWarning ("); at_ != std::string::npos;
         at_ = text.find("\nWarning (", at_ + 1)) {
      const std::size_t from = at_ + 10;
      in_text.push_back(text.substr(from, text.find(')', from) - from));
    }
    EXPECT_EQ(in_text, codes) << what;
    EXPECT_EQ(Json::parse(RenderJson({r}, false))["warning_codes"], Json(codes)) << what;
    std::string joined;
    for (const std::string& code : codes) joined += (joined.empty() ? "" : " ") + code;
    const auto warnings_at = std::find(header.begin(), header.end(), "warnings") - header.begin();
    EXPECT_EQ(csv.table->records[1].fields.at(warnings_at), joined) << what;
    std::vector<std::string> in_page;
    const std::string one = report::Html({r});
    for (std::size_t at_ = one.find("data-code=\""); at_ != std::string::npos;
         at_ = one.find("data-code=\"", at_ + 1)) {
      const std::size_t from = at_ + 11;
      in_page.push_back(one.substr(from, one.find('"', from) - from));
    }
    std::vector<std::string> sorted = codes;
    std::sort(sorted.begin(), sorted.end());
    std::sort(in_page.begin(), in_page.end());
    EXPECT_EQ(in_page, sorted) << what;
  }
}

}  // namespace
}  // namespace corefit
