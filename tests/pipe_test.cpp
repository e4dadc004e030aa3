// The program itself with pipes on all three standard descriptors.
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>

#include <string>
#include <vector>

#include "program_runner.h"

namespace {

using corefit::testing::Output;
using corefit::testing::ProgramRun;
using corefit::testing::RunProgram;

// How the run ended, for failure messages.
std::string Ending(const ProgramRun& r) {
  if (r.signal != 0) return "signal " + std::to_string(r.signal);
  return "exit status " + std::to_string(r.exit_code);
}

bool ValidUtf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string copy = text;
  std::vector<char> out(copy.size() * 4 + 4);
  char* in_pointer = copy.data();
  char* out_pointer = out.data();
  std::size_t in_left = copy.size();
  std::size_t out_left = out.size();
  const std::size_t converted = iconv(cd, &in_pointer, &in_left, &out_pointer, &out_left);
  iconv_close(cd);
  return converted != static_cast<std::size_t>(-1) && in_left == 0;
}

const char kFerriteTranscript[] =
    "Torvanel Kastrel, Brimna, 2010\n"
    "Программа подбора параметров\n"
    "гистерезисной модели индуктивности\n"
    "симулятора LTspice\n"
    "\n"
    "Ввод точек кривой намагничивания\n"
    "********************************************\n"
    "1-я точка (область перегиба):\n"
    "Индукция (Тл)? 0.3\n"
    "Напряженность (А/м)? 20\n"
    "2-я точка (область насыщения):\n"
    "Индукция (Тл)? 0.45\n"
    "Напряженность (А/м)? 200\n"
    "Ввод данных о потерях в сердечнике:\n"
    "********************************************\n"
    "Потери в сердечнике (Вт/м3)? 100000\n"
    "Для максимальной индукции (Тл)? 0.2\n"
    "Для частоты перемагничивания (Гц)? 100000\n"
    "********************************************\n"
    "Определение границ поиска\n"
    "Поиск решения ->  100 %\n"
    "Bs= .4767334759235382 Br= 9.148970991373062E-002 Hc= 2.799999713897705\n";

TEST(Pipes, FerriteRunPrintsTheTranscriptAndSucceeds) {
  const ProgramRun r = RunProgram("0.3\n20\n0.45\n200\n100000\n0.2\n100000\n");
  EXPECT_EQ(r.exit_code, 0) << Ending(r);
  EXPECT_EQ(r.out, kFerriteTranscript);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ValidUtf8(r.out));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Pipes, CrLfLineEndsWorkTheSame) {
  const ProgramRun r = RunProgram("0.3\r\n20\r\n0.45\r\n200\r\n100000\r\n0.2\r\n100000\r\n");
  EXPECT_EQ(r.exit_code, 0) << Ending(r);
  EXPECT_EQ(r.out, kFerriteTranscript);
}

TEST(Pipes, InputEndingEarlyFailsWithOneMessage) {
  for (const std::string input : {"", "0.3\n20\n0.45\n200\n100000\n0.2\n", "0.3\n20"}) {
    const ProgramRun r = RunProgram(input);
    EXPECT_EQ(r.exit_code, 1) << Ending(r);
    EXPECT_EQ(r.err, "corefit: input ended before all seven values were entered\n") << input;
    EXPECT_TRUE(ValidUtf8(r.out));
    EXPECT_EQ(r.out.rfind("Torvanel Kastrel, Brimna, 2010\n", 0), 0u);
    EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n") << "no trailing empty rows";
  }
}

TEST(Pipes, AReaderThatHasGoneEndsTheProgramAsSigpipeWould) {
  const ProgramRun r =
      RunProgram("0.3\n20\n0.45\n200\n100000\n0.2\n100000\n", {.output = Output::kClosedReader});
  EXPECT_EQ(r.signal, SIGPIPE) << Ending(r);
  EXPECT_EQ(r.err, "");
}

TEST(Pipes, AFailingOutputIsReportedOnce) {
  const ProgramRun r =
      RunProgram("0.3\n20\n0.45\n200\n100000\n0.2\n100000\n", {.output = Output::kFullDevice});
  EXPECT_EQ(r.exit_code, 1) << Ending(r);
  EXPECT_EQ(r.err, "corefit: cannot write the screen: No space left on device\n");
}

}  // namespace
