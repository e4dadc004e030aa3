// The program itself under hostile and extreme input on a pipe or a file: random bytes, bytes
// the line editor ignores, 10 MB lines, thousands of rejected curves, and the ferrite session cut
// at every byte. Whatever arrives, a run ends within the time limit, with status 0 and the result
// line last in the transcript, or with status 1 and exactly the end-of-input message; its stdout
// is valid UTF-8 rows of at most 80 characters without control characters; and the result is the
// one the typed lines give.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "app/dialogue.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/output.h"
#include "console/transcript_display.h"
#include "search/pool.h"
#include "search/search.h"
#include "tests/support/support.h"

namespace {

using corefit::testing::Input;
using corefit::testing::ProgramRun;
using corefit::testing::RunOptions;
using corefit::testing::RunProgram;

using corefit::console::kLineLimit;
using corefit::testing::kFerriteResult;
using corefit::testing::ValidUtf8;

constexpr std::string_view kEndedMessage =
    "corefit: input ended before all seven values were entered\n";
// The lines typed in the ferrite session.
const std::string kFerriteTyped = corefit::testing::FerriteSession().typed;
constexpr std::string_view kProgressStart = "Поиск решения ->";
constexpr std::string_view kRepeat = "Ошибка! Повторить ввод!";
constexpr std::size_t kTenMegabytes = 10 * 1024 * 1024;

// A hang fails the run instead of blocking the test.
constexpr auto kTimeLimit = std::chrono::seconds(60);

// ---------------------------------------------------------------------------------------------
// The strict UTF-8 check that every run's stdout must pass.

TEST(StrictUtf8, AcceptsOnlyWellFormedText) {
  const struct {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"Bs= .5 \n", true},
      {"Индукция (Тл)? 0.3", true},
      {"\u00B0\u2591\U0010FFFF", true},
      {"\xC0\xAF", false},          // "/" in two bytes
      {"\xE0\x80\xAF", false},      // "/" in three bytes
      {"\xF0\x80\x80\xAF", false},  // "/" in four bytes
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\x80", false},              // a lone continuation byte
      {"a\xBF"
       "b",
       false},
      {"\xD0", false},  // cut short at the end
      {"\xD0"
       "a",
       false},  // cut short by another character
      {"\xE2\x82", false},
      {"\xFF", false},
      {"\xFE", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUtf8(c.text), c.valid) << testing::PrintToString(std::string(c.text));
  }
}

// ---------------------------------------------------------------------------------------------
// Running the program.

// How the input reaches the program: a file, or a pipe fed while the program runs. Either way
// stdout and stderr are pipes, and the time limit holds.
const RunOptions kOnFile{.input = Input::kFile, .time_limit = kTimeLimit};
const RunOptions kOnPipe{.input = Input::kPipe, .time_limit = kTimeLimit};

// The same dialogue in this process on the whole input at once, shown as a pipe shows it: what
// the program should have written, and its status.
ProgramRun RunInProcess(std::string_view input) {
  using namespace corefit::console;
  ByteKeySource keys{std::string(input)};
  StringSink sink;
  TranscriptDisplay display(sink);
  Console console(keys, display);
  ProgramRun run;
  run.exit_code = 0;
  try {
    corefit::RunDialogue(console, corefit::DefaultWorkers());
  } catch (const InputEnded&) {
    run.exit_code = 1;
    run.err = kEndedMessage;
  }
  run.out = sink.text;
  return run;
}

// ---------------------------------------------------------------------------------------------
// Reading the transcript.

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::size_t Characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

// The result line, last in the transcript. It takes two rows when the three numbers need 81
// columns: then "Hc=" ends the first and its number fills the second.
std::optional<std::string> ResultLine(std::string_view out) {
  const std::vector<std::string_view> lines = Lines(out);
  if (lines.empty()) return std::nullopt;
  const std::string_view last = lines.back();
  if (last.starts_with("Bs=")) return std::string(last);
  if (lines.size() >= 2 && lines[lines.size() - 2].starts_with("Bs=") &&
      lines[lines.size() - 2].ends_with("Hc=")) {
    return std::string(lines[lines.size() - 2]) + std::string(last);
  }
  return std::nullopt;
}

// The row just above the result line; empty when there is none.
std::string_view RowBeforeResult(std::string_view out) {
  const std::vector<std::string_view> lines = Lines(out);
  for (std::size_t i = lines.size(); i-- > 1;) {
    if (lines[i].starts_with("Bs=")) return lines[i - 1];
  }
  return {};
}

// What the screen shows for one entry: the rows from the one starting with `prompt` + "? " up
// to where the echo ends, joined (the echo wraps at 80 columns). The first such entry.
std::string EntryText(std::string_view out, std::string_view prompt, std::size_t typed) {
  const std::vector<std::string_view> lines = Lines(out);
  const std::string start = std::string(prompt) + "? ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].starts_with(start)) continue;
    std::string text;
    const std::size_t wanted = Characters(start) + typed;
    for (std::size_t k = i; k < lines.size() && Characters(text) < wanted; ++k) {
      text += lines[k];
    }
    return text;
  }
  return {};
}

std::size_t CountLines(std::string_view out, std::string_view line) {
  const std::vector<std::string_view> lines = Lines(out);
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// ---------------------------------------------------------------------------------------------
// What every run must satisfy.

void ExpectWellBehaved(const ProgramRun& run, std::string_view what) {
  SCOPED_TRACE(what);
  ASSERT_FALSE(run.timed_out) << "no end within " << kTimeLimit.count() << " s: killed";
  ASSERT_NE(run.exit_code, -1) << "ended by signal " << run.signal << "; stderr: " << run.err;
  const int status = run.exit_code;
  ASSERT_TRUE(status == 0 || status == 1) << "status " << status << "; stderr: " << run.err;

  EXPECT_TRUE(ValidUtf8(run.out)) << "stdout is not valid UTF-8";
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << "an escape sequence on stdout";
  const auto control = std::find_if(run.out.begin(), run.out.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) < 0x20 && byte != '\n') || byte == 0x7F;
  });
  EXPECT_EQ(control, run.out.end())
      << "control character " << static_cast<int>(control == run.out.end() ? 0 : *control);
  for (const std::string_view line : Lines(run.out)) {
    EXPECT_LE(Characters(line), 80u) << "a row wider than the screen: " << line;
  }
  if (!run.out.empty()) {
    EXPECT_EQ(run.out.back(), '\n') << "the transcript ends mid-row";
  }

  const std::optional<std::string> result = ResultLine(run.out);
  if (status == 0) {
    EXPECT_EQ(run.err, "");
    ASSERT_TRUE(result.has_value()) << "no result line at the end of:\n" << run.out;
    // Each number: its sign position, digits with at most one point, perhaps an exponent.
    static const std::string kNumber = R"([ -][0-9]*\.?[0-9]+(E[+-][0-9]{3})?)";
    static const std::regex kResult("Bs=" + kNumber + " Br=" + kNumber + " Hc=" + kNumber);
    EXPECT_TRUE(std::regex_match(*result, kResult)) << *result;
    EXPECT_TRUE(RowBeforeResult(run.out).starts_with(kProgressStart))
        << "the result does not follow the progress row";
  } else {
    EXPECT_EQ(run.err, kEndedMessage);
    EXPECT_FALSE(result.has_value()) << "a result line although the input ended early";
  }
}

// ---------------------------------------------------------------------------------------------
// Random bytes.

// What the bytes are drawn from.
enum class Bytes {
  kUniform,  // any byte, line ends included
  kTyping,   // mostly what a user types: digits, signs, letters, editing keys, escape
             // sequences, Cyrillic UTF-8, seldom a line end
};

struct RandomCase {
  Bytes bytes;
  std::size_t length;
  std::uint32_t seed;
};

std::string RandomInput(const RandomCase& c) {
  std::mt19937 engine(c.seed);
  std::string input;
  input.reserve(c.length + 8);
  if (c.bytes == Bytes::kUniform) {
    std::uniform_int_distribution<int> byte(0, 255);
    while (input.size() < c.length) input += static_cast<char>(byte(engine));
    return input;
  }
  static constexpr std::string_view kPieces[] = {
      "0",      "1",         "2",        "3",     "4",      "5",        "6",
      "7",      "8",         "9",        ".",     "-",      "+",        "e",
      "E",      "d",         "&H",       "&",     "F",      " ",        ",",
      "x",      "\x7f",      "\x08",     "\x1b",  "\x1b[D", "\x1bOD",   "\x1b[15~",
      "\x1b[A", "\x1b[1;5D", "\x1b[",    "\x1bO", "\t",     "\x03",     std::string_view("\0", 1),
      "Тл",     "ё",         "\xC0\xAF", "\x80",  "\xFF",   "\xE2\x82", "\r",
  };
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  // One line end in about every 400 pieces, so that lines are long and cross the program's
  // read chunks.
  std::uniform_int_distribution<int> line_end(0, 399);
  while (input.size() < c.length) {
    input += line_end(engine) == 0 ? (engine() % 2 == 0 ? "\n" : "\r\n") : kPieces[piece(engine)];
  }
  input.resize(c.length);
  return input;
}

std::vector<RandomCase> RandomCases() {
  // Several scales up to 64 KiB, around the program's 4096-byte reads.
  const std::size_t lengths[] = {1,    2,    5,    17,   80,   256,   700,
                                 1500, 4095, 4096, 4097, 9000, 30000, 65536};
  std::vector<RandomCase> cases;
  std::uint32_t seed = 1;
  for (const Bytes bytes : {Bytes::kUniform, Bytes::kTyping}) {
    for (const std::size_t length : lengths) cases.push_back({bytes, length, seed++});
  }
  return cases;
}

void PrintTo(const RandomCase& c, std::ostream* os) {
  *os << (c.bytes == Bytes::kUniform ? "uniform" : "typing") << " bytes, length " << c.length
      << ", seed " << c.seed;
}

class RandomBytes : public testing::TestWithParam<RandomCase> {};

// Beyond the rules for every run, the program on a file shows exactly what the dialogue makes of
// the same bytes all at once: reading in chunks changes nothing.
TEST_P(RandomBytes, EndWellAndShowWhatTheDialogueMakesOfThem) {
  const std::string input = RandomInput(GetParam());
  const ProgramRun run = RunProgram(input, kOnFile);
  ExpectWellBehaved(run, "random input");
  const ProgramRun expected = RunInProcess(input);
  EXPECT_EQ(run.exit_code, expected.exit_code);
  EXPECT_EQ(run.out, expected.out);
}

INSTANTIATE_TEST_SUITE_P(Inputs, RandomBytes, testing::ValuesIn(RandomCases()),
                         [](const testing::TestParamInfo<RandomCase>& info) {
                           return std::string(info.param.bytes == Bytes::kUniform ? "Uniform"
                                                                                  : "Typing") +
                                  std::to_string(info.param.length) + "Seed" +
                                  std::to_string(info.param.seed);
                         });

// ---------------------------------------------------------------------------------------------
// Bytes that change nothing: the ferrite session with them woven in still gives the ferrite
// result; those that erase a line or cut it short give the outcome of the line as it stands.

// The ferrite session with `noise` after every byte.
std::string Interleaved(std::string_view noise) {
  std::string input;
  for (const char byte : kFerriteTyped) {
    input += byte;
    input += noise;
  }
  return input;
}

std::string Replaced(std::string_view from, std::string_view to) {
  std::string input(kFerriteTyped);
  for (std::size_t at = input.find(from); at != std::string::npos;
       at = input.find(from, at + to.size())) {
    input.replace(at, from.size(), to);
  }
  return input;
}

struct NoiseCase {
  const char* name;
  std::string input;
  bool ferrite;  // true: the ferrite result; false: the input ended before the seventh value
};

void PrintTo(const NoiseCase& c, std::ostream* os) {
  *os << c.name;
}

class Noise : public testing::TestWithParam<NoiseCase> {};

TEST_P(Noise, LeavesTheTypedValues) {
  const ProgramRun run = RunProgram(GetParam().input, kOnFile);
  ExpectWellBehaved(run, GetParam().name);
  if (GetParam().ferrite) {
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(ResultLine(run.out), kFerriteResult);
  } else {
    EXPECT_EQ(run.exit_code, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    FerriteSession, Noise,
    testing::Values(
        NoiseCase{"NulBytes", Interleaved(std::string_view("\0", 1)), true},
        NoiseCase{"NulRuns", Interleaved(std::string(100, '\0')), true},
        NoiseCase{"OverlongSlash", Interleaved("\xC0\xAF"), true},
        NoiseCase{"OverlongThreeBytes", Interleaved("\xE0\x80\xAF"), true},
        NoiseCase{"LoneContinuation", Interleaved("\x80\xBF"), true},
        NoiseCase{"ByteFF", Interleaved("\xFF\xFE"), true},
        NoiseCase{"TruncatedSequence", Interleaved("\xE2\x82"), true},
        NoiseCase{"Surrogate", Interleaved("\xED\xA0\x80"), true},
        NoiseCase{"CyrillicLetters", Interleaved("Индукция"), true},
        NoiseCase{"FunctionKeyF5", Interleaved("\x1b[15~"), true},
        NoiseCase{"ArrowsButLeft", Interleaved("\x1b[A\x1b[B\x1b[C\x1bOA"), true},
        NoiseCase{"CtrlLeft", Interleaved("\x1b[1;5D"), true},
        NoiseCase{"TabAndCtrlC", Interleaved("\t\x03\x1a"), true},
        NoiseCase{"CrLf", Replaced("\n", "\r\n"), true},
        NoiseCase{"CrOnly", Replaced("\n", "\r"), true},
        NoiseCase{"TypedAndErased", Replaced("\n", "98\x7f\x08\n"), true},
        NoiseCase{"LeftErases", Replaced("\n", "76\x1b[D\x1bOD\n"), true},
        NoiseCase{"EscErasesAll", "12345\x1b" + std::string(kFerriteTyped), true},
        // A sequence cut short by the line end is dropped and the line end still counts.
        NoiseCase{"CsiCutByLineEnd", Replaced("\n", "\x1b[1\n"), true},
        NoiseCase{"Ss3CutByLineEnd", Replaced("\n", "\x1bO\n"), true},
        // At the very end: an unfinished sequence is dropped, the line stands.
        NoiseCase{"CsiCutByTheEnd",
                  std::string(kFerriteTyped.substr(0, kFerriteTyped.size() - 1)) + "\x1b[1;", true},
        // An Esc as the last byte erases the unfinished seventh value.
        NoiseCase{"EscAtTheEnd",
                  std::string(kFerriteTyped.substr(0, kFerriteTyped.size() - 1)) + "\x1b", false}),
    [](const testing::TestParamInfo<NoiseCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A key's bytes split between two reads: the program reads its input in chunks of 4096 bytes,
// and an escape sequence or a CR LF pair that straddles two of them is still one key.

struct SplitCase {
  const char* name;
  std::string_view before;  // the end of the first chunk
  std::string_view after;   // the start of the next one, to the first value's line end
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << c.name;
}

class SplitAcrossReads : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitAcrossReads, IsStillOneKey) {
  constexpr std::size_t kChunk = 4096;
  // NUL bytes are no keys: they move the split to the chunk boundary without typing anything.
  std::string input(kChunk - GetParam().before.size(), '\0');
  input += GetParam().before;
  input += GetParam().after;
  input += kFerriteTyped.substr(kFerriteTyped.find('\n') + 1);
  const ProgramRun run = RunProgram(input, kOnFile);
  ExpectWellBehaved(run, GetParam().name);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ResultLine(run.out), kFerriteResult);
}

INSTANTIATE_TEST_SUITE_P(
    FirstValue, SplitAcrossReads,
    testing::Values(SplitCase{"LeftAfterEsc", "0.39\x1b", "[D\n"},
                    SplitCase{"LeftAfterCsi", "0.39\x1b[", "D\n"},
                    SplitCase{"Ss3LeftAfterEsc", "0.39\x1b", "OD\n"},
                    SplitCase{"FunctionKeyInItsParameters", "0.3\x1b[1", "5~\n"},
                    SplitCase{"CrLf", "0.3\r", "\n"}),
    [](const testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Long lines.

// A 10 MB line in the first entry: the entry keeps its first 255 characters, which read as 0.3.
TEST(LongLines, TenMegabyteLineKeepsItsFirst255Characters) {
  std::string line = "0.3 ";
  const std::string_view pattern = "abcdefghijklmnopqrstuvwxyz0123456789";
  while (line.size() < kTenMegabytes) line += pattern;
  const std::string input =
      line + "\n" + std::string(kFerriteTyped.substr(kFerriteTyped.find('\n') + 1));
  const ProgramRun run = RunProgram(input, kOnPipe);
  ExpectWellBehaved(run, "a 10 MB first line");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ResultLine(run.out), kFerriteResult);
  EXPECT_EQ(EntryText(run.out, "Индукция (Тл)", kLineLimit),
            "Индукция (Тл)? " + line.substr(0, kLineLimit));
}

// 10 MB of digits as the seventh value without a line end: taken as the last line when the
// input ends, and shown and used as its first 255 digits followed by Enter would be.
TEST(LongLines, TenMegabytesOfDigitsWithoutLineEndAreTheLastLine) {
  const std::string six_values(
      kFerriteTyped.substr(0, kFerriteTyped.rfind('\n', kFerriteTyped.size() - 2) + 1));
  std::string digits;
  std::mt19937 engine(7);
  while (digits.size() < kTenMegabytes) digits += static_cast<char>('0' + engine() % 10);

  const ProgramRun run = RunProgram(six_values + digits, kOnPipe);
  ExpectWellBehaved(run, "10 MB of digits at the end");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(EntryText(run.out, "Для частоты перемагничивания (Гц)", kLineLimit),
            "Для частоты перемагничивания (Гц)? " + digits.substr(0, kLineLimit));

  const ProgramRun typed = RunProgram(six_values + digits.substr(0, kLineLimit) + "\n", kOnFile);
  ExpectWellBehaved(typed, "its first 255 digits and Enter");
  EXPECT_EQ(run.out, typed.out);
}

// ---------------------------------------------------------------------------------------------
// Rejected curves.

// Thousands of curve entries rejected by either check before a good one: each gets its message,
// and the result is that of the good curve.
TEST(RejectedCurves, ThousandsBeforeValidDataStillGiveTheFerriteResult) {
  constexpr int kRejections = 3000;
  std::string input;
  for (int i = 0; i < kRejections; ++i) {
    // Saturation induction below the knee's (rejected at once), or saturation field below.
    input += i % 2 == 0 ? "0.45\n20\n0.3\n" : "0.3\n200\n0.45\n20\n";
  }
  input += kFerriteTyped;
  const ProgramRun run = RunProgram(input, kOnFile);
  ExpectWellBehaved(run, "3000 rejected curves");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(CountLines(run.out, kRepeat), static_cast<std::size_t>(kRejections));
  EXPECT_EQ(ResultLine(run.out), kFerriteResult);
}

// ---------------------------------------------------------------------------------------------
// The ferrite session cut at every byte.

TEST(CutSession, EveryCutEndsWithTheMessageOrTheResultOfWhatWasTyped) {
  // The seventh value starts after the sixth line end.
  std::size_t seventh = 0;
  for (int line = 0; line < 6; ++line) seventh = kFerriteTyped.find('\n', seventh) + 1;
  const std::size_t seventh_end = kFerriteTyped.size() - 1;  // its line end

  std::optional<std::string> shortest_result;
  for (std::size_t cut = 0; cut <= kFerriteTyped.size(); ++cut) {
    const std::string input(kFerriteTyped.substr(0, cut));
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes: " + testing::PrintToString(input));
    const ProgramRun run = RunProgram(input, kOnFile);
    ExpectWellBehaved(run, "cut session");
    if (cut <= seventh) {
      EXPECT_EQ(run.exit_code, 1) << run.out;
      continue;
    }
    EXPECT_EQ(run.exit_code, 0);
    if (cut == kFerriteTyped.size()) {
      EXPECT_EQ(ResultLine(run.out), kFerriteResult);
      EXPECT_NE(ResultLine(run.out), shortest_result) << "\"1\" gives the result of \"100000\"";
      continue;
    }
    // A last line without its line end counts as if Enter had ended it.
    if (cut <= seventh_end) {
      const ProgramRun entered = RunProgram(input + "\n", kOnFile);
      ExpectWellBehaved(entered, "the same with Enter");
      EXPECT_EQ(run.out, entered.out);
    }
    if (cut == seventh + 1) shortest_result = ResultLine(run.out);
  }
}

}  // namespace
