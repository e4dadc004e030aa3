// The file written whole or not at all, and the descriptor and write helpers under it.
#include "io/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "error/error.h"
#include "io/unique_fd.h"
#include "io/write_all.h"

namespace corefit::io {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The file written whole or not at all.

class AtomicFileTest : public ::testing::TestWithParam<AtomicFile::Temporary> {
 protected:
  // mkdtemp writes the name it chose over the X's, so the pattern must be a writable array and not
  // a string literal. If it fails, the test body is skipped and folder_ stays empty.
  void SetUp() override {
    char pattern[] = "/tmp/corefit-report-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Hidden names are listed too, which is how a temporary file left behind shows up. Sorted,
  // because a directory is read in no particular order.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file that cannot be opened reads as an empty string, so a missing target fails the
  // comparison with its expected text.
  static std::string Read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder_;
};

TEST_P(AtomicFileTest, CommitPutsTheWholeTextInPlaceAndNothingElse) {
  const fs::path target = folder_ / "r.html";
  // The mode checked below depends on the process's umask: with 022 a file made as 0666 ends as
  // 0644. It is fixed here and put back after the commit.
  const mode_t mask = umask(022);
  {
    AtomicFile file(target, "report", GetParam());
    // Before the commit the target does not exist; only the named kind has a (hidden) name.
    const std::vector<std::string> before = Files();
    if (GetParam() == AtomicFile::Temporary::kUnnamed) {
      EXPECT_TRUE(before.empty());
    } else {
      ASSERT_EQ(before.size(), 1u);
      // rfind from position 0 matches only at the start, so this asks for the prefix and leaves
      // the rest of the name open.
      EXPECT_EQ(before[0].rfind(".r.html.", 0), 0u) << before[0];
    }
    file.Commit("<html>one</html>");
  }
  umask(mask);
  EXPECT_EQ(Read(target), "<html>one</html>");
  EXPECT_EQ(Files(), std::vector<std::string>{"r.html"});
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // An existing report is replaced whole.
  AtomicFile again(target, "report", GetParam());
  // The checks that follow run while this object still lives, so it is Commit, not the destructor,
  // that must have put the text in place and left no temporary name.
  again.Commit("two");
  EXPECT_EQ(Read(target), "two");
  EXPECT_EQ(Files(), std::vector<std::string>{"r.html"});
}

TEST_P(AtomicFileTest, WithoutCommitTheTargetIsUntouchedAndNothingIsLeft) {
  const fs::path target = folder_ / "r.html";
  // The stream is a temporary, closed at the end of the statement, so "old" is on disk before the
  // AtomicFile is made.
  std::ofstream(target) << "old";
  { AtomicFile file(target, "report", GetParam()); }
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"r.html"});
}

// The constructor itself must throw, with no Commit called, so that a bad path is known before any
// text is made for it. The status is kBadInput here, against kCannotWrite for a write that fails
// later. The listing at the end shows that no refused path left a temporary file.
TEST_P(AtomicFileTest, PathsThatCannotBeWrittenFailAtOnce) {
  std::ofstream(folder_ / "plain") << "x";
  fs::create_directory(folder_ / "sub");
  struct Case {
    std::string path, reason;
  };
  for (const Case& c : std::vector<Case>{
           {(folder_ / "missing" / "r.html").string(), "No such file or directory"},
           {(folder_ / "plain" / "r.html").string(), "Not a directory"},
           {(folder_ / "sub").string(), "Is a directory"},
           {(folder_ / "sub").string() + "/", "Is a directory"},
           {"", "the file name is empty"},
       }) {
    try {
      AtomicFile file(c.path, "report", GetParam());
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), "cannot write report '" + c.path + "': " + c.reason);
      EXPECT_EQ(e.status(), ExitStatus::kBadInput) << c.path;
    }
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"plain", "sub"}));
  EXPECT_TRUE(fs::is_empty(folder_ / "sub"));
}

// A write that fails half-way (here: the file size limit) leaves neither a partial report nor
// the temporary file. Run in a child, since the limit is the whole process's.
TEST_P(AtomicFileTest, AFailedWriteLeavesNothingBehind) {
  const fs::path target = folder_ / "r.html";
  std::ofstream(target) << "old";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ kills the process at the size limit. Ignored, it lets the write fail with
    // EFBIG, the "File too large" expected below.
    std::signal(SIGXFSZ, SIG_IGN);
    AtomicFile file(target, "report", GetParam());
    // The text of 100000 bytes is far over the 4096 allowed, so the write cannot complete.
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      file.Commit(std::string(100000, 'x'));
    } catch (const Error& e) {
      const std::string expected = "cannot write report '" + target.string() + "': File too large";
      if (e.status() != ExitStatus::kCannotWrite) _exit(5);
      // The exit code tells the parent what went wrong: 3 for another message, 5 for another
      // status, 4 if Commit did not throw. _exit runs no destructors, so the file object never
      // cleans up in the child: Commit must have removed a named temporary before throwing, or the
      // parent finds it in the folder.
      _exit(std::string(e.what()) == expected ? 0 : 3);
    }
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Files(), std::vector<std::string>{"r.html"});
}

INSTANTIATE_TEST_SUITE_P(Temporary, AtomicFileTest,
                         ::testing::Values(AtomicFile::Temporary::kUnnamed,
                                           AtomicFile::Temporary::kNamed),
                         [](const auto& info) {
                           // The text becomes part of the test's name, where only letters, digits
                           // and underscores are allowed.
                           return info.param == AtomicFile::Temporary::kUnnamed ? "Unnamed"
                                                                                : "Named";
                         });

// ---------------------------------------------------------------------------------------------
// The owning descriptor and the write-all routine.

bool IsOpen(int fd) {
  // F_GETFD changes nothing and fails on a descriptor that is not open.
  return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceWhenItsOwnerGoes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int read_end = fds[0];
  {
    UniqueFd owner(read_end);
    UniqueFd moved(std::move(owner));
    // Looking at the moved-from owner is intended: it must have let go of the descriptor, or two
    // owners would close it.
    EXPECT_FALSE(owner.valid());
    EXPECT_EQ(moved.get(), read_end);
    UniqueFd assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(IsOpen(read_end));
  }
  EXPECT_FALSE(IsOpen(read_end));

  UniqueFd write_end(fds[1]);
  // Release gives up the descriptor without closing it, so it stays open until the next owner
  // takes it over.
  const int released = write_end.Release();
  EXPECT_FALSE(write_end.valid());
  EXPECT_EQ(write_end.Close(), 0);  // nothing left to close
  EXPECT_TRUE(IsOpen(released));
  UniqueFd again(released);
  EXPECT_EQ(again.Close(), 0);
  EXPECT_FALSE(IsOpen(released));
}

// More than a pipe holds, through a non-blocking write end: the routine waits for the reader
// instead of stopping at EAGAIN.
TEST(WriteAll, WritesEverythingThroughAFullNonBlockingPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  ASSERT_EQ(fcntl(write_end.get(), F_SETFL, O_NONBLOCK), 0);
  // 1 MiB, against the 64 KiB a Linux pipe holds by default. The letters set every 4093 bytes ('a'
  // at 0, 'l' at 4093, 'w' at 8186) make a lost or repeated stretch visible.
  std::string text(1 << 20, 'x');
  for (std::size_t i = 0; i < text.size(); i += 4093) text[i] = static_cast<char>('a' + i % 26);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // While the child held a read end of its own, the pipe would still have a reader if the parent
    // went away, and the write could wait forever.
    read_end.Close();
    _exit(WriteAll(write_end.get(), text) == 0 ? 0 : 1);
  }
  // read gives 0 only once every write end is closed; with the parent's copy open the loop below
  // would never end. The child is waited for after the loop, since it cannot finish until the pipe
  // is drained.
  write_end.Close();
  std::string received;
  char buffer[65536];
  for (ssize_t n; (n = read(read_end.get(), buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two texts of a
  // megabyte.
  EXPECT_TRUE(received == text) << received.size() << " of " << text.size() << " bytes";
}

TEST(WriteAll, GivesTheErrorOfAFailedWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  UniqueFd write_end(fds[1]);
  close(fds[0]);
  // With no reader left, a write raises SIGPIPE, which would end the test program before EPIPE
  // could be returned.
  std::signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(WriteAll(write_end.get(), "lost"), EPIPE);
  EXPECT_EQ(WriteAll(-1, "x"), EBADF);
  EXPECT_EQ(WriteAll(-1, ""), 0);  // nothing to write is no failure
}

}  // namespace
}  // namespace corefit::io
