// The slips on a command line that corefit names in its own words, with the fix.
#include "app/argument_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corefit {
namespace {

// The order of this table shows in the messages: both the list of a command's options ("--knee,
// --sat, ... and --report") and the list of required ones ("--knee B,H, --sat B,H and --loss
// P,B,F") follow it, so a row moved, added or renamed changes the texts expected below. Only
// --name allows an empty value; an empty --report or --core is a slip.
const OptionShape kFitOptions[] = {
    {.name = "--knee", .form = "B,H", .values = 2, .required = true},
    {.name = "--sat", .form = "B,H", .values = 2, .required = true},
    {.name = "--loss", .form = "P,B,F", .values = 3, .required = true, .repeatable = true},
    {.name = "--core", .form = "A,Lm,Lg,N", .values = 4},
    {.name = "--name", .form = "NAME", .allow_empty = true},
    {.name = "--format", .form = "FORMAT"},
    {.name = "--report", .form = "FILE.html"},
};
// No fitting values here: a --knee after batch is reported as an option of corefit fit, not as an
// unknown one.
const OptionShape kBatchOptions[] = {
    {.name = "--format", .form = "FORMAT"},
    {.name = "--report", .form = "FILE.html"},
};
// batch must have its one FILE, while help may have one argument or none, so a bare "help" passes
// where a bare "batch" is a slip.
const CommandShape kCommands[] = {
    {.name = "fit", .options = kFitOptions},
    {.name = "batch",
     .options = kBatchOptions,
     .positionals = 1,
     .positional_form = "FILE",
     .positional_required = true},
    {.name = "help", .options = {}, .positionals = 1},
};

struct Case {
  std::vector<std::string_view> args;
  std::optional<std::string> message;  // std::nullopt: no slip found
  // The help page the problem points to. A case whose slip belongs to batch, or to no known
  // command, must give its own; it is not compared when no slip is expected.
  std::string help = "corefit fit --help";
};

// Runs every case through CheckArguments with the same commands and compares both message and help
// page word for word. The arguments are joined into one line so that a failure shows which case it
// was.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string line;
    for (const std::string_view arg : c.args) {
      line += ' ';
      line += arg;
    }
    const std::optional<ArgumentProblem> problem = CheckArguments(c.args, kCommands);
    if (!c.message) {
      // The streamed text is evaluated only when the expectation fails, which is when problem
      // holds a value, so the dereference is valid.
      EXPECT_FALSE(problem.has_value()) << line << ": " << problem->message;
      continue;
    }
    // A missing problem ends Check here, before the dereferences below, and the later cases of the
    // same list are then not run. A wrong message or help page lets them go on.
    ASSERT_TRUE(problem.has_value()) << line;
    EXPECT_EQ(problem->message, *c.message) << line;
    EXPECT_EQ(problem->help, c.help) << line;
  }
}

// A value may start with a minus sign ("-0.3,20") without being taken for an option, and a lone
// "-" counts as batch's FILE. The last two cases hold slips, --KNEE and a split --knee, but --help
// or --version on the line keeps them from being reported.
TEST(CheckArguments, LeavesGoodCommandLinesToTheParser) {
  Check({
      {{}, std::nullopt},
      {{"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000"},
       std::nullopt},
      {{"fit", "--knee=0.3,20", "--sat", "450 mT,200", "--loss", "100000,0.2,100000", "--name", "",
        "--format", "json"},
       std::nullopt},
      {{"fit", "--knee", "-0.3,20", "--sat", "0.45,200", "--loss", "1,2,3"}, std::nullopt},
      // A repeatable option, given twice.
      {{"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "1,2,3", "--loss", "4,5,6"},
       std::nullopt},
      {{"batch", "examples/ferrites.csv", "--format", "csv"}, std::nullopt},
      {{"batch", "--format", "csv", "examples/ferrites.csv"}, std::nullopt},
      {{"batch", "-", "--report", "r.html"}, std::nullopt},
      {{"help", "fit"}, std::nullopt},
      {{"--KNEE", "--help"}, std::nullopt},
      {{"fit", "--knee", "0.3", "20", "--version"}, std::nullopt},
  });
}

// Loose arguments after an option are told apart by what they make together: "0.3" and "20" are
// the 2 values of --knee, so a comma is advised; "0.3", "T,20" and "A/m" already hold the comma,
// so quotes are; after a complete "0.3,20" the "40" is simply unexpected. The order of the checks
// matters too: the doubled --knee and the stray "0.3,20" are reported although required options
// are also missing from those lines.
TEST(CheckArguments, TellsHowToWriteTheValuesOfAnOption) {
  Check({
      {{"fit", "--knee", "0.3", "20", "--sat", "0.45,200", "--loss", "100000,0.2,100000"},
       "--knee takes its 2 values in one argument, separated by a comma: --knee 0.3,20"},
      {{"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000", "0.2", "100000"},
       "--loss takes its 3 values in one argument, separated by commas: --loss 100000,0.2,100000"},
      {{"fit", "--knee", "0.3", "T,20", "A/m", "--sat", "0.45,200", "--loss", "1,2,3"},
       "a value with blanks must be quoted: --knee \"0.3 T,20 A/m\""},
      {{"fit", "--name", "MnZn", "ferrite", "--knee", "0.3,20", "--sat", "0.45,200", "--loss",
        "1,2,3"},
       "a value with blanks must be quoted: --name \"MnZn ferrite\""},
      {{"fit", "--knee", "0.3,20", "40", "--sat", "0.45,200", "--loss", "1,2,3"},
       "unexpected argument \"40\" after --knee 0.3,20 (--knee B,H takes one argument)"},
      {{"fit", "--knee"}, "--knee needs its value: --knee B,H"},
      {{"fit", "--knee", "--sat", "0.45,200"}, "--knee needs its value: --knee B,H"},
      {{"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "1,2,3", "--report", ""},
       "--report has an empty value: give --report FILE.html, or leave the option out"},
      {{"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "1,2,3", "--core="},
       "--core has an empty value: give --core A,Lm,Lg,N, or leave the option out"},
      {{"fit", "--knee", "0.3,20", "--knee", "0.3,20"},
       "--knee is given more than once: give it once"},
      {{"fit", "--sat", "0.45,200"},
       "--knee is required: corefit fit needs --knee B,H, --sat B,H and --loss P,B,F"},
      {{"fit", "0.3,20"},
       "unexpected argument \"0.3,20\": corefit fit takes its values after options, such as "
       "--knee B,H"},
      {{"batch"}, "FILE is required: corefit batch needs FILE", "corefit batch --help"},
      {{"help"}, std::nullopt},
      {{"batch", "a.csv", "b.csv"},
       "unexpected argument \"b.csv\": corefit batch takes its values after options, such as "
       "--format FORMAT",
       "corefit batch --help"},
  });
}

// A near miss gets a suggestion, be it wrong case, a letter left out or two letters swapped;
// "--colour" is near nothing and gets the list of options instead. With no command given, --knee
// leads to a whole corrected line starting "corefit fit", and a file path to one starting "corefit
// batch", while "frobnicate" gets no suggestion.
TEST(CheckArguments, NamesTheOptionOrCommandMeant) {
  Check({
      {{"fit", "--KNEE", "0.3,20"}, "unknown option \"--KNEE\": did you mean \"--knee\"?"},
      {{"fit", "--kne", "0.3,20"}, "unknown option \"--kne\": did you mean \"--knee\"?"},
      {{"fit", "--lsos", "1,2,3"}, "unknown option \"--lsos\": did you mean \"--loss\"?"},
      {{"fit", "--colour", "red"},
       "unknown option \"--colour\" (the options of corefit fit are --knee, --sat, --loss, "
       "--core, --name, --format and --report)"},
      {{"batch", "a.csv", "--knee", "0.3,20"},
       "--knee is an option of corefit fit, not of corefit batch",
       "corefit batch --help"},
      {{"--knee", "0.3,20", "--sat", "0.45,200", "--loss", "100000,0.2,100000"},
       "options come after a command: did you mean \"corefit fit --knee 0.3,20 --sat 0.45,200 "
       "--loss 100000,0.2,100000\"?"},
      {{"--colour"},
       "unknown option \"--colour\" (corefit's own options are --help and --version; the others "
       "come after a command)",
       "corefit --help"},
      {{"fti", "--knee", "0.3,20"},
       "unknown command \"fti\" (the commands are fit, batch and help): did you mean \"corefit "
       "fit --knee 0.3,20\"?",
       "corefit --help"},
      {{"examples/ferrites.csv"},
       "unknown command \"examples/ferrites.csv\" (the commands are fit, batch and help): did you "
       "mean \"corefit batch examples/ferrites.csv\"?",
       "corefit --help"},
      {{"frobnicate"},
       "unknown command \"frobnicate\" (the commands are fit, batch and help)",
       "corefit --help"},
  });
}

// The name is 72 characters long, two dashes and 70 x's. The message keeps the first 60, the
// dashes and 58 x's, and puts "..." before the closing quote. The full name must not appear
// anywhere in it.
TEST(CheckArguments, CutsALongBadValue) {
  const std::string long_name = "--" + std::string(70, 'x');
  const std::optional<ArgumentProblem> problem =
      CheckArguments(std::vector<std::string_view>{"fit", long_name}, kCommands);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->message.find(long_name), std::string::npos);
  EXPECT_NE(problem->message.find("\"--" + std::string(58, 'x') + "...\""), std::string::npos)
      << problem->message;
}

// Case does not count, and swapping two neighbours is one slip: "fti" is one away from "fit",
// "btahc" two away from "batch". "fx" needs two changes to become "fit", too many for so short a
// word, so the result is empty, which means that no name is near enough.
TEST(Closest, AllowsOneSlipInAShortWordAndTwoInALongOne) {
  const std::string_view names[] = {"fit", "batch", "help"};
  EXPECT_EQ(Closest("FIT", names), "fit");
  EXPECT_EQ(Closest("fti", names), "fit");
  EXPECT_EQ(Closest("bach", names), "batch");
  EXPECT_EQ(Closest("btahc", names), "batch");
  EXPECT_EQ(Closest("fx", names), "");
  EXPECT_EQ(Closest("ftt", names), "fit");
  EXPECT_EQ(Closest("xyz", names), "");
}

}  // namespace
}  // namespace corefit
