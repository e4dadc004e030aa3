// --refine and further loss figures through the program itself: the grid's result untouched, the
// refined fit beside it in every format, and a catalogue's further loss columns read like the
// fit command's further --loss options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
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

ProgramRun Corefit(std::vector<std::string> arguments, std::string_view input = "") {
  return testing::RunProgram(input, {.arguments = std::move(arguments)});
}

std::vector<std::string> Ferrite(std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"fit",      "--knee", "0.3,20",           "--sat",
                                   "0.45,200", "--loss", "100000,0.2,100000"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

Json JsonOf(const ProgramRun& r) {
  EXPECT_EQ(r.err, "");
  return Json::parse(r.out);
}

// Refined by default: the refined fit is the answer at the top, the grid search stays as it ran
// in the grid object, and --grid gives the grid search alone. The simulator line carries the
// refined values.
TEST(RefineCommand, IsTheDefaultAndKeepsTheGridsSearchBesideIt) {
  const ProgramRun plain = Corefit(Ferrite({"--format", "json", "--grid"}));
  const ProgramRun refined = Corefit(Ferrite({"--format", "json"}));
  ASSERT_EQ(plain.exit_code, 0);
  ASSERT_EQ(refined.exit_code, 0);
  Json p = JsonOf(plain), r = JsonOf(refined);
  EXPECT_TRUE(p["refine"].is_null());
  EXPECT_EQ(p["source"], "grid");
  EXPECT_EQ(r["source"], "refined");
  const Json& step = r["refine"];
  for (const char* key : {"chosen", "not_chosen", "evaluations", "Bs", "Br", "Hc", "fit_error",
                          "verdict", "warning_codes", "alternatives"}) {
    EXPECT_TRUE(step.contains(key)) << key;
  }
  EXPECT_EQ(step["chosen"], true);
  EXPECT_TRUE(step["not_chosen"].is_null());
  EXPECT_EQ(r["grid"]["result_line"], testing::kFerriteResult);
  EXPECT_LE(r["fit_error"].get<double>(), 1e-5);
  EXPECT_LT(r["fit_error"].get<double>(), p["fit_error"].get<double>());
  EXPECT_EQ(r["verdict"], "good");
  EXPECT_TRUE(r["warning_codes"].empty());
  EXPECT_TRUE(step["alternatives"].empty());
  EXPECT_GT(step["evaluations"].get<int>(), 0);
  for (const char* key : {"knee", "saturation", "loss"}) {
    EXPECT_LE(std::abs(r["deviations"][key].get<double>()), 1e-5) << key;
  }
  EXPECT_EQ(r["deviations"]["losses"].size(), 1u);
  const std::string line = r["simulator_line"];
  const auto shortest = [](const Json& v) { return text::ShortestNumber(v.get<float>()); };
  EXPECT_EQ(line.substr(0, line.find(" A=")), "L1 n1 n2 Hc=" + shortest(r["Hc"]) + " Br=" +
                                                  shortest(r["Br"]) + " Bs=" + shortest(r["Bs"]));
  EXPECT_EQ(r["simulator_value"], line.substr(line.find("Hc=")));
  // The grid's search is the same with and without refining, and so is the input.
  EXPECT_EQ(p["grid"], r["grid"]);
  EXPECT_EQ(p["input"], r["input"]);
  EXPECT_EQ(p["Bs"], p["grid"]["Bs"]);
  // --refine, which asked for refining before it was the default, changes nothing.
  EXPECT_EQ(Corefit(Ferrite({"--format", "json", "--refine"})).out, refined.out);

  // The text leads with the refined result and keeps the dialogue's result line below.
  const ProgramRun text = Corefit(Ferrite());
  ASSERT_EQ(text.exit_code, 0);
  for (const std::string& part : std::vector<std::string>{
           "Result:   Bs = " + shortest(r["Bs"]) + " T, Br = " + shortest(r["Br"]) + " T",
           std::string("refined from the grid search's best"),
           std::string("Verdict:  good (fitted, no warning)"),
           "Grid search: the dialogue's own search and its result line\n          " +
               std::string(testing::kFerriteResult) + "\n"}) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part;
  }
}

// A loss figure the model cannot meet where its loss formula holds: the refined fit rests on
// the edge Hm = Hc, says so, and is worse than the grid's, whose best lies outside. It misses by
// more than half, so it is no usable fit.
TEST(RefineCommand, OnTheEdgeSaysWhatTheModelCannotMeet) {
  const ProgramRun r = Corefit({"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss",
                                "300000,0.1,100000", "--format", "json"});
  EXPECT_EQ(r.exit_code, 1);
  const Json j = JsonOf(r);
  EXPECT_EQ(j["warning_codes"], Json::array({"cannot_follow", "no_exact_fit", "worse_than_grid"}));
  EXPECT_EQ(j["verdict"], "invalid");
  // The grid's best lies where the loss formula does not hold; the material's verdict is the
  // refined fit's.
  const Json& grid = j["grid"];
  EXPECT_NE(std::find(grid["warning_codes"].begin(), grid["warning_codes"].end(), "loss_below_hc"),
            grid["warning_codes"].end());
  EXPECT_EQ(grid["verdict"], "invalid");
  EXPECT_GT(j["fit_error"].get<double>(), grid["fit_error"].get<double>());
  EXPECT_NE(j["warnings"][1].get<std::string>().find("Hm = Hc"), std::string::npos);
}

// Further --loss options: each figure's deviation in the grid's result and in the refined one;
// the grid fits the first figure alone, as the dialogue does.
TEST(RefineCommand, FitsEveryLossFigureTogether) {
  const ProgramRun one = Corefit(Ferrite({"--format", "json", "--grid"}));
  const ProgramRun two =
      Corefit(Ferrite({"--loss", "60000,0.1,200000", "--format", "json", "--grid"}));
  ASSERT_EQ(two.exit_code, 0);
  const Json a = JsonOf(one), b = JsonOf(two);
  EXPECT_EQ(a["grid"]["result_line"], b["grid"]["result_line"]);
  EXPECT_EQ(b["input"]["loss_p2"], 60000);
  EXPECT_EQ(b["given"]["loss_f2"], "200000");
  ASSERT_EQ(b["deviations"]["losses"].size(), 2u);
  // (model - entered) / entered: the grid's model loss at 0.1 T and 200 kHz is below 60000.
  EXPECT_LT(b["deviations"]["losses"][1].get<double>(), 0);

  const ProgramRun refined = Corefit(Ferrite({"--loss", "60000,0.1,200000", "--format", "json"}));
  ASSERT_EQ(refined.exit_code, 0);
  const Json f = JsonOf(refined);
  EXPECT_EQ(f["source"], "refined");
  ASSERT_EQ(f["deviations"]["losses"].size(), 2u);
  // Least squares over four deviations: their root sum of squares is the fit error.
  double squares = 0;
  for (const char* key : {"knee", "saturation"}) {
    squares += std::pow(f["deviations"][key].get<double>(), 2);
  }
  for (const Json& d : f["deviations"]["losses"]) squares += std::pow(d.get<double>(), 2);
  EXPECT_NEAR(std::sqrt(squares), f["fit_error"].get<double>(), 1e-6);
  // Splitting the difference: neither loss figure is met, both are closer than the grid's second.
  EXPECT_GT(f["deviations"]["losses"][0].get<double>(), 0);
  EXPECT_LT(f["deviations"]["losses"][1].get<double>(), 0);
  EXPECT_GT(f["deviations"]["losses"][1].get<double>(), b["deviations"]["losses"][1].get<double>());
}

// A catalogue's columns loss_p2, loss_b2, loss_f2 give what a second --loss gives; empty cells
// mean fewer figures, a figure given in part is the row's reason.
TEST(RefineCommand, CatalogueColumnsOfFurtherLossFiguresEqualTheCommandLine) {
  const std::string catalogue =
      "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,loss_p2,loss_b2 [mT],loss_f2\n"
      "two,0.3,20,0.45,200,100000,0.2,100000,60000,100,200 kHz\n"
      "one,0.3,20,0.45,200,100000,0.2,100000,,,\n"
      "part,0.3,20,0.45,200,100000,0.2,100000,60000,,200000\n";
  const ProgramRun batch = Corefit({"batch", "-", "--refine", "--format", "json"}, catalogue);
  EXPECT_EQ(batch.exit_code, 1);  // the row given in part is not fitted
  const Json rows = JsonOf(batch);
  ASSERT_EQ(rows.size(), 3u);
  const Json two =
      JsonOf(Corefit(Ferrite({"--loss", "60000,0.1,200000", "--refine", "--format", "json"})));
  const Json one = JsonOf(Corefit(Ferrite({"--refine", "--format", "json"})));
  for (const auto& [row, fit] : {std::pair{rows[0], two}, std::pair{rows[1], one}}) {
    EXPECT_EQ(row["refine"], fit["refine"]) << row["name"];
    EXPECT_EQ(row["Bs"], fit["Bs"]) << row["name"];
    EXPECT_EQ(row["simulator_line"], fit["simulator_line"]) << row["name"];
    EXPECT_EQ(row["deviations"], fit["deviations"]) << row["name"];
  }
  EXPECT_EQ(rows[0]["given"]["loss_b2"], "100 mT");
  // The text's summary table shows what the verdict judges: the refined parameters, said so.
  const ProgramRun text = Corefit({"batch", "-", "--refine"}, catalogue);
  const std::string summary = text.out.substr(text.out.find("Summary: "));
  const std::size_t hc = summary.find(text::ShortestNumber(rows[0]["Hc"].get<float>()));
  ASSERT_NE(hc, std::string::npos) << summary;
  EXPECT_EQ(summary.substr(summary.find('\n', hc) - 7, 7), "refined") << summary;
  EXPECT_NE(rows[2]["error"].get<std::string>().find("loss_b2: the field is empty"),
            std::string::npos);

  // A further figure's columns come all three together.
  const ProgramRun header =
      Corefit({"batch", "-"}, "knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,loss_p2,loss_b2\n");
  EXPECT_EQ(header.exit_code, 2);
  EXPECT_NE(header.err.find("loss_f2"), std::string::npos) << header.err;
  EXPECT_EQ(header.out, "");
}

// The refined parameters meet the grid's own rules: three loss figures the model cannot all meet
// leave a poor fit, a datasheet made by a square loop gives one.
TEST(RefineCommand, RefinedFitsGetThePoorFitAndSquareLoopWarnings) {
  const Json poor = JsonOf(Corefit(Ferrite({"--loss", "60000,0.1,200000", "--loss",
                                            "250000,0.2,200000", "--refine", "--format", "json"})));
  EXPECT_EQ(poor["source"], "refined");
  EXPECT_EQ(poor["warning_codes"], Json::array({"poor_fit"}));
  EXPECT_EQ(poor["verdict"], "check");

  // Br / Bs = 0.8: the fields and the loss that the loop Hc = 20 A/m, Br = 0.4 T, Bs = 0.5 T
  // gives, with the curve points as inductions B = J + Mu0 H.
  const Candidate square{.Hc = 20, .Br = 0.4f, .Bs = 0.5f};
  const Stored Mu0 = MakeConstants().Mu0;
  const auto point = [&](Stored J) {
    const Stored H = ModelField(square, J);
    return text::ShortestNumber(Store(J + static_cast<Extended>(Mu0) * H)) + "," +
           text::ShortestNumber(H);
  };
  const Stored peak = 0.3f;
  const Stored loss = ModelLoss(square, ModelField(square, peak), 1000).LossModel;
  const ProgramRun r =
      Corefit({"fit", "--knee", point(0.3f), "--sat", point(0.46f), "--loss",
               text::ShortestNumber(loss) + "," + text::ShortestNumber(peak) + ",1000", "--refine",
               "--format", "json"});
  const Json j = JsonOf(r);
  EXPECT_LE(j["fit_error"].get<double>(), 1e-4) << j;
  EXPECT_EQ(j["source"], "refined");
  EXPECT_EQ(j["warning_codes"], Json::array({"square_loop"}));
}

// Without a fit from the grid the refine step still starts from its own points, but rescues
// the grid's no-fit only with a fit error of at most 0.2; the verdict and the exit status follow
// the answer, each written down here with why, and the refined parameters checked against the
// model:
// - a loss of 1e9 W/m3 at 0.1 T and 100 Hz beside the ferrite's curve: a loop through the curve
//   points gives a few W/m3 there, below 2^-25 of the figure, so the stored loss deviation is -1
//   and the fit error at least 1: no fit, the grid's answer stays, status 1;
// - a soft material (Hc about 0.3 A/m, below the grid's lowest Hc of 1 A/m, so the grid finds
//   nothing) made so that an exact fit exists: the refined fit meets all three figures, with
//   Br/Bs below 2/3 and the loss figure inside the loop: good, status 0.
TEST(RefineCommand, ExitStatusFollowsTheAnswer) {
  const struct {
    testing::Datasheet d;
    const char* verdict;
    const char* source;
    int status;
  } cases[] = {
      {{.knee_b = 0.3f,
        .knee_h = 20,
        .sat_b = 0.45f,
        .sat_h = 200,
        .loss_p = 1e9f,
        .loss_b = 0.1f,
        .loss_f = 100},
       "no_fit",
       "grid",
       1},
      {{.knee_b = 0.8f,
        .knee_h = 0.5f,
        .sat_b = 1.2f,
        .sat_h = 5,
        .loss_p = 5000,
        .loss_b = 0.5f,
        .loss_f = 20000},
       "good",
       "refined",
       0},
  };
  const auto text = [](Stored v) { return text::ShortestNumber(v); };
  for (const auto& c : cases) {
    const std::vector<std::string> fit = {
        "fit",
        "--knee",
        text(c.d.knee_b) + "," + text(c.d.knee_h),
        "--sat",
        text(c.d.sat_b) + "," + text(c.d.sat_h),
        "--loss",
        text(c.d.loss_p) + "," + text(c.d.loss_b) + "," + text(c.d.loss_f),
        "--format",
        "json"};
    std::vector<std::string> grid = fit;
    grid.push_back("--grid");
    const ProgramRun g = Corefit(grid);
    EXPECT_EQ(g.exit_code, 1) << c.verdict;
    EXPECT_EQ(JsonOf(g)["verdict"], "no_fit") << c.verdict;
    const ProgramRun r = Corefit(fit);
    const Json j = JsonOf(r);
    EXPECT_EQ(j["grid"]["fitted"], false) << c.verdict;
    EXPECT_EQ(j["refine"]["verdict"], c.verdict) << j["refine"];
    EXPECT_EQ(j["verdict"], c.verdict) << j;
    EXPECT_EQ(j["source"], c.source) << j;
    EXPECT_EQ(r.exit_code, c.status) << c.verdict;

    // The refined parameters against the model.
    const Candidate p{.Hc = j["refine"]["Hc"].get<Stored>(),
                      .Br = j["refine"]["Br"].get<Stored>(),
                      .Bs = j["refine"]["Bs"].get<Stored>()};
    const Evaluation e = EvaluateCandidate(testing::Enter(c.d), p);
    if (c.status == 1) {
      EXPECT_LT(e.Loss.LossModel, c.d.loss_p * 0x1p-25f);
      EXPECT_EQ(e.LossDeviation, 1);  // (entered - model) / entered, stored
      EXPECT_GE(e.FitError, 1);
    } else {
      EXPECT_LE(e.FitError, 1e-5);
      EXPECT_LT(3 * static_cast<double>(p.Br), 2 * static_cast<double>(p.Bs));  // not square
      // The loss figure's peak induction inside the loop: Hm above Hc, below Bs.
      EXPECT_GT(static_cast<double>(c.d.loss_b) * (static_cast<double>(p.Bs) + p.Br),
                static_cast<double>(p.Bs) * p.Br);
      EXPECT_LT(c.d.loss_b, p.Bs);
    }
  }
}

// The report shows the refined fit with the grid's search beside it, a row and a point of the loss
// plot per loss figure, and a model curve per frequency.
TEST(RefineCommand, ReportShowsTheRefinedFitAndEveryLossFigure) {
  const std::string path = ::testing::TempDir() + "refine_report.html";
  const ProgramRun r = Corefit(
      Ferrite({"--loss", "60000,0.1,200000", "--refine", "--report", path, "--format", "json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json j = JsonOf(r);
  std::ifstream file(path);
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::remove(path.c_str());
  const auto shortest = [](const Json& v) { return text::ShortestNumber(v.get<float>()); };
  for (const std::string& part : std::vector<std::string>{
           "<h3>Grid search</h3>", "data-key=\"Hc\">" + shortest(j["Hc"]) + "<",
           "data-key=\"grid_Hc\">" + shortest(j["grid"]["Hc"]) + "<",
           std::string("data-key=\"deviation_loss2\""), std::string("data-role=\"loss-entered-2\""),
           std::string("data-role=\"loss-model-2\""), std::string("data-role=\"loss-2\""),
           std::string("loss is proportional to frequency; off by"), "Hc=" + shortest(j["Hc"])}) {
    EXPECT_NE(page.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace corefit
