// Bytes to keys: the decoder's table, and the key sources over strings, pipes and descriptors.
#include "console/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace corefit::console {
namespace {

using namespace std::string_literals;

// The braces fill the kind first and the character second, so both fields are set, unlike in the
// constants below, which name a kind alone.
Key Char(char c) {
  return Key{Key::Character, c};
}
const Key kBack{Key::Backspace};
const Key kLeft{Key::Left};
const Key kEsc{Key::Escape};
const Key kEnter{Key::Enter};

// Stops at the first empty result, so the source must come to an end. On a pipe that means the
// write end has to be closed, or the loop waits for ever.
std::vector<Key> Drain(KeySource& source) {
  std::vector<Key> keys;
  while (std::optional<Key> key = source.NextKey()) keys.push_back(*key);
  return keys;
}

// The keys as text: a character stands for itself, every other key for its name.
std::string Describe(const std::vector<Key>& keys) {
  constexpr std::pair<Key::Kind, std::string_view> kNames[] = {{Key::Backspace, "<BS>"},
                                                               {Key::Left, "<Left>"},
                                                               {Key::Escape, "<Esc>"},
                                                               {Key::Enter, "<Enter>"}};
  std::string text;
  for (const Key& key : keys) {
    if (key.kind == Key::Character) {
      text += key.character;
      continue;
    }
    // The begin and end of an array are plain pointers, hence the pointer type of the result.
    const auto* name = std::find_if(std::begin(kNames), std::end(kNames),
                                    [&key](const auto& entry) { return entry.first == key.kind; });
    // A kind missing from the table gives "<?>" instead of vanishing, so an unexpected key still
    // makes the compared texts differ.
    text += name != std::end(kNames) ? name->second : "<?>";
  }
  return text;
}

// The name also becomes the suffix of the test's name, so it must be unique and hold only letters
// and digits. The bytes are a std::string because a case may contain a NUL.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a parameter, where it
// would otherwise dump the object's raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) {
  *os << c.name;
}

class Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decoding, BytesGiveKeys) {
  const DecodeCase& c = GetParam();
  ByteKeySource source(c.bytes);
  EXPECT_EQ(Describe(Drain(source)), Describe(c.keys));
  EXPECT_EQ(source.NextKey(), std::nullopt);  // and it stays ended
}

// Some literals are split because a hex escape swallows every hex digit after it: "\x7" "8" is a
// BEL and an 8, while "\x78" would be the letter x. The s suffix on the control characters keeps
// the bytes after the NUL, which a conversion from a C string would cut off.
INSTANTIATE_TEST_SUITE_P(
    Keys, Decoding,
    ::testing::Values(
        DecodeCase{"Printable",
                   " 09AZaz~.+-",
                   {Char(' '), Char('0'), Char('9'), Char('A'), Char('Z'), Char('a'), Char('z'),
                    Char('~'), Char('.'), Char('+'), Char('-')}},
        DecodeCase{"DelAndBackspace",
                   "1\x7f"
                   "2\x08",
                   {Char('1'), kBack, Char('2'), kBack}},
        DecodeCase{"Cr", "1\r2\r", {Char('1'), kEnter, Char('2'), kEnter}},
        DecodeCase{"Lf", "1\n\n", {Char('1'), kEnter, kEnter}},
        DecodeCase{"CrLfIsOneEnter", "1\r\n2\r\n", {Char('1'), kEnter, Char('2'), kEnter}},
        DecodeCase{"CrCrIsTwo", "\r\r\n", {kEnter, kEnter}},
        DecodeCase{"LfCrIsTwo", "\n\r", {kEnter, kEnter}},
        DecodeCase{"LeftCsi", "12\x1b[D", {Char('1'), Char('2'), kLeft}},
        DecodeCase{"LeftSs3", "\x1bOD", {kLeft}},
        DecodeCase{"CtrlLeftIsNotLeft",
                   "\x1b[1;5D"
                   "1",
                   {Char('1')}},
        DecodeCase{"F5IsIgnoredWhole",
                   "\x1b[15~"
                   "7",
                   {Char('7')}},
        DecodeCase{"ArrowsOtherThanLeft", "\x1b[A\x1b[B\x1b[C\x1bOA\x1bOB\x1bOC", {}},
        DecodeCase{"EditingKeys",
                   "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[3~\x1b[2~\x1b[5~\x1b[6~\x1bOH\x1bOF",
                   {}},
        DecodeCase{"FunctionKeys", "\x1bOP\x1bOQ\x1b[11~\x1b[24~\x1b[1;2P\x1b[[A\x1b[[E", {}},
        DecodeCase{"IntermediateBytes",
                   "\x1b[ q\x1b[!p"
                   "5",
                   {Char('5')}},
        DecodeCase{"LoneEscAtTheEnd", "12\x1b", {Char('1'), Char('2'), kEsc}},
        DecodeCase{"EscThenDigit",
                   "\x1b"
                   "5",
                   {kEsc, Char('5')}},
        DecodeCase{"EscEsc", "\x1b\x1b", {kEsc, kEsc}},
        DecodeCase{"EscThenEnter", "\x1b\r", {kEsc, kEnter}},
        DecodeCase{"EscThenSequence", "\x1b\x1b[D", {kEsc, kLeft}},
        DecodeCase{"SequenceCutByControl",
                   "\x1b[1\r"
                   "3",
                   {kEnter, Char('3')}},
        DecodeCase{"SequenceCutByEsc", "\x1b[1\x1b[D", {kLeft}},
        DecodeCase{"SequenceCutByTheEnd", "4\x1b[1;", {Char('4')}},
        DecodeCase{"Ss3CutByTheEnd", "4\x1bO", {Char('4')}},
        DecodeCase{"CyrillicUtf8",
                   "\xd0\xb6"
                   "1\xd0\x96",
                   {Char('1')}},
        DecodeCase{"Cp866AndInvalidUtf8",
                   "\xa6\x80\xff\xc0"
                   "2",
                   {Char('2')}},
        DecodeCase{"ControlCharacters",
                   "\x03\t\x00\x04\x1a\x1c\x7"
                   "8"s,
                   {Char('8')}}),
    [](const auto& info) { return std::string(info.param.name); });

// Pending is true in two situations: an escape sequence is unfinished, or a CR has given its Enter
// and an LF may still belong to it. Flush settles both.
TEST(KeyDecoder, PendingWhileASequenceIsOpen) {
  KeyDecoder decoder;
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed(0x1B);
  EXPECT_TRUE(decoder.Pending());
  // A single ESC may be the key or the start of a sequence, so no key comes out yet.
  EXPECT_EQ(decoder.Pop(), std::nullopt);
  decoder.Feed('[');
  decoder.Feed('1');
  EXPECT_TRUE(decoder.Pending());
  // The tilde is the final byte that closes ESC [ 1 ~. The sequence leaves no key behind, since
  // the next Pop gives the Enter of the CR.
  decoder.Feed('~');
  EXPECT_FALSE(decoder.Pending());
  decoder.Feed('\r');
  EXPECT_EQ(decoder.Pop(), kEnter);  // Enter is there at once, not after the LF question
  EXPECT_TRUE(decoder.Pending());
  decoder.Flush();
  decoder.Feed('\n');  // after a pause, an LF is an Enter of its own
  EXPECT_EQ(decoder.Pop(), kEnter);
  // The same ESC that gave nothing above becomes Escape once Flush says that no more bytes belong
  // to it, and it is given just once.
  decoder.Feed(0x1B);
  decoder.Flush();
  EXPECT_EQ(decoder.Pop(), kEsc);
  EXPECT_EQ(decoder.Pop(), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Reading a descriptor

struct Pipe {
  Pipe() {
    // After a failure both descriptors stay -1, so the destructor closes nothing.
    if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void Write(std::string_view bytes) const {
    EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseRead() {
    if (fds[0] >= 0) close(fds[0]);
    // The -1 marks the end as closed. A second close, by the destructor for one, then cannot hit a
    // descriptor that has since reused the number.
    fds[0] = -1;
  }
  void CloseWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int fds[2] = {-1, -1};
};

// The writer pauses long enough for the reader to have taken each part separately.
void WriteInParts(Pipe& pipe, std::vector<std::string> parts) {
  for (const std::string& part : parts) {
    pipe.Write(part);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The reader sees the end of the input only when the write end is closed. The pause also follows
  // the last part, so the end arrives well after the last bytes.
  pipe.CloseWrite();
}

TEST(FdKeySource, ReadsUntilTheEndAndThenStaysEnded) {
  Pipe input;
  FdKeySource source(input.fds[0], {});
  // std::ref is needed because std::thread copies its arguments, and a copied Pipe would close the
  // same descriptors in its own destructor.
  std::thread writer(WriteInParts, std::ref(input), std::vector<std::string>{"1\r", "\n2\x1b"});
  const std::vector<Key> keys = Drain(source);
  writer.join();
  // The CR LF split over two reads is still one Enter; the ESC at the end is flushed.
  EXPECT_EQ(Describe(keys), Describe({Char('1'), kEnter, Char('2'), kEsc}));
  EXPECT_EQ(source.NextKey(), std::nullopt);
  EXPECT_EQ(source.NextKey(), std::nullopt);
}

// The 300 ms between ESC and "[D" change nothing here: with no timeout set, the two reads join
// into one Left.
TEST(FdKeySource, WithoutTimeoutAPauseDoesNotEndASequence) {
  Pipe input;
  FdKeySource source(input.fds[0], {});
  std::thread writer(WriteInParts, std::ref(input), std::vector<std::string>{"\x1b", "[D"});
  const std::vector<Key> keys = Drain(source);
  writer.join();
  EXPECT_EQ(Describe(keys), Describe({kLeft}));
}

// This holds only while the timeout is shorter than the writer's 300 ms pause. Once Escape has
// been given, the late "[D" is two ordinary characters.
TEST(FdKeySource, WithTimeoutAPauseAfterEscMakesItTheEscKey) {
  Pipe input;
  FdKeySource source(input.fds[0], {.escape_timeout_ms = kTerminalEscapeTimeoutMs});
  std::thread writer(WriteInParts, std::ref(input),
                     std::vector<std::string>{"1\x1b[D", "\x1b", "[D"});
  const std::vector<Key> keys = Drain(source);
  writer.join();
  // A whole sequence arrives at once: Left. A lone ESC followed by a pause: Escape.
  EXPECT_EQ(Describe(keys), Describe({Char('1'), kLeft, kEsc, Char('['), Char('D')}));
}

TEST(FdKeySource, WakesForTheWakeDescriptorWhileWaiting) {
  Pipe input;
  Pipe wake;
  // The write end stays open, so reading an emptied blocking pipe would hang; non-blocking, such a
  // read returns at once.
  ASSERT_EQ(fcntl(wake.fds[0], F_SETFL, O_NONBLOCK), 0);
  int wakes = 0;
  std::vector<int> wakes_before_key;
  FdKeySource source(input.fds[0], {.wake_fd = wake.fds[0], .on_wake = [&] { ++wakes; }});
  // No ASSERT may stand between here and the join: it would return early and destroy a joinable
  // thread, which ends the program.
  std::thread writer([&] {
    wake.Write("xx");
    // The pause lets the wake be handled while no key is available yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    input.Write("5");
    input.CloseWrite();
  });
  const std::optional<Key> key = source.NextKey();
  writer.join();
  EXPECT_EQ(key, Char('5'));
  EXPECT_EQ(wakes, 1);  // both bytes drained at once
  EXPECT_EQ(source.NextKey(), std::nullopt);
}

TEST(FdKeySource, AClosedWakeDescriptorIsDropped) {
  Pipe input;
  Pipe wake;
  wake.CloseWrite();  // readable as "hung up" for ever
  int wakes = 0;
  FdKeySource source(input.fds[0], {.wake_fd = wake.fds[0], .on_wake = [&] { ++wakes; }});
  // The byte fits in the pipe's buffer, so it can be written before anything reads and no thread
  // is needed.
  input.Write("9");
  input.CloseWrite();
  EXPECT_EQ(Describe(Drain(source)), "9");
  // The end of the wake pipe brings no bytes and does not count as a wake.
  EXPECT_EQ(wakes, 0);
}

TEST(FdKeySource, ADescriptorThatIsNotOpenIsTheEndOfTheInput) {
  Pipe input;
  // The number is kept because CloseRead overwrites it with -1. Nothing may open a descriptor
  // before the reads below, or the number could be valid again.
  const int fd = input.fds[0];
  input.CloseRead();
  FdKeySource source(fd, {});
  EXPECT_EQ(source.NextKey(), std::nullopt);
  EXPECT_EQ(source.NextKey(), std::nullopt);
}

TEST(FdKeySource, ReadsAFile) {
  char name[] = "/tmp/corefit-keys-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The file stays readable through the descriptor after its name is gone, so a failed assertion
  // leaves nothing behind in /tmp.
  unlink(name);
  // Both line endings occur, and the run of sevens is long so that keys must survive a refill of
  // any smaller read buffer.
  const std::string text = "0.3\r\n20\r\n" + std::string(10000, '7') + "\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Writing left the file offset at the end, where the first read would find no data.
  ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
  FdKeySource source(fd, {});
  const std::vector<Key> keys = Drain(source);
  close(fd);
  // Three keys for "0.3", an Enter, two for "20", an Enter, the sevens and the last Enter: 10008,
  // with each CR LF counted once.
  ASSERT_EQ(keys.size(), 3u + 1 + 2 + 1 + 10000 + 1);
  // The 23 characters are 3 + 7 + 2 + 7 for the numbers and the two "<Enter>" names, then four
  // sevens.
  EXPECT_EQ(Describe(keys).substr(0, 23), "0.3<Enter>20<Enter>7777");
  EXPECT_EQ(keys.back(), kEnter);
}

}  // namespace
}  // namespace corefit::console
