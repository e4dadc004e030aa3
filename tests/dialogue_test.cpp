// The whole dialogue in-process: typed bytes in, the screen transcript out.
#include "app/dialogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"
#include "console/number_text.h"
#include "console/transcript_display.h"
#include "model/model.h"

namespace corefit {
namespace {

using console::ByteKeySource;
using console::Console;
using console::InputEnded;
using console::StringSink;
using console::TranscriptDisplay;

const std::vector<std::string> kBanner = {
    "Torvanel Kastrel, Brimna, 2010",
    "Программа подбора параметров",
    "гистерезисной модели индуктивности",
    "симулятора LTspice",
    "",
    "Ввод точек кривой намагничивания",
    "********************************************",
};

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

const std::vector<std::string> kFerriteCurve = {
    "1-я точка (область перегиба):",  "Индукция (Тл)? 0.3",  "Напряженность (А/м)? 20",
    "2-я точка (область насыщения):", "Индукция (Тл)? 0.45", "Напряженность (А/м)? 200",
};

const std::vector<std::string> kFerriteRest = {
    "Ввод данных о потерях в сердечнике:",
    "********************************************",
    "Потери в сердечнике (Вт/м3)? 100000",
    "Для максимальной индукции (Тл)? 0.2",
    "Для частоты перемагничивания (Гц)? 100000",
    "********************************************",
    "Определение границ поиска",
    "Поиск решения ->  100 %",
    "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705",
};

TEST(Dialogue, FerriteRunShowsTheWholeTranscriptAndTheResult) {
  const Transcript run = RunWith("0.3\n20\n0.45\n200\n100000\n0.2\n100000\n");
  EXPECT_FALSE(run.input_ended);
  EXPECT_EQ(run.lines, Join(Join(kBanner, kFerriteCurve), kFerriteRest));
}

TEST(Dialogue, EditingKeysDoNotChangeTheEnteredValues) {
  // Typing mistakes corrected with Backspace, Left and Esc, ignored keys in between, and a last
  // line without its line end.
  const Transcript run = RunWith(
      "0.35\x7f\r"
      "2\x1b[A9\x1b[D0\r\n"
      "\x1b[15~\xd0\xb6"
      "0.45\t\n"
      "99\x1b"
      "200\r"
      "100000\x03\n"
      "0.2\x1bOP\n"
      "100000");
  EXPECT_FALSE(run.input_ended);
  EXPECT_EQ(run.lines, Join(Join(kBanner, kFerriteCurve), kFerriteRest));
}

TEST(Dialogue, SaturationInductionBelowTheKneeIsRejectedAtOnce) {
  const Transcript run = RunWith("0.45\n20\n0.3\n1\n");
  EXPECT_TRUE(run.input_ended);
  EXPECT_EQ(run.lines, Join(kBanner, {
                                         "1-я точка (область перегиба):",
                                         "Индукция (Тл)? 0.45",
                                         "Напряженность (А/м)? 20",
                                         "2-я точка (область насыщения):",
                                         "Индукция (Тл)? 0.3",
                                         "Ошибка! Повторить ввод!",
                                         "1-я точка (область перегиба):",
                                         "Индукция (Тл)? 1",
                                         "Напряженность (А/м)?",
                                     }));
}

TEST(Dialogue, SaturationFieldBelowTheKneeIsRejectedAfterTheFourthEntry) {
  const Transcript run = RunWith("0.3\n200\n0.45\n100\n");
  EXPECT_TRUE(run.input_ended);
  EXPECT_EQ(run.lines, Join(kBanner, {
                                         "1-я точка (область перегиба):",
                                         "Индукция (Тл)? 0.3",
                                         "Напряженность (А/м)? 200",
                                         "2-я точка (область насыщения):",
                                         "Индукция (Тл)? 0.45",
                                         "Напряженность (А/м)? 100",
                                         "Ошибка! Повторить ввод!",
                                         "1-я точка (область перегиба):",
                                         "Индукция (Тл)?",
                                     }));
}

TEST(Dialogue, EqualValuesPass) {
  const Transcript run = RunWith("0.3\n20\n0.3\n20\n");
  EXPECT_TRUE(run.input_ended);
  EXPECT_EQ(run.lines, Join(kBanner, {
                                         "1-я точка (область перегиба):",
                                         "Индукция (Тл)? 0.3",
                                         "Напряженность (А/м)? 20",
                                         "2-я точка (область насыщения):",
                                         "Индукция (Тл)? 0.3",
                                         "Напряженность (А/м)? 20",
                                         "Ввод данных о потерях в сердечнике:",
                                         "********************************************",
                                         "Потери в сердечнике (Вт/м3)?",
                                     }));
}

TEST(Dialogue, FourEmptyEntriesPass) {
  const Transcript run = RunWith("\n\n\n\n");
  EXPECT_TRUE(run.input_ended);
  EXPECT_EQ(run.lines, Join(kBanner, {
                                         "1-я точка (область перегиба):",
                                         "Индукция (Тл)?",
                                         "Напряженность (А/м)?",
                                         "2-я точка (область насыщения):",
                                         "Индукция (Тл)?",
                                         "Напряженность (А/м)?",
                                         "Ввод данных о потерях в сердечнике:",
                                         "********************************************",
                                         "Потери в сердечнике (Вт/м3)?",
                                     }));
}

TEST(Dialogue, RepeatedRejectionsScrollTheScreen) {
  // Each rejection adds six rows; after four of them the banner has scrolled off, and the
  // transcript still holds every row once, in order.
  std::string typed;
  std::vector<std::string> expected = kBanner;
  for (int i = 0; i < 4; ++i) {
    typed += "1\n1\n1\n0\n";
    expected = Join(expected,
                    {"1-я точка (область перегиба):", "Индукция (Тл)? 1", "Напряженность (А/м)? 1",
                     "2-я точка (область насыщения):", "Индукция (Тл)? 1", "Напряженность (А/м)? 0",
                     "Ошибка! Повторить ввод!"});
  }
  expected = Join(expected, {"1-я точка (область перегиба):", "Индукция (Тл)?"});
  const Transcript run = RunWith(typed);
  EXPECT_TRUE(run.input_ended);
  EXPECT_GT(expected.size(), 24u);
  EXPECT_EQ(run.lines, expected);
}

TEST(Dialogue, InputEndingBeforeAnyEntryLeavesTheFirstPrompt) {
  const Transcript run = RunWith("");
  EXPECT_TRUE(run.input_ended);
  EXPECT_EQ(run.lines, Join(kBanner, {"1-я точка (область перегиба):", "Индукция (Тл)?"}));
}

TEST(Dialogue, ALastLineWithoutLineEndIsStillTaken) {
  const Transcript run = RunWith("0.3\n20\n0.45");
  EXPECT_TRUE(run.input_ended);
  EXPECT_EQ(run.lines, Join(kBanner, {
                                         "1-я точка (область перегиба):",
                                         "Индукция (Тл)? 0.3",
                                         "Напряженность (А/м)? 20",
                                         "2-я точка (область насыщения):",
                                         "Индукция (Тл)? 0.45",
                                         "Напряженность (А/м)?",
                                     }));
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
      {0.45f, 200, " .4497486650943756 "},  // the saturation point of the ferrite example
      {0.3f, 20, " .2999748885631561 "},    // its knee point
      {0.3f, 0, " .300000011920929 "},      // no field, nothing subtracted
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console::FormatNumber(Polarisation(c.induction, c.field, constants.Mu0)), c.printed);
  }
}

}  // namespace
}  // namespace corefit
