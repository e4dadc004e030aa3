// The program's --check, --check-steps, --netlist and --netlist-for on fit and batch: what they
// show and write, their refusals, and ngspice missing or failing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "spice/check.h"
#include "tests/support/support.h"

namespace corefit {
namespace {

using Json = nlohmann::json;
using testing::ProgramRun;

// Each test that starts from this command appends its own options through With, so its cases
// differ only in what they add to one material's knee, saturation and loss figures.
const std::vector<std::string> kFerrite = {"fit",      "--knee", "0.3,20",           "--sat",
                                           "0.45,200", "--loss", "100000,0.2,100000"};

// Environment entries are NAME=value strings; the ngspice tests use one to replace PATH.
ProgramRun Corefit(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
  return testing::RunProgram(
      "", {.arguments = std::move(arguments), .environment = std::move(environment)});
}

// The base is taken by value, so appending leaves the shared kFerrite as it is for the next test.
std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// The text with its line breaks and the indentation after them as single blanks.
std::string Unwrapped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      out += text[i];
      continue;
    }
    // The skip stops on the last blank of the indentation and the loop's own ++i moves past it:
    // "on\n    the" becomes "on the". Blanks elsewhere in a line stay.
    out += ' ';
    while (i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  return out;
}

// A file that cannot be opened gives an empty text, so a deck that was not written shows up as a
// failed search in the caller.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own for a test's files, removed with what is in it.
class Folder {
 public:
  // mkdtemp writes the folder's name over the X's in place, so it needs the string's own writable
  // buffer.
  Folder() {
    std::string pattern = ::testing::TempDir() + "corefit-check-XXXXXX";
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  // rmdir takes only an empty folder, so the files go first. Only names handed out by File are
  // removed; one that was never written just makes remove fail, which is ignored.
  ~Folder() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  // Registers the name for removal but creates nothing. The path is returned as a copy, so it
  // outlives any growth of files_.
  std::string File(const std::string& name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

TEST(CheckOption, JsonGivesTheSimulatedFiguresAtTheStepAsked) {
  const ProgramRun r =
      Corefit(With(kFerrite, {"--check", "--check-steps", "1000", "--format", "json"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // at() throws on an absent key, so output without the simulated figures fails the test here.
  const Json s = Json::parse(r.out).at("simulated");
  EXPECT_EQ(s.at("steps_per_period"), 1000);
  EXPECT_LT(std::fabs(s.at("losses").at(0).at("energy").at("difference").get<double>()),
            spice::kLossBound);
  EXPECT_LT(std::fabs(s.at("curve").at("sat").at("b").at("difference").get<double>()),
            spice::kCurveBound);
}

TEST(CheckOption, BatchChecksEveryRowIntoItsCsvColumns) {
  const ProgramRun r = Corefit({"batch", COREFIT_SOURCE_DIR "/examples/ferrites.csv", "--grid",
                                "--check", "--format", "csv", "--jobs", "4"});
  // The grid's fits, as the dialogue finds them: four rows of the catalogue are invalid there.
  ASSERT_EQ(r.exit_code, 1) << r.err;
  std::istringstream lines(r.out);
  std::string header, row;
  std::getline(lines, header);
  std::vector<std::string> names;
  std::stringstream columns(header);
  for (std::string name; std::getline(columns, name, ',');) names.push_back(name);
  const auto energy = std::find(names.begin(), names.end(), "sim_dev_energy");
  // Must stop here when the column is absent: the distance from the end would be 0 and the index
  // below would fall past the last field.
  ASSERT_NE(energy, names.end()) << header;
  std::size_t checked = 0;
  while (std::getline(lines, row)) {
    // The field of sim_dev_energy, counted from the end (names and lines hold commas in quotes).
    std::vector<std::string> fields;
    std::stringstream cells(row);
    for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
    // getline yields no field after a final comma: "a,b," splits into two, so the empty third is
    // added to keep the count from the end right.
    if (row.back() == ',') fields.push_back("");
    // With 10 columns and this one at index 7, the distance is 3; a row split into 12 pieces by
    // quoted commas is then read at index 9. This holds as long as no field from this column on
    // contains a comma.
    const std::size_t from_end = static_cast<std::size_t>(names.end() - energy);
    ASSERT_GE(fields.size(), from_end);
    const std::string& deviation = fields[fields.size() - from_end];
    // Rows without a simulated figure are passed over; stod would throw on them.
    if (deviation.empty() || deviation == "-") continue;
    EXPECT_LT(std::fabs(std::stod(deviation)), spice::kLossBound) << row;
    ++checked;
  }
  // Keeps the test from passing when every row was skipped.
  EXPECT_GE(checked, 5u);
}

TEST(NetlistOption, FitWritesABenchThatNgspiceRuns) {
  Folder folder;
  const std::string path = folder.File("ferrite.cir");
  const ProgramRun r = Corefit(With(kFerrite, {"--netlist", path}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string deck = Slurp(path);
  EXPECT_NE(deck.find(".subckt corefit_core "), std::string::npos);
  // Runs the written deck itself, without --check, and holds its d1 to the same bound as the
  // simulated loss energy.
  const auto m = spice::RunDeck(deck, "ngspice", {"d1", "bc1", "bc2"});
  EXPECT_LT(std::fabs(m.at("d1")), spice::kLossBound);
}

TEST(NetlistOption, ForLtspiceWritesTheSimulatorsOwnInductor) {
  Folder folder;
  const std::string path = folder.File("ferrite-lt.cir");
  const ProgramRun r = Corefit(With(kFerrite, {"--grid", "--netlist", path, "--netlist-for",
                                               "ltspice", "--core", "52mm2,57mm,0.5mm,20"}));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string deck = Slurp(path);
  // The core's values arrive in SI units: 52mm2 as 5.2e-05, 57mm as 0.057 and 0.5mm as 5e-04.
  EXPECT_NE(deck.find("Lcore1 c1 0 Hc=2.7999997 Br=0.09148971 Bs=0.47673348 A=5.2e-05 "
                      "Lm=0.057 Lg=5e-04 N=20 Rser=0"),
            std::string::npos)
      << deck;
  EXPECT_EQ(deck.find("corefit_core"), std::string::npos);
}

TEST(NetlistOption, BatchWritesALibraryOfTheFittedRows) {
  Folder folder;
  const std::string path = folder.File("ferrites.lib");
  const ProgramRun r =
      Corefit({"batch", COREFIT_SOURCE_DIR "/examples/ferrites.csv", "--grid", "--netlist", path});
  ASSERT_EQ(r.exit_code, 1) << r.err;
  const std::string library = Slurp(path);
  EXPECT_NE(library.find(".subckt corefit_2_MnZn_power_ferrite_A w1 w2 b h params:"),
            std::string::npos)
      << library;
  std::size_t entries = 0;
  for (std::size_t at = 0; (at = library.find("\n.subckt corefit_", at)) != std::string::npos;
       ++at) {
    // The 22 characters include the closing blank, so only the shared corefit_core is left out,
    // not a material whose name merely begins that way. The comparison adds 0 or 1.
    entries += library.compare(at, 22, "\n.subckt corefit_core ") != 0;
  }
  // One entry per usable fit (verdict good or check), as the text output's verdicts say; a
  // comment for each other row.
  std::size_t usable = 0;
  for (const char* verdict : {"\nVerdict:  good", "\nVerdict:  check"}) {
    for (std::size_t at = 0; (at = r.out.find(verdict, at)) != std::string::npos; ++at) ++usable;
  }
  EXPECT_EQ(entries, usable);
  EXPECT_NE(library.find("* MnZn high-frequency ferrite (row 5): left out, its fit is invalid"),
            std::string::npos)
      << library;
  EXPECT_NE(library.find("* " + std::to_string(entries) + " materials\n"), std::string::npos);
}

TEST(NetlistOption, NoFitLeavesTheFileAsItWas) {
  Folder folder;
  const std::string path = folder.File("none.cir");
  // 1e9 W/m3 at 100 Hz is 1e7 J/m3 per cycle, against 1 J/m3 for kFerrite's loss figure, so no fit
  // can stand.
  const ProgramRun r = Corefit(
      {"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "1e9,0.1,100", "--netlist", path});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("no netlist written to " + path + ": the material was not fitted"),
            std::string::npos)
      << r.err;
  struct stat info;
  // The folder is new, so stat failing shows that the run created no file at this path.
  EXPECT_NE(stat(path.c_str(), &info), 0);
}

// Options that would do nothing or take a value they cannot use are refused before any work.
TEST(Refused, OptionsThatCannotBeUsed) {
  const struct {
    std::vector<std::string> more;
    const char* message;
  } cases[] = {
      {{"--netlist-for", "ltspice"}, "--netlist-for needs --netlist FILE"},
      {{"--check-steps", "1000"}, "--check-steps needs --check or --netlist FILE"},
      {{"--check", "--check-steps", "50"}, "\"50\" is not a number of steps from 100 to 1000000"},
      {{"--netlist", "x.cir", "--netlist-for", "nosuch"},
       "\"nosuch\" is not a simulator (ngspice or ltspice)"},
  };
  for (const auto& c : cases) {
    const ProgramRun r = Corefit(With(kFerrite, c.more));
    // Status 2 marks a refused command, apart from the 1 of a material that was not fitted.
    EXPECT_EQ(r.exit_code, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Ngspice, MissingStopsTheRunNamingTheDebianPackage) {
  Folder folder;
  // PATH holds nothing but an empty folder, so an ngspice installed on the test machine is not
  // found.
  const ProgramRun r = Corefit(With(kFerrite, {"--check"}), {"PATH=" + folder.path()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("ngspice is not installed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("install the Debian package ngspice"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty());
}

TEST(Ngspice, FailingIsShownInItsOwnWordsBesideTheFit) {
  Folder folder;
  const std::string fake = folder.File("ngspice");
  {
    // The inner block closes the script before it is run; a file still open for writing cannot be
    // executed.
    std::ofstream script(fake);
    script << "#!/bin/sh\n[ \"$1\" = -v ] && exit 0\necho 'Error: the bench cannot be read'\n"
              "exit 1\n";
  }
  chmod(fake.c_str(), 0755);
  // The folder comes first in PATH, so the script is found before a real ngspice.
  const ProgramRun r =
      Corefit(With(kFerrite, {"--check"}), {"PATH=" + folder.path() + ":/usr/bin:/bin"});
  // A failed simulation leaves the fit's own status 0, unlike a missing ngspice, which ends the
  // run with 2.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(Unwrapped(r.out).find(
                "Simulated: not checked in ngspice: the circuit simulator ngspice failed "
                "with exit status 1 on the bench: Error: the bench cannot be read"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace corefit
