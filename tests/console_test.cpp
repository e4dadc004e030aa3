// The screen model and the console operations: fit rule, wrap, scroll, the line editor, the error
// stops, the end of the input, and when the display is told about changes.
#include "console/console.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "console/code_page.h"
#include "console/screen.h"
#include "tests/support/support.h"

namespace corefit::console {
namespace {

using text::ParseNumber;

// Keys handed out one by one; records how the display stood each time one was asked for.
class ScriptedKeys final : public KeySource {
 public:
  ScriptedKeys() = default;
  explicit ScriptedKeys(std::vector<Key> keys) : keys_(keys.begin(), keys.end()) {}

  // Queues one Character key for each byte, not for each letter, so a two-byte UTF-8 letter would
  // arrive as two keys. The tests type plain ASCII, or single raw bytes on purpose.
  void Type(std::string_view text) {
    for (const char c : text) keys_.push_back(Key{Key::Character, c});
  }
  void Press(Key::Kind kind) { keys_.push_back(Key{kind}); }
  void Queue(const std::vector<Key>& keys) { keys_.insert(keys_.end(), keys.begin(), keys.end()); }

  // The request is counted and on_request runs before the queue is looked at. The request that
  // finds no key left is therefore seen as well, and its nullopt is how the console learns that
  // the input has ended.
  std::optional<Key> NextKey() override {
    ++requests;
    if (on_request) on_request();
    if (keys_.empty()) return std::nullopt;
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
  }

  int requests = 0;
  std::function<void()> on_request;

 private:
  std::deque<Key> keys_;
};

// Keeps the last screen it was shown and what it was told.
class RecordingDisplay final : public Display {
 public:
  // Takes a copy, so `shown` stays as it was at the last notification while the console goes on
  // changing its own screen. Comparing the two tells whether a change was really passed on.
  void Update(const Screen& screen) override {
    ++updates;
    shown = screen;
  }
  // Reads row 1 at the moment of the call, so the notification has to come while the row that is
  // leaving still stands at the top. Sent after the shift, it would record the row below instead.
  void RowScrolledOff(const Screen& screen) override { scrolled_off.push_back(screen.RowText(1)); }
  void Finish(const Screen& screen) override {
    ++finishes;
    shown = screen;
  }

  int updates = 0;
  int finishes = 0;
  Screen shown;
  std::vector<std::string> scrolled_off;
};

struct ConsoleFixture : ::testing::Test {
  ScriptedKeys keys;
  RecordingDisplay display;
  // Built from the two members above it and therefore declared after them: members are constructed
  // in the order of declaration and destroyed in reverse, so the keys and the display outlive the
  // console.
  Console console{keys, display};

  const Screen& screen() const { return console.screen(); }
  std::string Row(int row) const { return screen().RowText(row); }
  // Looks at the console's own screen, not at the copy in the display. Tests about what the user
  // has been shown check `display.shown` instead.
  void ExpectCursor(int row, int column) const {
    EXPECT_EQ(screen().cursor_row(), row);
    EXPECT_EQ(screen().cursor_column(), column);
  }
};

// ---------------------------------------------------------------------------------------------
// Writing text

struct FitCase {
  int column;        // where the cursor stands
  std::string text;  // printed with PrintText
  int start_row;     // where the text starts (the cursor starts on row 3)
  int start_column;
  int end_row;  // where the cursor ends
  int end_column;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter in its messages. It has to stay in the namespace of FitCase for that.
void PrintTo(const FitCase& c, std::ostream* os) {
  *os << c.text.size() << " characters from column " << c.column;
}

class FitRule : public ConsoleFixture, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitRule, TextStartsOnTheNextRowOnlyWhenItWouldNotFit) {
  const FitCase& c = GetParam();
  console.LocateCursor(3, c.column, false);
  console.PrintText(c.text);
  EXPECT_EQ(screen().Cell(c.start_row, c.start_column), static_cast<unsigned char>(c.text[0]));
  ExpectCursor(c.end_row, c.end_column);
  // When the text moved down, nothing of it may be left behind on row 3: the decision is made
  // before the first character is written.
  if (c.start_row == 4) {
    EXPECT_EQ(Row(3), "");
  }
}

// A text of n characters at column c fits when c + n - 1 is at most 80: 70 + 11 - 1 = 80 stays, 70
// + 12 - 1 = 81 moves. In the last case 80 of the 85 characters fill row 4 and 5 go to row 5,
// which leaves the cursor in column 6.
INSTANTIATE_TEST_SUITE_P(
    Console, FitRule,
    ::testing::Values(
        // 12 characters from column 70 would end in column 81.
        FitCase{70, "123456789012", 4, 1, 4, 13},
        // Exactly the 11 columns 70 to 80: stays, and the cursor goes on to the next row.
        FitCase{70, "12345678901", 3, 70, 4, 1},
        // A whole row from column 1; one column later it no longer fits.
        FitCase{1, std::string(80, 'x'), 3, 1, 4, 1}, FitCase{2, std::string(80, 'x'), 4, 1, 5, 1},
        // Longer than a row: a new row first, then the wrap.
        FitCase{40, std::string(85, 'y'), 4, 1, 5, 6}));

TEST_F(ConsoleFixture, FitRuleAppliesToNumbersWithTheirFormattedLength) {
  console.LocateCursor(5, 70, false);
  // From column 70 the 19 characters would end in column 88, so the number moves to row 6 and the
  // cursor stops in column 20. The blanks before and after the digits count towards the length,
  // though RowText drops the last one.
  console.PrintNumber(0.1f);  // " .1000000014901161 " is 19 characters
  EXPECT_EQ(Row(5), "");
  EXPECT_EQ(Row(6), " .1000000014901161");
  ExpectCursor(6, 20);
  console.LocateCursor(7, 78, false);
  console.PrintNumber(5.0f);  // " 5 " fills columns 78 to 80
  // Index 77 of the row's text is column 78. The blank after the 5 takes column 80, and that is
  // what sends the cursor on to row 8.
  EXPECT_EQ(Row(7).substr(77), " 5");
  ExpectCursor(8, 1);
}

TEST_F(ConsoleFixture, ColumnsCountCharactersNotBytes) {
  console.PrintText("Поиск решения ->");
  ExpectCursor(1, 17);
  EXPECT_EQ(Row(1), "Поиск решения ->");
  // 64 Cyrillic letters (128 bytes of UTF-8) from column 17 fit exactly.
  std::string letters;
  // 17 + 64 - 1 = 80, so the letters just fit. Counted in bytes they would seem to need 128
  // columns and would be moved to the next row.
  for (int i = 0; i < 64; ++i) letters += "ж";
  console.PrintText(letters);
  EXPECT_EQ(Row(1), "Поиск решения ->" + letters);
  ExpectCursor(2, 1);
}

TEST_F(ConsoleFixture, PromptAndEchoWrapAtColumn80WithoutTheFitRule) {
  // A prompt that ends in column 78: "?" in 79, the blank in 80, the echo on the next row.
  keys.Type("0.3");
  keys.Press(Key::Enter);
  console.InputNumber(std::string(78, 'p'));
  EXPECT_EQ(Row(1), std::string(78, 'p') + "?");
  EXPECT_EQ(Row(2), "0.3");
  ExpectCursor(3, 1);
}

TEST_F(ConsoleFixture, EndLineOnRow24ScrollsTheTextAreaButNotRow25) {
  console.LocateCursor(25, 1, false);
  console.PrintText("bottom");
  console.LocateCursor(1, 1, false);
  for (int row = 1; row <= 24; ++row) {
    console.PrintText("row " + std::to_string(row));
    // No line end after row 24, so the text area is full but nothing has scrolled yet. The one
    // EndLine further down is then the sole cause of the scroll.
    if (row < 24) console.EndLine();
  }
  EXPECT_TRUE(display.scrolled_off.empty());
  console.EndLine();
  ASSERT_EQ(display.scrolled_off, std::vector<std::string>{"row 1"});
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(Row(row), "row " + std::to_string(row + 1));
  EXPECT_EQ(Row(24), "");
  EXPECT_EQ(Row(25), "bottom");
  ExpectCursor(24, 1);

  // A write that wraps on row 24 scrolls the same way.
  console.LocateCursor(24, 75, false);
  // Column 80 is still free after these five characters, so the "!" fits and the fit rule stays
  // out of it. Filling column 80 is what scrolls, and the text just written on row 24 is found on
  // row 23 afterwards.
  console.PrintText("wraps");  // columns 75 to 79
  console.PrintText("!");      // column 80, then the wrap
  EXPECT_EQ(display.scrolled_off.back(), "row 2");
  EXPECT_EQ(Row(23), std::string(74, ' ') + "wraps!");
  ExpectCursor(24, 1);
  EXPECT_EQ(Row(25), "bottom");
}

TEST_F(ConsoleFixture, EndLineOnRow25ScrollsAndReturnsToTheTextArea) {
  console.PrintText("first");
  console.LocateCursor(25, 1, false);
  console.EndLine();
  EXPECT_EQ(display.scrolled_off, std::vector<std::string>{"first"});
  ExpectCursor(24, 1);
}

TEST_F(ConsoleFixture, ClearScreenBlanksEverythingAndHomesTheCursor) {
  console.LocateCursor(25, 80, false);
  console.PrintText("x");
  console.LocateCursor(10, 10, true);
  console.PrintText("text");
  console.ClearScreen();
  for (int row = 1; row <= kScreenRows; ++row) EXPECT_TRUE(screen().RowBlank(row)) << row;
  ExpectCursor(1, 1);
  EXPECT_FALSE(screen().cursor_visible());  // the hidden cursor stays hidden
}

// ---------------------------------------------------------------------------------------------
// The line editor

TEST_F(ConsoleFixture, InputNumberShowsPromptQuestionMarkBlankAndEcho) {
  keys.Type("0.3");
  keys.Press(Key::Enter);
  console.PrintText("heading");
  console.EndLine();
  const Extended value = console.InputNumber("Индукция (Тл)");
  // The expected value comes from ParseNumber and not from a literal, because 0.3 has no exact
  // binary form and a literal of another precision could differ in the last bits.
  EXPECT_EQ(value, ParseNumber("0.3"));
  EXPECT_EQ(Row(2), "Индукция (Тл)? 0.3");
  ExpectCursor(3, 1);
}

// Keys from pieces: a string types its characters, a kind presses that key.
template <class... Pieces>
std::vector<Key> Script(const Pieces&... pieces) {
  std::vector<Key> keys;
  const auto add = [&keys](const auto& piece) {
    // The branch has to be chosen at compile time: a Key::Kind cannot be turned into a
    // string_view, nor a string literal into a kind, so an ordinary `if` would not compile.
    // decay_t removes the const reference before the comparison.
    if constexpr (std::is_same_v<std::decay_t<decltype(piece)>, Key::Kind>) {
      keys.push_back(Key{piece});
    } else {
      for (const char c : std::string_view(piece)) keys.push_back(Key{Key::Character, c});
    }
  };
  (add(pieces), ...);
  return keys;
}

struct EditCase {
  const char* name;
  std::vector<Key> keys;
  const char* prompt;  // InputNumber with this prompt, or ReadLine when null
  std::string line;    // the line the editor ends with
  std::string row;     // row 1 afterwards
};

void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class LineEditing : public ConsoleFixture, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineEditing, KeysGiveTheLine) {
  const EditCase& c = GetParam();
  keys.Queue(c.keys);
  if (c.prompt != nullptr) {
    // With a prompt the editor's line is seen only through the number it gives, so the expected
    // line is converted in the same way. ReadLine returns the line itself.
    EXPECT_TRUE(testing::SameExtended(console.InputNumber(c.prompt), ParseNumber(c.line)));
  } else {
    EXPECT_EQ(console.ReadLine(), c.line);
  }
  EXPECT_EQ(Row(1), c.row);
}

// In the second case "12" loses the 2, "34" makes it "134", Left and two Backspaces empty it, and
// the third finds nothing to remove. In the last case "7" is a piece of its own because a hex
// escape takes every hex digit that follows: "\xd07" would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Console, LineEditing,
    ::testing::Values(
        // The second Esc, on an empty line, does nothing.
        EditCase{"EscErasesTheLineAndTypingContinuesAfterThePrompt",
                 Script("123", Key::Escape, Key::Escape, "4", Key::Enter), "N", "4", "N? 4"},
        // The last Backspace, on an empty line, does nothing: the prompt stays.
        EditCase{"BackspaceAndLeftRemoveTheLastCharacter",
                 Script("12", Key::Backspace, "34", Key::Left, Key::Backspace, Key::Backspace,
                        Key::Backspace, "9", Key::Enter),
                 nullptr, "9", "9"},
        EditCase{"KeysOutsideThePrintableRangeAreIgnored",
                 Script("\t\x03\x1b\x7f\x80\xd0", "7", Key::Enter), nullptr, "7", "7"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleFixture, BackspaceCrossesBackToColumn80OfTheRowAbove) {
  console.LocateCursor(5, 78, false);
  keys.Type("12");  // "?" in 78, blank in 79, "1" in 80, "2" on row 6
  keys.Press(Key::Backspace);
  keys.Press(Key::Backspace);
  // Six keys give six positions. "1" fills column 80 and wraps to row 6, "2" moves to column 2,
  // the two Backspaces go back to (6, 1) and then (5, 80), and "x" wraps again. Enter then ends
  // the line on row 6, hence row 7 at the end.
  std::vector<std::pair<int, int>> cursor_at_request;
  keys.on_request = [&] {
    cursor_at_request.emplace_back(screen().cursor_row(), screen().cursor_column());
  };
  keys.Type("x");
  keys.Press(Key::Enter);
  console.InputNumber("");
  const std::vector<std::pair<int, int>> expected = {{5, 80}, {6, 1},  {6, 2},
                                                     {6, 1},  {5, 80}, {6, 1}};
  EXPECT_EQ(cursor_at_request, expected);
  EXPECT_EQ(Row(5), std::string(77, ' ') + "? x");
  EXPECT_EQ(Row(6), "");
  ExpectCursor(7, 1);
}

TEST_F(ConsoleFixture, TheLineHoldsAtMost255Characters) {
  std::string typed;
  for (int i = 0; i < 255; ++i) typed += static_cast<char>('0' + i % 10);
  keys.Type(typed);
  keys.Type("X");  // the 256th: ignored
  keys.Press(Key::Enter);
  keys.Type(typed);
  keys.Type("X");
  // Tells an ignored "X" from one that was stored but not shown: had it been kept, this Backspace
  // would remove it and leave 255 characters instead of 254.
  keys.Press(Key::Backspace);  // removes the 255th
  keys.Press(Key::Enter);

  EXPECT_EQ(console.ReadLine(), typed);
  EXPECT_EQ(Row(4), typed.substr(240));  // 255 = 3 * 80 + 15: nothing after the 255th
  // ReadLine leaves the cursor right behind the line, here after 15 characters on row 4.
  // InputNumber, in contrast, goes on to the next row after Enter.
  ExpectCursor(4, 16);
  console.LocateCursor(10, 1, false);
  EXPECT_EQ(console.ReadLine(), typed.substr(0, 254));
  EXPECT_EQ(Row(13), typed.substr(240, 14));
}

TEST_F(ConsoleFixture, EveryEntryStartsAnEmptyLine) {
  keys.Type("12");
  keys.Press(Key::Enter);
  keys.Type("3");
  keys.Press(Key::Enter);
  // If the first entry stayed in the buffer, the second call would return 123 instead of 3.
  EXPECT_EQ(console.InputNumber("a"), 12);
  EXPECT_EQ(console.InputNumber("b"), 3);
}

TEST_F(ConsoleFixture, CursorIsVisibleWhileTypingEvenAfterItWasHidden) {
  console.LocateCursor(2, 5, true);
  EXPECT_FALSE(display.shown.cursor_visible());
  std::vector<bool> visible_at_request;
  // Reads the display's copy, so the cursor must be visible and the display told about it before a
  // key is awaited. Once the line is read, the cursor goes back to hidden until EndProgram shows
  // it.
  keys.on_request = [&] { visible_at_request.push_back(display.shown.cursor_visible()); };
  keys.Type("1");
  keys.Press(Key::Enter);
  console.ReadLine();
  EXPECT_EQ(visible_at_request, (std::vector<bool>{true, true}));
  EXPECT_FALSE(display.shown.cursor_visible());
  console.EndProgram();
  EXPECT_TRUE(display.shown.cursor_visible());
  EXPECT_EQ(display.finishes, 1);
}

// ---------------------------------------------------------------------------------------------
// Updates of the display

TEST_F(ConsoleFixture, OneUpdatePerOperationThatChangedSomething) {
  console.PrintText(std::string(200, 'a'));  // wraps twice
  EXPECT_EQ(display.updates, 1);
  console.EndLine();
  EXPECT_EQ(display.updates, 2);
  console.PrintText("");
  console.LocateCursor(console.CursorRow(), 1, false);  // already there
  EXPECT_EQ(display.updates, 2);
  // The cursor already stands at (4, 1), so hiding it is the only change here. A change of
  // visibility alone is worth an update, while the same call repeated is not.
  console.LocateCursor(4, 1, true);
  EXPECT_EQ(display.updates, 3);
  console.LocateCursor(4, 1, true);
  EXPECT_EQ(display.updates, 3);
}

TEST_F(ConsoleFixture, PromptIsShownBeforeTheFirstKeyIsAwaited) {
  std::vector<std::string> shown_at_request;
  keys.on_request = [&] { shown_at_request.push_back(display.shown.RowText(1)); };
  keys.Type("5");
  keys.Press(Key::Backspace);
  keys.Type("6");
  keys.Press(Key::Enter);
  console.InputNumber("Потери");
  // One entry for each of the four keys, taken before the key is handed out. The blank after the
  // question mark is on the screen too, but RowText drops trailing blanks, so an empty line shows
  // as "Потери?".
  EXPECT_EQ(shown_at_request,
            (std::vector<std::string>{"Потери?", "Потери? 5", "Потери?", "Потери? 6"}));
  EXPECT_EQ(display.shown.cursor_row(), 2);
}

// ---------------------------------------------------------------------------------------------
// Cursor row, error stops, the end

TEST_F(ConsoleFixture, CursorRowFollowsTheCursor) {
  EXPECT_EQ(console.CursorRow(), 1);
  console.EndLine();
  console.EndLine();
  EXPECT_EQ(console.CursorRow(), 3);
  console.LocateCursor(25, 80, false);
  EXPECT_EQ(console.CursorRow(), 25);
}

TEST_F(ConsoleFixture, ProgressCounterRewritesItsPlace) {
  console.PrintText("Поиск решения ->");
  for (int percent = 0; percent <= 100; ++percent) {
    // The heading ends in column 16, so column 17 stays blank and the number's leading blank is in
    // 18. Nothing is erased between passes: the counter never gets shorter, so each pass covers
    // the last one. At 100 the digits are in columns 19 to 21 and the "%" in 23.
    console.LocateCursor(console.CursorRow(), 18, true);
    console.PrintNumber(static_cast<Stored>(percent));
    console.PrintText("%");
  }
  EXPECT_EQ(Row(1), "Поиск решения ->  100 %");
  EXPECT_FALSE(screen().cursor_visible());
  console.EndLine();
  ExpectCursor(2, 1);
}

struct StopCase {
  const char* name;
  std::function<void(Console&)> operation;
  int code;
  int place;
  const char* text;
};

void PrintTo(const StopCase& c, std::ostream* os) {
  *os << c.name;
}

class ErrorStopTest : public ConsoleFixture, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ErrorStopTest, EndsTheLineShowsCodeAndPlaceAndFinishes) {
  const StopCase& c = GetParam();
  console.PrintText("before");
  // Puts the cursor in the middle of the written row and hides it. The stop must still begin its
  // message on a fresh row, leave "before" intact and make the cursor visible again.
  console.LocateCursor(1, 3, true);
  try {
    c.operation(console);
    FAIL() << "no error stop";
  } catch (const ErrorStop& stop) {
    EXPECT_EQ(stop.code, c.code);
    EXPECT_EQ(stop.place, c.place);
  }
  EXPECT_EQ(Row(1), "before");
  EXPECT_EQ(Row(2), c.text);
  // The message is followed by a blank that RowText does not show. "Error 6 at 1" takes 12
  // columns, the blank column 13, and the cursor stands in 14.
  ExpectCursor(2, static_cast<int>(std::string_view(c.text).size()) + 2);
  EXPECT_EQ(display.finishes, 1);
  EXPECT_EQ(display.shown.RowText(2), c.text);
  EXPECT_TRUE(display.shown.cursor_visible());
}

// Numbers that are not finite stop with code 6 at place 1, positions off the screen with code 5 at
// place 2. The positions lie just outside the limits, 0 and 26 for rows, 0 and 81 for columns; the
// corners inside them are tested below.
INSTANTIATE_TEST_SUITE_P(
    Console, ErrorStopTest,
    ::testing::Values(
        StopCase{"Infinity",
                 [](Console& c) { c.PrintNumber(std::numeric_limits<Stored>::infinity()); }, 6, 1,
                 "Error 6 at 1"},
        StopCase{"NegativeInfinity",
                 [](Console& c) { c.PrintNumber(-std::numeric_limits<Stored>::infinity()); }, 6, 1,
                 "Error 6 at 1"},
        StopCase{"NaN", [](Console& c) { c.PrintNumber(std::nanf("")); }, 6, 1, "Error 6 at 1"},
        StopCase{"Row0", [](Console& c) { c.LocateCursor(0, 1, false); }, 5, 2, "Error 5 at 2"},
        StopCase{"Row26", [](Console& c) { c.LocateCursor(26, 1, false); }, 5, 2, "Error 5 at 2"},
        StopCase{"Column0", [](Console& c) { c.LocateCursor(1, 0, true); }, 5, 2, "Error 5 at 2"},
        StopCase{"Column81", [](Console& c) { c.LocateCursor(1, 81, false); }, 5, 2,
                 "Error 5 at 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleFixture, LocateCursorAcceptsTheWholeScreen) {
  for (const auto& [row, column] : {std::pair{1, 1}, {25, 80}, {1, 80}, {25, 1}}) {
    console.LocateCursor(row, column, false);
    ExpectCursor(row, column);
  }
  EXPECT_EQ(display.finishes, 0);
}

TEST_F(ConsoleFixture, EndOfInputOnAnEmptyLineFinishesThenThrows) {
  keys.Type("1");
  keys.Press(Key::Enter);
  EXPECT_EQ(console.InputNumber("a"), 1);
  EXPECT_THROW(console.InputNumber("b"), InputEnded);
  EXPECT_EQ(display.finishes, 1);
  // The prompt is written before the first key is asked for, so it is on the final screen although
  // no answer came.
  EXPECT_EQ(display.shown.RowText(2), "b?");
  EXPECT_TRUE(display.shown.cursor_visible());
}

TEST_F(ConsoleFixture, EndOfInputTakesAPendingLineAsEntered) {
  keys.Type("12");  // no Enter
  EXPECT_EQ(console.InputNumber("a"), 12);
  EXPECT_EQ(display.finishes, 0);
  ExpectCursor(2, 1);
  // Three requests so far: "1", "2" and the one that found the end. The console has to remember
  // that end, since the pending line was accepted as if Enter had been pressed and the next entry
  // must throw without asking again.
  const int requests = keys.requests;
  EXPECT_THROW(console.InputNumber("b"), InputEnded);
  EXPECT_EQ(keys.requests, requests);  // the ended input is not asked again
  EXPECT_EQ(display.finishes, 1);
}

TEST_F(ConsoleFixture, EndProgramLeavesScreenAndCursorPosition) {
  console.PrintText("result");
  console.EndLine();
  console.LocateCursor(2, 1, true);
  console.EndProgram();
  EXPECT_EQ(display.finishes, 1);
  EXPECT_EQ(display.shown.RowText(1), "result");
  EXPECT_EQ(display.shown.cursor_row(), 2);
  EXPECT_EQ(display.shown.cursor_column(), 1);
  EXPECT_TRUE(display.shown.cursor_visible());
}

// ---------------------------------------------------------------------------------------------
// The screen model itself

TEST(Screen, MoveBackNeverLeavesTheScreen) {
  Screen screen;
  // At (1, 1) there is no cell to go back to, and the false result says so. From the first column
  // of a lower row the step goes to column 80 of the row above.
  EXPECT_FALSE(screen.MoveBack());
  screen.MoveCursor(2, 1);
  EXPECT_TRUE(screen.MoveBack());
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 80);
}

TEST(Screen, RowTextDropsOnlyTrailingBlanks) {
  Screen screen;
  screen.Write(std::string_view("  a  b"));
  // Trailing blanks are dropped by cell value. The no-break space looks empty but is a different
  // byte, so it stays in the text as U+00A0 and also protects what stands before it.
  screen.Write(0xFF);  // the no-break space is not a blank
  screen.Write(std::string_view("   "));
  EXPECT_EQ(screen.RowText(1), "  a  b\u00A0");
  EXPECT_EQ(screen.RowText(2), "");
  EXPECT_TRUE(screen.RowBlank(2));
  EXPECT_FALSE(screen.RowBlank(1));
}

// ---------------------------------------------------------------------------------------------
// Code page 866

std::string IconvCp866ToUtf8(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", "CP866");
  // iconv_open reports failure as -1 cast to its handle type, not as null. The text returned here
  // matches no decoded byte, so a system without the converter fails the test instead of passing
  // it unnoticed.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  char in[1] = {static_cast<char>(byte)};
  char out[8] = {};
  // iconv moves these pointers forward and lowers the two counts as it works, so it needs
  // variables of its own beside the arrays. The length of the result is then the size of `out`
  // less what is left of it.
  char* in_pointer = in;
  char* out_pointer = out;
  std::size_t in_left = 1;
  std::size_t out_left = sizeof out;
  const std::size_t result = iconv(cd, &in_pointer, &in_left, &out_pointer, &out_left);
  iconv_close(cd);
  if (result == static_cast<std::size_t>(-1)) return "<invalid>";
  return std::string(out, sizeof out - out_left);
}

TEST(Cp866, EveryByteDecodesAsGlibcDoes) {
  for (int byte = 0; byte < 256; ++byte) {
    const auto b = static_cast<unsigned char>(byte);
    EXPECT_EQ(Cp866ToUtf8(std::string(1, static_cast<char>(b))), IconvCp866ToUtf8(b))
        << "byte 0x" << std::hex << byte;
  }
}

TEST(Cp866, EveryPrintableByteSurvivesTheWayBack) {
  for (int byte = 0x20; byte < 256; ++byte) {
    // DEL, like the control bytes below 0x20 where the loop does not go, becomes a question mark
    // on the way back and cannot survive the round trip.
    if (byte == 0x7F) continue;
    const std::string cp866(1, static_cast<char>(byte));
    EXPECT_EQ(Utf8ToCp866(Cp866ToUtf8(cp866)), cp866) << "byte 0x" << std::hex << byte;
  }
}

TEST(Cp866, TheDialogueLettersAreOneCellEach) {
  // Each Cyrillic letter is two bytes in UTF-8 and one byte in the code page, so the length of the
  // converted string is the number of columns it takes.
  EXPECT_EQ(Utf8ToCp866("Ёё Напряженность (А/м)"),
            "\xF0\xF1 \x8D\xA0\xAF\xE0\xEF\xA6\xA5\xAD\xAD\xAE\xE1\xE2\xEC (\x80/\xAC)");
}

TEST(Cp866, WhatItCannotShowBecomesAQuestionMark) {
  const struct {
    std::string utf8;
    std::string cp866;
  } cases[] = {
      {"\u20AC", "?"},               // the euro sign is not in code page 866
      {"a\tb\n", "a?b?"},            // control characters have no cell
      {"\x7F", "?"},                 // nor has DEL
      {"\xD0", "?"},                 // a lead byte without its continuation
      {"\x80x", "?x"},               // a stray continuation byte
      {"\xC0\xAF", "??"},            // an overlong "/"
      {"\xED\xA0\x80", "???"},       // a surrogate
      {"\xF4\x90\x80\x80", "????"},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80z", "?z"},   // a valid character outside the code page
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToCp866(c.utf8), c.cp866) << c.utf8;
}

}  // namespace
}  // namespace corefit::console
