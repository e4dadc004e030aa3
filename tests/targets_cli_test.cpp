// The further targets through the program: a curve file reads as the same points given by
// --point (from a file, from standard input, and from a catalogue's curve column), and each
// bad target is refused with a message that names it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using testing::ProgramRun;

// The input reaches the program as standard input. It defaults to empty, and only the `--curve -`
// run passes any.
ProgramRun Corefit(std::vector<std::string> arguments, std::string_view input = "") {
  return testing::RunProgram(input, {.arguments = std::move(arguments)});
}

// The base arguments of each `fit` run here. The JSON format lets the tests parse the output, and
// the catalogue rows below repeat the same numbers, so a change here must be made there too.
const std::vector<std::string> kFerrite = {
    "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000", "--format", "json"};

// Four points of a ferrite's curve, as --point gives them and as a digitiser writes them: the
// field in kA/m, the induction in mT, separated by semicolons with decimal commas.
const std::vector<std::string> kPoints = {"0.1,8", "0.2,12", "0.35,40", "0.42,100"};
// The same points as kPoints with the columns the other way round: 0,008 kA/m and 100 mT is
// "0.1,8", that is 0.1 T at 8 A/m. The two constants must change together.
const std::string kCurveFile = "H (kA/m);B (mT)\n0,008;100\n0,012;200\n0,04;350\n0,1;420\n";

// Takes args by value, so the shared kFerrite stays as it is. The subcommand goes in front and the
// extra targets at the end.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.begin(), "fit");
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

class TargetsCli : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the X's, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/corefit-targets-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a test starts the program.
    std::ofstream(folder_ / "curve.csv") << kCurveFile;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(TargetsCli, ACurveFileIsTheSamePointsAsPoint) {
  std::vector<std::string> points;
  for (const std::string& p : kPoints) points.insert(points.end(), {"--point", p});
  const ProgramRun by_point = Corefit(With(kFerrite, points));
  const ProgramRun by_file = Corefit(With(kFerrite, {"--curve", (folder_ / "curve.csv").string()}));
  const ProgramRun by_stdin = Corefit(With(kFerrite, {"--curve", "-"}), kCurveFile);
  // Checked before parsing, so that a failed run reports its own error output instead of a JSON
  // parse error.
  for (const ProgramRun* run : {&by_point, &by_file, &by_stdin}) {
    ASSERT_EQ(run->exit_code, 0) << run->err;
  }
  const Json a = Json::parse(by_point.out), b = Json::parse(by_file.out),
             c = Json::parse(by_stdin.out);
  // Fixes the reference run first: three runs that all lost the same point would still equal each
  // other.
  ASSERT_EQ(a["input"]["curve"].size(), 4u);
  EXPECT_EQ(a["input"]["curve"], b["input"]["curve"]);
  EXPECT_EQ(a["input"]["curve"], c["input"]["curve"]);
  // Compared exactly, without tolerance: the unit conversion must give the same stored values as
  // --point. "input" is not in the list because its curve_file differs by run.
  for (const char* key : {"Bs", "Br", "Hc", "fit_error", "deviations", "targets"}) {
    EXPECT_EQ(a[key], b[key]) << key;
    EXPECT_EQ(a[key], c[key]) << key;
  }
  EXPECT_EQ(b["input"]["curve_file"], (folder_ / "curve.csv").string());
  EXPECT_EQ(c["input"]["curve_file"], "standard input");
  // The curve is fitted: a deviation per point, the weights sharing one figure's.
  ASSERT_EQ(a["deviations"]["curve"].size(), 4u);
  // Four points with equal shares would weigh 0.25 each; only the sum of 1 is checked.
  double weights = 0;
  for (const Json& t : a["targets"]) {
    if (t["kind"] == "curve") weights += t["weight"].get<double>();
  }
  EXPECT_DOUBLE_EQ(weights, 1);
}

TEST_F(TargetsCli, ACatalogueRowTakesItsCurveFileBesideTheCatalogue) {
  // The three rows differ only in the curve column: a bare file name that exists in folder_, an
  // empty cell and a file that does not exist.
  std::ofstream(folder_ / "c.csv") << "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f,curve\n"
                                      "with,0.3,20,0.45,200,100000,0.2,100000,curve.csv\n"
                                      "without,0.3,20,0.45,200,100000,0.2,100000,\n"
                                      "missing,0.3,20,0.45,200,100000,0.2,100000,none.csv\n";
  const ProgramRun batch = Corefit({"batch", (folder_ / "c.csv").string(), "--format", "json"});
  const ProgramRun fit = Corefit(With(kFerrite, {"--curve", (folder_ / "curve.csv").string()}));
  ASSERT_EQ(fit.exit_code, 0) << fit.err;
  const Json rows = Json::parse(batch.out), one = Json::parse(fit.out);
  ASSERT_EQ(rows.size(), 3u) << batch.out;
  for (const char* key : {"Bs", "Br", "Hc", "fit_error", "deviations", "targets"}) {
    EXPECT_EQ(rows[0][key], one[key]) << key;
  }
  // An empty curve cell leaves the key out altogether, rather than giving an empty list.
  EXPECT_FALSE(rows[1].contains("targets"));
  // The bad file is reported in its own row; the size check above shows that the other rows are
  // still printed.
  EXPECT_NE(rows[2]["error"].get<std::string>().find("curve: cannot read the curve file"),
            std::string::npos)
      << rows[2]["error"];
  EXPECT_NE(rows[2]["error"].get<std::string>().find("none.csv"), std::string::npos);
}

TEST_F(TargetsCli, RefusesEachBadTargetNamingIt) {
  struct Bad {
    // Added to the valid kFerrite arguments, so a refusal can only come from these.
    std::vector<std::string> args;
    // A fragment to look for in the error output. Empty marks a case that must be accepted.
    std::string message;
  };
  const Bad cases[] = {
      {{"--remanence", "0.1,1200"}, "--remanence takes 2 values separated by '@'"},
      {{"--coercivity", "15@"}, "--coercivity: the peak field"},
      {{"--point", "0.3"}, "--point takes 2 values separated by a comma"},
      {{"--point", "0,0"}, "a curve point needs an induction and a field above 0"},
      {{"--point", "0.3T,20 Oe"}, ""},  // units of their own are fine: not an error
      {{"--mu-i", "2200 H"}, "--mu-i: "},
      {{"--al", "2000"}, "--al: the inductance factor needs the core it was measured on"},
      {{"--weight", "curves=2"}, "--weight takes KIND=W with KIND one of saturation, knee,"},
      {{"--weight", "curve=-1"}, "--weight curve: the weight must be a number of 0 or more"},
      {{"--curve", "/nonexistent/c.csv"}, "cannot read the curve file '/nonexistent/c.csv'"},
  };
  for (const Bad& c : cases) {
    const ProgramRun run = Corefit(With(kFerrite, c.args));
    const std::string what = c.args.front() + " " + c.args.back();
    if (c.message.empty()) {
      EXPECT_EQ(run.exit_code, 0) << what << ": " << run.err;
      continue;
    }
    // A refusal has its own exit code and leaves standard output empty, so a reader of the JSON
    // never gets half a result.
    EXPECT_EQ(run.exit_code, 2) << what;
    EXPECT_EQ(run.out, "") << what;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << what << ": " << run.err;
  }
}

}  // namespace
}  // namespace corefit
