// The whole dialogue in-process: typed bytes in, the screen transcript out.
#include "app/dialogue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "console/keys.h"
#include "console/transcript_display.h"
#include "model/model.h"
#include "tests/support/support.h"
#include "text/number_text.h"

namespace corefit {
namespace {

using console::ByteKeySource;
using console::Console;
using console::InputEnded;
using console::StringSink;
using console::TranscriptDisplay;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size()) << "the transcript ends with a line end";
  return lines;
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The ferrite session: what is typed, and the whole transcript.
const testing::Session kFerrite = testing::FerriteSession();

// The first `count` rows of the ferrite transcript.
std::vector<std::string> FerriteRows(std::size_t count) {
  std::vector<std::string> rows = Lines(kFerrite.transcript);
  rows.resize(std::min(count, rows.size()));
  return rows;
}

// The banner, the first seven rows of every run.
const std::vector<std::string> kBanner = FerriteRows(7);

std::vector<std::string> Rows(std::initializer_list<std::string> rows) {
  return rows;
}

struct Transcript {
  std::vector<std::string> lines;
  bool input_ended = false;
};

Transcript RunWith(const std::string& typed) {
  ByteKeySource keys(typed);
  StringSink sink;
  TranscriptDisplay display(sink);
  Console console(keys, display);
  Transcript run;
  try {
    RunDialogue(console, 4);
  } catch (const InputEnded&) {
    run.input_ended = true;
  }
  run.lines = Lines(sink.text);
  return run;
}

struct DialogueCase {
  const char* name;
  std::string typed;
  std::vector<std::string> transcript;
  bool input_ended;  // the input ended before all seven values were entered
};

void PrintTo(const DialogueCase& c, std::ostream* os) {
  *os << c.name;
}

// Each rejection adds six rows; after four of them the banner has scrolled off, and the
// transcript still holds every row once, in order.
DialogueCase RepeatedRejections() {
  DialogueCase c{"RepeatedRejectionsScrollTheScreen", "", kBanner, true};
  for (int i = 0; i < 4; ++i) {
    c.typed += "1\n1\n1\n0\n";
    c.transcript = Join(c.transcript, Rows({"1-я точка (область перегиба):", "Индукция (Тл)? 1",
                                            "Напряженность (А/м)? 1",
                                            "2-я точка (область насыщения):", "Индукция (Тл)? 1",
                                            "Напряженность (А/м)? 0", "Ошибка! Повторить ввод!"}));
  }
  c.transcript = Join(c.transcript, Rows({"1-я точка (область перегиба):", "Индукция (Тл)?"}));
  return c;
}

std::vector<DialogueCase> DialogueCases() {
  return {
      {"FerriteRunShowsTheWholeTranscriptAndTheResult", kFerrite.typed, Lines(kFerrite.transcript),
       false},
      // Typing mistakes corrected with Backspace, Left and Esc, ignored keys in between, and a
      // last line without its line end.
      {"EditingKeysDoNotChangeTheEnteredValues",
       "0.35\x7f\r"
       "2\x1b[A9\x1b[D0\r\n"
       "\x1b[15~\xd0\xb6"
       "0.45\t\n"
       "99\x1b"
       "200\r"
       "100000\x03\n"
       "0.2\x1bOP\n"
       "100000",
       Lines(kFerrite.transcript), false},
      {"SaturationInductionBelowTheKneeIsRejectedAtOnce", "0.45\n20\n0.3\n1\n",
       Join(kBanner,
            Rows({"1-я точка (область перегиба):", "Индукция (Тл)? 0.45", "Напряженность (А/м)? 20",
                  "2-я точка (область насыщения):", "Индукция (Тл)? 0.3", "Ошибка! Повторить ввод!",
                  "1-я точка (область перегиба):", "Индукция (Тл)? 1", "Напряженность (А/м)?"})),
       true},
      {"SaturationFieldBelowTheKneeIsRejectedAfterTheFourthEntry", "0.3\n200\n0.45\n100\n",
       Join(kBanner,
            Rows({"1-я точка (область перегиба):", "Индукция (Тл)? 0.3", "Напряженность (А/м)? 200",
                  "2-я точка (область насыщения):", "Индукция (Тл)? 0.45",
                  "Напряженность (А/м)? 100", "Ошибка! Повторить ввод!",
                  "1-я точка (область перегиба):", "Индукция (Тл)?"})),
       true},
      {"EqualValuesPass", "0.3\n20\n0.3\n20\n",
       Join(kBanner,
            Rows({"1-я точка (область перегиба):", "Индукция (Тл)? 0.3", "Напряженность (А/м)? 20",
                  "2-я точка (область насыщения):", "Индукция (Тл)? 0.3", "Напряженность (А/м)? 20",
                  "Ввод данных о потерях в сердечнике:",
                  "********************************************", "Потери в сердечнике (Вт/м3)?"})),
       true},
      {"FourEmptyEntriesPass", "\n\n\n\n",
       Join(kBanner,
            Rows({"1-я точка (область перегиба):", "Индукция (Тл)?", "Напряженность (А/м)?",
                  "2-я точка (область насыщения):", "Индукция (Тл)?", "Напряженность (А/м)?",
                  "Ввод данных о потерях в сердечнике:",
                  "********************************************", "Потери в сердечнике (Вт/м3)?"})),
       true},
      RepeatedRejections(),
      {"InputEndingBeforeAnyEntryLeavesTheFirstPrompt", "",
       Join(kBanner, Rows({"1-я точка (область перегиба):", "Индукция (Тл)?"})), true},
      {"ALastLineWithoutLineEndIsStillTaken", "0.3\n20\n0.45",
       Join(FerriteRows(12), Rows({"Напряженность (А/м)?"})), true},
  };
}

class DialogueRun : public ::testing::TestWithParam<DialogueCase> {};

TEST_P(DialogueRun, ShowsTheTranscript) {
  const DialogueCase& c = GetParam();
  const Transcript run = RunWith(c.typed);
  EXPECT_EQ(run.input_ended, c.input_ended);
  EXPECT_EQ(run.lines, c.transcript);
  // The scrolling case means little unless its rows overflow the screen.
  if (std::string_view(c.name) == "RepeatedRejectionsScrollTheScreen") {
    EXPECT_GT(c.transcript.size(), 24u);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogue, DialogueRun, ::testing::ValuesIn(DialogueCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// When no candidate fits, the result line shows zeros.
TEST(Dialogue, NoFitShowsZeros) {
  const Transcript run = RunWith("0.3\n20\n0.45\n200\n1e9\n0.1\n100\n");
  EXPECT_FALSE(run.input_ended);
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back(), testing::kNoFitResult);
  // The typed values are those of the no-fit datasheet.
  EnteredData typed;
  typed.LossMeasured = Store(text::ParseNumber("1e9"));
  typed.PointB(3) = Store(text::ParseNumber("0.1"));
  typed.Frequency = Store(text::ParseNumber("100"));
  const EnteredData expected = testing::Enter(testing::kNoFit);
  EXPECT_EQ(typed.LossMeasured, expected.LossMeasured);
  EXPECT_EQ(typed.PointB(3), expected.PointB(3));
  EXPECT_EQ(typed.Frequency, expected.Frequency);
}

// The session's typed values are the ferrite datasheet's, in the dialogue's order.
TEST(Dialogue, FerriteSessionTypesTheFerriteDatasheet) {
  std::vector<Stored> typed;
  for (const std::string& line : Lines(kFerrite.typed)) {
    typed.push_back(Store(text::ParseNumber(line)));
  }
  const testing::Datasheet& d = testing::kFerrite;
  EXPECT_EQ(typed, (std::vector<Stored>{d.knee_b, d.knee_h, d.sat_b, d.sat_h, d.loss_p, d.loss_b,
                                        d.loss_f}));
  EXPECT_EQ(Lines(kFerrite.transcript).back(), testing::kFerriteResult);
}

}  // namespace
}  // namespace corefit

namespace corefit {
namespace {

TEST(Dialogue, CurveInductionsBecomePolarisations) {
  const Constants constants = MakeConstants();
  struct Case {
    Stored induction, field;
    const char* printed;
  } cases[] = {
      {0.45f, 200, " .4497486650943756 "},  // the saturation point of the ferrite datasheet
      {0.3f, 20, " .2999748885631561 "},    // its knee point
      {0.3f, 0, " .300000011920929 "},      // no field, nothing subtracted
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::FormatNumber(Polarisation(c.induction, c.field, constants.Mu0)), c.printed);
  }
}

}  // namespace
}  // namespace corefit
