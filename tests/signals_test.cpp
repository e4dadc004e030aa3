// Ending on a signal in order, the standard descriptors kept from other files, and the scratch
// file. Each case that changes the process (its signal mask, its descriptors) runs in a child.
#include "io/signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "error/error.h"
#include "io/atomic_file.h"
#include "io/scratch_file.h"
#include "io/system.h"

namespace corefit::io {
namespace {

namespace fs = std::filesystem;

// Runs `body` in a child and gives its wait status. `body` writes one byte to `ready` when the
// parent may act, then the parent runs `then` (given the child's pid).
int InChild(
    const std::function<void(int ready)>& body,
    const std::function<void(pid_t)>& then = [](pid_t) {}) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    body(pipe_fds[1]);
    _exit(0);
  }
  close(pipe_fds[1]);
  char byte = 0;
  if (read(pipe_fds[0], &byte, 1) == 1) then(child);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

void Ready(int fd) {
  const char byte = 1;
  if (write(fd, &byte, 1) != 1) _exit(20);
}

class SignalGuardTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corefit-signals-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }
  bool Empty() const { return fs::is_empty(folder_); }
  fs::path folder_;
};

// Where the file system has no unnamed files, the report's temporary file has a name; a signal
// removes it before the process ends with 128 + the signal.
TEST_P(SignalGuardTest, ASignalRemovesTheNamedTemporaryFileAndEndsWith128PlusIt) {
  const fs::path target = folder_ / "r.html";
  const int status = InChild(
      [&](int ready) {
        SignalGuard guard;
        AtomicFile file(target, "report", AtomicFile::Temporary::kNamed, &guard);
        file.Write("<html>");
        Ready(ready);
        for (;;) pause();
      },
      [&](pid_t child) {
        EXPECT_FALSE(Empty()) << "the named temporary file is there while the run lasts";
        kill(child, GetParam());
      });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
  EXPECT_TRUE(Empty());
}

// The end waits for code that holds the guard (a record being written) to finish.
TEST_P(SignalGuardTest, TheEndWaitsForWhatHoldsTheGuard) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const int status = InChild(
      [&](int ready) {
        close(out[0]);
        SignalGuard guard;
        const SignalGuard::Lock lock = guard.Hold();
        Ready(ready);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (write(out[1], "whole record\n", 13) != 13) _exit(21);
      },
      [&](pid_t child) { kill(child, GetParam()); });
  close(out[1]);
  char buffer[64] = {};
  const ssize_t n = read(out[0], buffer, sizeof buffer);
  close(out[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "whole record\n");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());
}

// A committed file stays; the actions of ended registrations do not run.
TEST_P(SignalGuardTest, ACommittedFileIsLeftAlone) {
  const fs::path target = folder_ / "r.html";
  const int status = InChild(
      [&](int ready) {
        SignalGuard guard;
        {
          AtomicFile file(target, "report", AtomicFile::Temporary::kNamed, &guard);
          file.Commit("<html>done</html>");
        }
        const SignalGuard::Registration noted = guard.OnSignal([] { _exit(99); });
        {
          const SignalGuard::Registration gone = guard.OnSignal([] { _exit(98); });
        }
        Ready(ready);
        for (;;) pause();
      },
      [&](pid_t child) { kill(child, GetParam()); });
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 99) << "the live action runs, the ended one does not";
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(folder_), {}),
            std::vector<fs::path>{target});
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalGuardTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

TEST(SignalGuard, WithoutASignalTheProcessEndsAsUsualAndSignalsActAgain) {
  const int status = InChild([](int ready) {
    { SignalGuard guard; }
    Ready(ready);
    raise(SIGTERM);
    _exit(7);
  });
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A guard kept until the process ends still watches after its end: a signal then ends the process
// with 128 + it (what it registered has ended with its registrations), where an ended ordinary
// guard leaves the signal its usual effect (the case above).
TEST(SignalGuard, KeptUntilExitItStillEndsTheProcessWith128PlusTheSignal) {
  const int status = InChild(
      [](int ready) {
        {
          SignalGuard guard;
          guard.KeepUntilExit();
          const SignalGuard::Registration gone = guard.OnSignal([] { _exit(98); });
        }
        Ready(ready);
        for (;;) pause();
      },
      [](pid_t child) { kill(child, SIGTERM); });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
}

// ---------------------------------------------------------------------------------------------
// The standard descriptors

TEST(ReserveStandardDescriptors, AClosedOneFailsLikeAClosedOneAndNoFileTakesIt) {
  for (int closed = 0; closed <= 2; ++closed) {
    const int status = InChild([closed](int ready) {
      close(closed);
      ReserveStandardDescriptors();
      const int file = open("/tmp", O_TMPFILE | O_RDWR, 0600);
      if (file <= 2) _exit(10);
      char byte = 'x';
      const bool fails = closed == 0 ? read(0, &byte, 1) < 0 : write(closed, &byte, 1) < 0;
      if (!fails || errno != EBADF) _exit(11);
      if (isatty(closed)) _exit(12);
      Ready(ready);
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "descriptor " << closed << ": " << WEXITSTATUS(status);
  }
}

TEST(ReserveStandardDescriptors, OpenOnesAreLeftAlone) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = InChild([&](int ready) {
    dup2(fds[1], 1);
    ReserveStandardDescriptors();
    if (write(1, "kept", 4) != 4) _exit(10);
    Ready(ready);
  });
  close(fds[1]);
  char buffer[8] = {};
  EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 4);
  close(fds[0]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// ---------------------------------------------------------------------------------------------
// The scratch file

TEST(ScratchFile, GivesBackWhatWasAppendedAndLeavesNoName) {
  char pattern[] = "/tmp/corefit-scratch-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  std::string expected;
  {
    ScratchFile scratch(folder, "report");
    EXPECT_TRUE(scratch.empty());
    for (int i = 0; i < 2000; ++i) {
      const std::string piece = "<tr>" + std::to_string(i) + std::string(97, 'x') + "</tr>\n";
      scratch.Append(piece);
      expected += piece;
    }
    EXPECT_TRUE(fs::is_empty(folder));
    std::string back;
    scratch.ReadBack([&](std::string_view piece) { back += piece; });
    EXPECT_EQ(back, expected);
  }
  // A folder that cannot hold it: the scratch file goes to the temporary folder instead.
  ScratchFile elsewhere(folder / "missing", "report");
  elsewhere.Append("x");
  std::string back;
  elsewhere.ReadBack([&](std::string_view piece) { back += piece; });
  EXPECT_EQ(back, "x");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace corefit::io
