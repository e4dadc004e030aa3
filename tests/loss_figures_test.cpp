// Several loss figures through the program itself, each checked against the model's own
// functions at the fitted parameters: every figure's model loss at its own peak induction and
// frequency in the text table, the JSON and the CSV, for the grid's best and for the refined fit;
// a catalogue's further loss columns taken in the order of their numbers whatever the order of
// the header; the messages that name a bad figure; and no negative zero in any output.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model/model.h"
#include "search/search.h"
#include "tests/support/support.h"
#include "text/csv.h"
#include "text/number_text.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using testing::Bits;
using testing::ProgramRun;
using text::ShortestNumber;

ProgramRun Corefit(std::vector<std::string> arguments, std::string_view input = "") {
  return testing::RunProgram(input, {.arguments = std::move(arguments)});
}

// One loss figure as typed: loss (W/m3), peak induction (T), frequency (Hz).
struct Loss {
  Stored p, b, f;
};

// The ferrite's curve with three loss figures at three frequencies and peak inductions: the
// first drives the grid search, the other two are only scored, so that a figure scored at
// another figure's frequency or induction changes its model loss by a large factor.
constexpr Stored kKneeB = 0.3f, kKneeH = 20, kSatB = 0.45f, kSatH = 200;
const std::vector<Loss> kLosses = {
    {100000, 0.2f, 100000}, {60000, 0.1f, 200000}, {40000, 0.25f, 25000}};

std::string Typed(const Loss& l) {
  return ShortestNumber(l.p) + "," + ShortestNumber(l.b) + "," + ShortestNumber(l.f);
}

std::vector<std::string> FitArguments(const std::vector<Loss>& losses,
                                      std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"fit", "--knee", "0.3,20", "--sat", "0.45,200"};
  for (const Loss& l : losses) {
    args.push_back("--loss");
    args.push_back(Typed(l));
  }
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// What a row of a deviation table shows: the entered value, the model's, and
// (model - entered) / entered, stored once.
struct Expected {
  Stored entered, model, deviation;
};

Expected Against(Stored entered, Stored model) {
  return {entered, model, Store((static_cast<Extended>(model) - entered) / entered)};
}

// The figures of a fit at the parameters `c`, from the model alone: the knee and saturation
// fields at the curve points' polarisations, and each loss figure's model loss with the peak
// field at its own peak induction and its own frequency.
struct ModelFigures {
  Expected knee, saturation;
  std::vector<Expected> losses;
  Stored fit_error;  // the root of the summed squares over every figure, as the refine step's
};

ModelFigures AtModel(const Candidate& c, const std::vector<Loss>& losses) {
  const Stored Mu0 = MakeConstants().Mu0;
  ModelFigures m;
  m.knee = Against(kKneeH, ModelField(c, Polarisation(kKneeB, kKneeH, Mu0)));
  m.saturation = Against(kSatH, ModelField(c, Polarisation(kSatB, kSatH, Mu0)));
  Extended squares = Power<2>(m.saturation.deviation) + Power<2>(m.knee.deviation);
  for (const Loss& l : losses) {
    m.losses.push_back(Against(l.p, ModelLoss(c, ModelField(c, l.b), l.f).LossModel));
    squares = squares + Power<2>(m.losses.back().deviation);
  }
  m.fit_error = Store(std::sqrt(squares));
  return m;
}

// The grid's best for the curve and the first loss figure, from the search library.
Candidate GridBest(const Loss& first) {
  testing::Datasheet d{.knee_b = kKneeB,
                       .knee_h = kKneeH,
                       .sat_b = kSatB,
                       .sat_h = kSatH,
                       .loss_p = first.p,
                       .loss_b = first.b,
                       .loss_f = first.f};
  const EnteredData data = testing::Enter(d);
  const BestResult best = FineSearch(data, BoundsScan(data).bounds, [](Stored) {}).best;
  EXPECT_TRUE(Lt(best.BestError, 1));
  return {.Hc = best.BestHc, .Br = best.BestBr, .Bs = best.BestBs};
}

Candidate Parameters(const Json& j) {
  return {.Hc = j["Hc"].get<Stored>(), .Br = j["Br"].get<Stored>(), .Bs = j["Bs"].get<Stored>()};
}

Stored Number(const Json& j) {
  return j.get<Stored>();
}

// The JSON deviations of a fit against the model's: knee, saturation, "loss" (the first figure)
// and "losses", one per figure, bit for bit.
void ExpectDeviations(const Json& deviations, const ModelFigures& m, const std::string& where) {
  EXPECT_EQ(Bits(Number(deviations["knee"])), Bits(m.knee.deviation)) << where;
  EXPECT_EQ(Bits(Number(deviations["saturation"])), Bits(m.saturation.deviation)) << where;
  EXPECT_EQ(Bits(Number(deviations["loss"])), Bits(m.losses[0].deviation)) << where << ": loss";
  ASSERT_EQ(deviations["losses"].size(), m.losses.size()) << where;
  for (std::size_t k = 0; k < m.losses.size(); ++k) {
    EXPECT_EQ(Bits(Number(deviations["losses"][k])), Bits(m.losses[k].deviation))
        << where << ": loss figure " << k + 1 << " (model loss " << m.losses[k].model << ")";
  }
}

// printf's forms, written out here rather than taken from the program: six significant digits
// for a value, a signed percentage with two decimals for a deviation, written 0.00 without a sign
// where it rounds to zero.
std::string SixDigits(double v) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.6g", v);
  return buffer;
}
std::string SignedPercent(double fraction) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%+.2f", fraction * 100);
  const std::string text = buffer;
  return text == "+0.00" || text == "-0.00" ? "0.00" : text;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::vector<std::string> RowWords(const std::string& label, const Expected& e,
                                  const std::string& unit) {
  std::vector<std::string> words = Words(label);
  for (const std::string& w : {SixDigits(e.entered), unit, SixDigits(e.model), unit,
                               SignedPercent(e.deviation), std::string("%")}) {
    words.push_back(w);
  }
  return words;
}

// The rows of every deviation table of a text output (one per material), in order, as words. A
// row starts with two blanks and a letter; the table ends at the first line that does not.
std::vector<std::vector<std::string>> TableRows(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with("vs entered")) {
      inside = true;
      continue;
    }
    const bool row = line.size() > 2 && line.starts_with("  ") && std::isalpha(line[2]);
    if (inside && row) {
      rows.push_back(Words(line));
    } else {
      inside = false;
    }
  }
  return rows;
}

// The rows a table must show: the two curve points, then every loss figure, the first labelled
// "core loss" (the dialogue's one figure) and the further ones by their number.
std::vector<std::vector<std::string>> ExpectedRows(const ModelFigures& m) {
  std::vector<std::vector<std::string>> rows = {RowWords("knee field", m.knee, "A/m"),
                                                RowWords("saturation field", m.saturation, "A/m")};
  for (std::size_t k = 0; k < m.losses.size(); ++k) {
    rows.push_back(
        RowWords(k > 0 ? "core loss " + std::to_string(k + 1) : "core loss", m.losses[k], "W/m3"));
  }
  return rows;
}

// The cells of a one-record CSV output by their column names.
std::map<std::string, std::string> CsvCells(const std::string& out) {
  const text::CsvReading csv = text::ReadCsv(out);
  EXPECT_TRUE(csv.table) << csv.error.message;
  std::map<std::string, std::string> cells;
  if (!csv.table || csv.table->records.size() != 2) {
    ADD_FAILURE() << "not one header and one record:\n" << out;
    return cells;
  }
  const auto& header = csv.table->records[0].fields;
  const auto& row = csv.table->records[1].fields;
  for (std::size_t i = 0; i < header.size() && i < row.size(); ++i) cells[header[i]] = row[i];
  return cells;
}

// A CSV list cell, "a b c", as stored reals.
std::vector<Stored> StoredList(const std::string& cell) {
  std::vector<Stored> values;
  for (const std::string& w : Words(cell)) values.push_back(Store(text::ParseNumber(w)));
  return values;
}

void ExpectList(const std::string& cell, const std::vector<Expected>& expected,
                const std::string& where) {
  const std::vector<Stored> values = StoredList(cell);
  ASSERT_EQ(values.size(), expected.size()) << where << ": " << cell;
  for (std::size_t k = 0; k < values.size(); ++k) {
    EXPECT_EQ(Bits(values[k]), Bits(expected[k].deviation)) << where << ": figure " << k + 1;
  }
}

// The grid (--grid) fits the first figure alone and scores each further one at its own peak
// induction and frequency; refined (the default) every figure is fitted together, and the
// deviations are the model's at the refined parameters. Every format shows every figure, the
// grid's also beside the refined fit.
TEST(LossFigures, EachFigureIsScoredAtItsOwnInductionAndFrequency) {
  const Candidate grid = GridBest(kLosses[0]);
  const ModelFigures g = AtModel(grid, kLosses);
  // The figures are far enough apart that scoring one at another's frequency or induction shows.
  ASSERT_NE(Bits(g.losses[1].model), Bits(AtModel(grid, {{60000, 0.1f, 100000}}).losses[0].model));

  const ProgramRun json_run = Corefit(FitArguments(kLosses, {"--grid", "--format", "json"}));
  ASSERT_EQ(json_run.exit_code, 0) << json_run.err;
  const Json j = Json::parse(json_run.out);
  EXPECT_EQ(j["source"], "grid");
  EXPECT_EQ(Bits(Number(j["Hc"])), Bits(grid.Hc));
  EXPECT_EQ(Bits(Number(j["Br"])), Bits(grid.Br));
  EXPECT_EQ(Bits(Number(j["Bs"])), Bits(grid.Bs));
  ExpectDeviations(j["deviations"], g, "grid");
  EXPECT_EQ(Bits(Number(j["model"]["loss_p"])), Bits(g.losses[0].model));
  for (std::size_t k = 1; k < kLosses.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    EXPECT_EQ(Bits(Number(j["input"]["loss_p" + n])), Bits(kLosses[k].p)) << n;
    EXPECT_EQ(Bits(Number(j["input"]["loss_b" + n])), Bits(kLosses[k].b)) << n;
    EXPECT_EQ(Bits(Number(j["input"]["loss_f" + n])), Bits(kLosses[k].f)) << n;
  }

  const ProgramRun text_run = Corefit(FitArguments(kLosses, {"--grid"}));
  ASSERT_EQ(text_run.exit_code, 0) << text_run.err;
  EXPECT_EQ(TableRows(text_run.out), ExpectedRows(g)) << text_run.out;

  const ProgramRun csv_run = Corefit(FitArguments(kLosses, {"--grid", "--format", "csv"}));
  ASSERT_EQ(csv_run.exit_code, 0) << csv_run.err;
  std::map<std::string, std::string> cells = CsvCells(csv_run.out);
  ExpectList(cells["dev_losses"], g.losses, "CSV dev_losses");
  EXPECT_EQ(Bits(Store(text::ParseNumber(cells["dev_loss"]))), Bits(g.losses[0].deviation));
  EXPECT_EQ(Bits(Store(text::ParseNumber(cells["model_loss_p"]))), Bits(g.losses[0].model));

  // Refined: the refined parameters' own figures, and the fit error over all five deviations;
  // the grid's beside them.
  const ProgramRun refined_json = Corefit(FitArguments(kLosses, {"--format", "json"}));
  const Json f = Json::parse(refined_json.out);
  EXPECT_EQ(f["source"], "refined");
  const ModelFigures r = AtModel(Parameters(f), kLosses);
  ExpectDeviations(f["deviations"], r, "refined");
  EXPECT_EQ(Bits(Number(f["fit_error"])), Bits(r.fit_error));
  ExpectDeviations(f["grid"]["deviations"], g, "grid beside the refined fit");
  const ProgramRun refined_text = Corefit(FitArguments(kLosses));
  EXPECT_EQ(TableRows(refined_text.out), ExpectedRows(r)) << refined_text.out;
  cells = CsvCells(Corefit(FitArguments(kLosses, {"--format", "csv"})).out);
  ExpectList(cells["dev_losses"], r.losses, "CSV dev_losses, refined");
  ExpectList(cells["grid_dev_losses"], g.losses, "CSV grid_dev_losses");
}

// Two figures: the JSON's "loss" is the first figure's deviation, "losses"[0], for the refined
// fit and for the grid's beside it, never the last figure's.
TEST(LossFigures, JsonLossIsTheFirstFiguresDeviation) {
  const std::vector<Loss> two = {kLosses[0], kLosses[1]};
  const Json j = Json::parse(Corefit(FitArguments(two, {"--format", "json"})).out);
  ASSERT_EQ(j["source"], "refined");
  for (const Json* d : {&j["deviations"], &j["grid"]["deviations"]}) {
    ASSERT_EQ((*d)["losses"].size(), 2u);
    EXPECT_NE((*d)["losses"][0], (*d)["losses"][1]);
    EXPECT_EQ((*d)["loss"], (*d)["losses"][0]) << *d;
  }
  const ModelFigures r = AtModel(Parameters(j), two);
  EXPECT_EQ(Bits(Number(j["deviations"]["loss"])), Bits(r.losses[0].deviation));
}

// A catalogue whose header gives the third figure's columns before the second's, mixed with the
// others and with units in the header: each row's figures come in the order of their numbers,
// as the fit command's --loss options give them.
TEST(LossFigures, CatalogueColumnGroupsInTheOrderOfTheirNumbers) {
  const std::string catalogue =
      "loss_b3 [mT],loss_p2,name,loss_f3 [kHz],knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,"
      "loss_f2,loss_p3 [kW/m3],loss_b2\n"
      "250,60000,three figures,25,0.3,20,0.45,200,100000,0.2,100000,200000,40,0.1\n";
  const ProgramRun batch = Corefit({"batch", "-", "--format", "json"}, catalogue);
  ASSERT_EQ(batch.exit_code, 0) << batch.err;
  const Json rows = Json::parse(batch.out);
  ASSERT_EQ(rows.size(), 1u);
  const Json& row = rows[0];
  for (std::size_t k = 1; k < kLosses.size(); ++k) {
    const std::string n = std::to_string(k + 1);
    EXPECT_EQ(Bits(Number(row["input"]["loss_p" + n])), Bits(kLosses[k].p)) << n;
    EXPECT_EQ(Bits(Number(row["input"]["loss_b" + n])), Bits(kLosses[k].b)) << n;
    EXPECT_EQ(Bits(Number(row["input"]["loss_f" + n])), Bits(kLosses[k].f)) << n;
  }
  EXPECT_EQ(row["given"]["loss_p3"], "40 kW/m3");
  EXPECT_EQ(row["given"]["loss_b2"], "0.1");
  ExpectDeviations(row["grid"]["deviations"], AtModel(GridBest(kLosses[0]), kLosses), "grid");
  ASSERT_EQ(row["source"], "refined");
  ExpectDeviations(row["deviations"], AtModel(Parameters(row), kLosses), "refined");
}

// A bad further figure is named by its number: the option given the second or third time, or the
// column loss_b2, loss_p3; the first figure keeps its plain name. Every kind of fault names it:
// a value that does not read, one with a unit of another quantity, one no datasheet holds, too
// few values.
TEST(LossFigures, MessagesNameTheFigure) {
  struct Case {
    std::vector<std::string> losses;  // the --loss options in order
    std::string message;              // the start of stderr
  } fit_cases[] = {
      {{"100000,0,100000"}, "corefit: --loss: the peak induction \"0\" is zero"},
      {{"100000,0.2,100000", "60000,0,200000"},
       "corefit: --loss (loss figure 2): the peak induction \"0\" is zero"},
      {{"100000,0.2,100000", "60000,0.1,200000", "40000,0.25,0"},
       "corefit: --loss (loss figure 3): the frequency \"0\" is zero"},
      {{"100000,0.2,100000", "60000,5,200000"},
       "corefit: --loss (loss figure 2): the peak induction \"5\" is above 3 T"},
      {{"100000,0.2,100000", "abc,0.1,200000"},
       "corefit: --loss (loss figure 2): the loss: \"abc\" is not a number"},
      {{"100000,0.2,100000", "60000,0.1,200000", "40000,0.25 A/m,25000"},
       "corefit: --loss (loss figure 3): the peak induction: unknown unit \"A/m\""},
      {{"100000,0.2,100000", "60000,0.1"}, "corefit: --loss (loss figure 2) takes 3 values"},
  };
  for (const Case& c : fit_cases) {
    std::vector<std::string> args = {"fit", "--knee", "0.3,20", "--sat", "0.45,200"};
    for (const std::string& l : c.losses) {
      args.push_back("--loss");
      args.push_back(l);
    }
    const ProgramRun r = Corefit(args);
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err;
  }

  const std::string header =
      "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,loss_p2,loss_b2,loss_f2,loss_p3,"
      "loss_b3,loss_f3\n";
  const struct {
    std::string cells;  // loss_p .. loss_f3
    std::string reason;
  } rows[] = {
      {"100000,0,100000,60000,0.1,200000,,,", "loss_b: the peak induction \"0\" is zero"},
      {"100000,0.2,100000,60000,0,200000,,,", "loss_b2: the peak induction \"0\" is zero"},
      {"100000,0.2,100000,60000,0.1,200000,-1,0.25,25000",
       "loss_p3: the core loss \"-1\" is negative"},
      {"100000,0.2,100000,abc,0.1,200000,,,", "loss_p2: \"abc\" is not a number"},
      {"100000,0.2,100000,60000,0.1,200000,40000,0.25,", "loss_f3: the field is empty"},
  };
  std::string catalogue = header;
  for (const auto& row : rows) catalogue += "m,0.3,20,0.45,200," + row.cells + "\n";
  const ProgramRun batch = Corefit({"batch", "-", "--format", "json"}, catalogue);
  EXPECT_EQ(batch.exit_code, 1) << batch.err;
  const Json records = Json::parse(batch.out);
  ASSERT_EQ(records.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_TRUE(records[i]["error"].get<std::string>().starts_with(rows[i].reason))
        << records[i]["error"];
  }
}

// Every number of `text` (JSON or a CSV cell) that reads as zero, with its sign written.
std::vector<std::string> NegativeZeros(const std::string& text) {
  static const std::regex number(R"(-?\.?[0-9][0-9.]*(?:[eE][-+]?[0-9]+)?)");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it) {
    const std::string n = it->str();
    if (n[0] == '-' && std::strtod(n.c_str(), nullptr) == 0) found.push_back(n);
  }
  return found;
}

// JSON text with its strings emptied, so that only its numbers are left to look at.
std::string WithoutStrings(const std::string& json) {
  static const std::regex string(R"("(?:[^"\\]|\\.)*")");
  return std::regex_replace(json, string, "\"\"");
}

// Exact refined deviations are +0 in every output: 0 in CSV and JSON, "0.00 %" in the text.
// The refined ferrites of the example catalogue meet some figures exactly.
TEST(LossFigures, NoNegativeZeroInAnyOutput) {
  const std::string examples = COREFIT_SOURCE_DIR "/examples/ferrites.csv";
  const ProgramRun json_run = Corefit({"batch", examples, "--format", "json"});
  const Json records = Json::parse(json_run.out);
  EXPECT_EQ(NegativeZeros(WithoutStrings(json_run.out)), std::vector<std::string>{});
  std::size_t exact = 0;
  for (const Json& r : records) {
    if (!r["deviations"].is_object()) continue;
    for (const auto& [key, d] : r["deviations"].items()) {
      if (d.is_number() && d.get<double>() == 0) ++exact;
    }
  }
  // Without an exact deviation there would be no zero to write.
  ASSERT_GT(exact, 0u) << "no refined deviation of the example catalogue is exactly 0";

  const ProgramRun csv_run = Corefit({"batch", examples, "--format", "csv"});
  const text::CsvReading csv = text::ReadCsv(csv_run.out);
  ASSERT_TRUE(csv.table) << csv.error.message;
  const auto& header = csv.table->records[0].fields;
  for (const text::CsvRecord& record : csv.table->records) {
    for (std::size_t i = 0; i < record.fields.size() && i < header.size(); ++i) {
      // Names and sentences are text; the number columns hold numbers and lists of them.
      if (header[i] == "name" || header[i].ends_with("warnings") || header[i] == "error" ||
          header[i].ends_with("_line") || header[i] == "simulator_value" ||
          header[i].ends_with("slips")) {
        continue;
      }
      EXPECT_EQ(NegativeZeros(record.fields[i]), std::vector<std::string>{})
          << header[i] << " of line " << record.line;
    }
  }

  // In the text every deviation row has its deviation's sign, and 0.00 % with none for one that
  // rounds to zero: the rows of all tables in order against the records' deviations (knee,
  // saturation, each figure).
  const ProgramRun text_batch = Corefit({"batch", examples});
  std::vector<std::string> shown, expected;
  for (const std::vector<std::string>& row : TableRows(text_batch.out)) {
    shown.push_back(row[row.size() - 2]);
  }
  for (const Json& r : records) {
    const Json& d = r["deviations"];
    if (!d.is_object()) continue;
    std::vector<Stored> values = {Number(d["knee"]), Number(d["saturation"])};
    for (const Json& l : d["losses"]) values.push_back(Number(l));
    for (const Stored v : values) expected.push_back(SignedPercent(v));
  }
  EXPECT_EQ(shown, expected);

  // The ferrite's refined knee field is met exactly: its row shows 0.00 %.
  const std::vector<std::string> ferrite_args = {"fit",      "--knee", "0.3,20",           "--sat",
                                                 "0.45,200", "--loss", "100000,0.2,100000"};
  std::vector<std::string> json_args = ferrite_args;
  json_args.insert(json_args.end(), {"--format", "json"});
  const Json ferrite = Json::parse(Corefit(json_args).out);
  ASSERT_EQ(ferrite["deviations"]["knee"].get<double>(), 0) << ferrite;
  const ProgramRun text = Corefit(ferrite_args);
  const std::vector<std::vector<std::string>> rows = TableRows(text.out);
  ASSERT_FALSE(rows.empty()) << text.out;
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"knee", "field", "20", "A/m", "20", "A/m", "0.00", "%"}));
}

}  // namespace
}  // namespace corefit
