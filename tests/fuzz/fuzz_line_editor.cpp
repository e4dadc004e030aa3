// Any bytes as keyboard input to the dialogue's entries: the bytes go through ByteKeySource into
// a Console whose display checks the screen on every update, and InputNumber is called with the
// dialogue's prompts, in the dialogue's order and with its lines in between, and once a round
// ReadLine without a prompt, over and over until the input ends.
//
// On every update: the cursor is on rows 1 to 24 and columns 1 to 80, and visible while a line
// is being typed; row 25 is blank; every cell holds a byte that this dialogue can put there
// (printable ASCII or a letter of its own texts in code page 866).
//
// After every entry the keys that the console took for it are replayed on a plain model of the
// line editor (append up to 255, remove the last, remove all, stop at Enter or the end of the
// input): that line has at most 255 characters 32 to 126, ReadLine returned exactly it and
// InputNumber exactly ParseNumber of it, no key after its Enter was taken, and the screen equals
// the screen before the entry with the prompt, "? ", the line and a line end written on it
// (scrolled further by as many rows as the typing scrolled beyond that, since erasing a long
// line does not scroll back).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/code_page.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/screen.h"
#include "tests/support/support.h"
#include "text/number_text.h"

namespace {

using corefit::Extended;
using corefit::Store;
using corefit::Stored;
using corefit::console::ByteKeySource;
using corefit::console::Console;
using corefit::console::Display;
using corefit::console::InputEnded;
using corefit::console::Key;
using corefit::console::KeySource;
using corefit::console::kLineLimit;
using corefit::console::kScreenColumns;
using corefit::console::kScreenRows;
using corefit::console::kScrollingRows;
using corefit::console::Screen;
using corefit::console::Utf8ToCp866;
using corefit::testing::SameExtended;
using corefit::text::ParseNumber;

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "line editor: %s\n", what);
  std::abort();
}

// One step of the dialogue as this target plays it.
struct Step {
  // Prompt: InputNumber with the text; BareLine: ReadLine and EndLine, no prompt.
  enum Kind { Line, Prompt, BareLine, Progress, Result } kind;
  std::string_view text;
};

constexpr std::string_view kSeparator = "********************************************";

constexpr std::array<Step, 7> kBanner = {{
    {Step::Line, "Torvanel Kastrel, Brimna, 2010"},
    {Step::Line, "Программа подбора параметров"},
    {Step::Line, "гистерезисной модели индуктивности"},
    {Step::Line, "симулятора LTspice"},
    {Step::Line, ""},
    {Step::Line, "Ввод точек кривой намагничивания"},
    {Step::Line, kSeparator},
}};

// The entry of the two curve points.
constexpr std::array<Step, 6> kCurveEntry = {{
    {Step::Line, "1-я точка (область перегиба):"},
    {Step::Prompt, "Индукция (Тл)"},
    {Step::Prompt, "Напряженность (А/м)"},
    {Step::Line, "2-я точка (область насыщения):"},
    {Step::Prompt, "Индукция (Тл)"},
    {Step::Prompt, "Напряженность (А/м)"},
}};

constexpr std::array<Step, 1> kRejection = {{{Step::Line, "Ошибка! Повторить ввод!"}}};

// The loss entry, the progress row and the result line, a line read without a prompt.
constexpr std::array<Step, 11> kLossToResult = {{
    {Step::Line, "Ввод данных о потерях в сердечнике:"},
    {Step::Line, kSeparator},
    {Step::Prompt, "Потери в сердечнике (Вт/м3)"},
    {Step::Prompt, "Для максимальной индукции (Тл)"},
    {Step::Prompt, "Для частоты перемагничивания (Гц)"},
    {Step::Line, kSeparator},
    {Step::Line, "Определение границ поиска"},
    {Step::Progress, "Поиск решения ->"},
    {Step::Result, ""},
    {Step::Line, ""},
    {Step::BareLine, ""},
}};

template <std::size_t... Sizes>
constexpr std::array<Step, (Sizes + ...)> Concat(const std::array<Step, Sizes>&... parts) {
  std::array<Step, (Sizes + ...)> all{};
  std::size_t next = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + next), next += Sizes), ...);
  return all;
}

// A curve entry that fails its check and is repeated, then the rest of the dialogue; then the
// same again.
constexpr auto kCycle = Concat(kCurveEntry, kRejection, kCurveEntry, kLossToResult);

// The bytes that may appear in a cell: printable ASCII (the echo, numbers, "?" of the
// conversion) and the code page 866 letters of the texts above.
std::array<bool, 256> ProducibleBytes() {
  std::array<bool, 256> producible{};
  for (int byte = 32; byte <= 126; ++byte) producible[byte] = true;
  const auto add = [&](const Step& step) {
    for (const char byte : Utf8ToCp866(step.text))
      producible[static_cast<unsigned char>(byte)] = true;
  };
  for (const Step& step : kBanner) add(step);
  for (const Step& step : kCycle) add(step);
  return producible;
}

// Hands out the decoded keys and keeps every answer, the end of the input included.
class RecordingKeys final : public KeySource {
 public:
  explicit RecordingKeys(std::string bytes) : source_(std::move(bytes)) {}

  std::optional<Key> NextKey() override {
    Require(!ended_, "a key was asked for after the input had ended");
    const std::optional<Key> key = source_.NextKey();
    if (key) {
      Require(key->kind != Key::Character || (key->character >= 32 && key->character <= 126),
              "a character key outside 32 to 126");
    } else {
      ended_ = true;
    }
    typing = key && key->kind != Key::Enter;
    taken.push_back(key);
    return key;
  }

  bool ended() const { return ended_; }

  std::vector<std::optional<Key>> taken;
  // A line is being typed: the last key taken was neither Enter nor the end of the input.
  bool typing = false;

 private:
  ByteKeySource source_;
  bool ended_ = false;
};

class CheckingDisplay final : public Display {
 public:
  explicit CheckingDisplay(const RecordingKeys& keys) : keys_(keys) {}

  void Update(const Screen& screen) override {
    Require(!finished, "an update after Finish");
    Check(screen);
  }
  void RowScrolledOff(const Screen&) override {
    Require(!finished, "a scroll after Finish");
    ++scrolls;
  }
  void Finish(const Screen& screen) override {
    Require(!finished, "Finish twice");
    finished = true;
    Check(screen);
  }

  int scrolls = 0;
  bool finished = false;

 private:
  // Runs on every update, over all 2000 cells: without the sanitizer's and the fuzzer's hooks,
  // which would only slow the fuzzer down and tell it nothing about the code under test.
  __attribute__((no_sanitize("address", "coverage"))) void Check(const Screen& screen) const {
    Require(screen.cursor_row() >= 1 && screen.cursor_row() <= kScrollingRows,
            "the cursor left rows 1 to 24");
    Require(screen.cursor_column() >= 1 && screen.cursor_column() <= kScreenColumns,
            "the cursor left columns 1 to 80");
    Require(!keys_.typing || screen.cursor_visible(), "the cursor is hidden while typing");
    Require(screen.RowBlank(kScreenRows), "row 25 is not blank");
    const bool* const producible = producible_.data();
    bool all_producible = true;
    for (int row = 1; row <= kScreenRows; ++row) {
      const auto* const cells = reinterpret_cast<const unsigned char*>(screen.RowBytes(row).data());
      for (int i = 0; i < kScreenColumns; ++i) all_producible &= producible[cells[i]];
    }
    Require(all_producible, "a cell the dialogue cannot produce");
  }

  const RecordingKeys& keys_;
  // The same for every input.
  inline static const std::array<bool, 256> producible_ = ProducibleBytes();
};

// What the line editor should have made of the keys of one entry.
struct ModelLine {
  std::string text;
  bool ended = false;  // the input ended (rather than Enter)
};

// `input_ended`: the key source has reported the end of the input (in this entry or before).
ModelLine ReplayLineEditor(const std::vector<std::optional<Key>>& keys, std::size_t first,
                           bool input_ended) {
  ModelLine line;
  for (std::size_t i = first; i < keys.size(); ++i) {
    const bool last = i + 1 == keys.size();
    if (!keys[i]) {
      Require(last, "a key was taken after the input had ended");
      break;
    }
    switch (keys[i]->kind) {
      case Key::Character:
        if (line.text.size() < kLineLimit) line.text += keys[i]->character;
        break;
      case Key::Backspace:
      case Key::Left:
        if (!line.text.empty()) line.text.pop_back();
        break;
      case Key::Escape:
        line.text.clear();
        break;
      case Key::Enter:
        Require(last, "a key was taken after the Enter that ended the line");
        return line;
    }
  }
  // No Enter: only the end of the input ends a line without one.
  Require(input_ended, "the line ended without Enter before the input ended");
  line.ended = true;
  return line;
}

bool SameScreen(const Screen& a, const Screen& b) {
  if (a.cursor_row() != b.cursor_row() || a.cursor_column() != b.cursor_column() ||
      a.cursor_visible() != b.cursor_visible()) {
    return false;
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    if (a.RowBytes(row) != b.RowBytes(row)) return false;
  }
  return true;
}

// Scrolls the text area by one row, keeping the cursor on its text.
void ScrollOneMore(Screen& screen) {
  const int row = screen.cursor_row();
  const int column = screen.cursor_column();
  Require(row > 1, "the typing scrolled more rows than the entry spans");
  screen.MoveCursor(kScrollingRows, 1);
  screen.EndLine();
  screen.MoveCursor(row - 1, column);
}

// One entry with all the checks after it: InputNumber with the step's prompt, or ReadLine and
// EndLine for a bare line. False once the input has ended.
bool Entry(Console& console, RecordingKeys& keys, CheckingDisplay& display, const Step& step,
           Stored& value) {
  const bool bare = step.kind == Step::BareLine;
  Screen expected = console.screen();
  int expected_scrolls = 0;
  expected.SetScrollObserver([&](const Screen&) { ++expected_scrolls; });
  const int scrolls_before = display.scrolls;
  const std::size_t first_key = keys.taken.size();

  std::optional<Extended> entered;
  std::optional<std::string> read;
  try {
    if (bare) {
      read = console.ReadLine();
      console.EndLine();
      entered = ParseNumber(*read);
    } else {
      entered = console.InputNumber(step.text);
    }
  } catch (const InputEnded&) {
  }
  keys.typing = false;

  const ModelLine line = ReplayLineEditor(keys.taken, first_key, keys.ended());
  Require(line.text.size() <= kLineLimit, "a line longer than 255 characters");
  for (const char c : line.text) Require(c >= 32 && c <= 126, "a line character outside 32..126");
  if (read) {
    Require(read->size() <= kLineLimit, "ReadLine returned more than 255 characters");
    for (const char c : *read)
      Require(c >= 32 && c <= 126, "ReadLine returned a byte outside 32..126");
    Require(*read == line.text, "ReadLine returned another line than the one typed");
  }
  if (entered) {
    Require(SameExtended(*entered, ParseNumber(line.text)),
            "InputNumber returned another value than the typed line's");
  } else {
    Require(line.ended && line.text.empty(), "InputEnded although a line was typed");
    Require(display.finished, "InputEnded without Finish");
  }

  if (!bare) {
    expected.Write(Utf8ToCp866(step.text));
    expected.Write("? ");
  }
  expected.Write(line.text);
  expected.EndLine();
  if (!entered) expected.SetCursorVisible(true);  // the end of the input shows it again
  const int extra_scrolls = display.scrolls - scrolls_before - expected_scrolls;
  Require(extra_scrolls >= 0, "fewer scrolls than writing the entry needs");
  for (int i = 0; i < extra_scrolls; ++i) ScrollOneMore(expected);
  Require(SameScreen(console.screen(), expected), "the screen does not show the typed line");

  if (!entered) return false;
  value = Store(*entered);
  return true;
}

void Play(Console& console, const Step& step, const std::array<Stored, 3>& last_values) {
  switch (step.kind) {
    case Step::Line:
      console.PrintText(step.text);
      console.EndLine();
      return;
    case Step::Prompt:
    case Step::BareLine:
      return;
    case Step::Progress:
      // As the fine search does: the counter from column 18 of this row, the cursor hidden.
      console.PrintText(step.text);
      for (const Stored percent : {0.0f, 50.0f, 100.0f}) {
        console.LocateCursor(console.CursorRow(), 18, true);
        console.PrintNumber(percent);
        console.PrintText("%");
      }
      console.EndLine();
      return;
    case Step::Result:
      // The last three entered values stand in for the result; a value that is not finite
      // has no text and never reaches a result line.
      for (int i = 0; i < 3; ++i) {
        console.PrintText(i == 0 ? "Bs=" : i == 1 ? "Br=" : "Hc=");
        console.PrintNumber(std::isfinite(last_values[i]) ? last_values[i] : 0);
      }
      console.EndLine();
      return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RecordingKeys keys(std::string(reinterpret_cast<const char*>(data), size));
  CheckingDisplay display(keys);
  Console console(keys, display);

  console.ClearScreen();
  for (const Step& step : kBanner) Play(console, step, {});
  std::array<Stored, 3> last_values = {};
  for (std::size_t next = 0;; next = (next + 1) % kCycle.size()) {
    const Step& step = kCycle[next];
    if (step.kind != Step::Prompt && step.kind != Step::BareLine) {
      Play(console, step, last_values);
      continue;
    }
    Stored value = 0;
    if (!Entry(console, keys, display, step, value)) break;
    last_values = {last_values[1], last_values[2], value};
  }
  Require(console.screen().cursor_visible(), "the cursor is hidden at the end of the input");
  Require(console.screen().cursor_column() == 1, "the end of the input leaves a row unfinished");
  return 0;
}
