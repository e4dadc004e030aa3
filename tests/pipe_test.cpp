// The program itself with pipes on all three standard descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Result {
  std::string out;
  std::string err;
  int status = -1;  // as waitpid gives it
};

enum class Stdout { kPipe, kClosedReader, kFullDevice };

// Runs the program with `input` on stdin (then its end). With kClosedReader, stdout is a pipe
// whose reading end is already closed; with kFullDevice it is /dev/full, where every write
// fails with ENOSPC.
Result RunCorefit(const std::string& input, Stdout stdout_kind = Stdout::kPipe) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  if (stdout_kind == Stdout::kFullDevice) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The test runner may ignore SIGPIPE; the program must see the default disposition.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  char path[] = COREFIT_BINARY;
  char* argv[] = {path, nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result result;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << path << ": " << spawned;
    return result;
  }
  if (stdout_kind != Stdout::kPipe) {
    close(out[0]);
    out[0] = -1;
  }

  // Feed the input and collect both outputs at the same time, so that no pipe fills up.
  signal(SIGPIPE, SIG_IGN);
  std::size_t fed = 0;
  int to_child = in[1];
  if (input.empty()) {
    close(to_child);
    to_child = -1;
  }
  int open_outputs = (out[0] >= 0 ? 1 : 0) + 1;
  while (to_child >= 0 || open_outputs > 0) {
    std::array<pollfd, 3> fds = {pollfd{to_child, POLLOUT, 0}, pollfd{out[0], POLLIN, 0},
                                 pollfd{err[0], POLLIN, 0}};
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    if (to_child >= 0 && fds[0].revents != 0) {
      const ssize_t n = write(to_child, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      if (n < 0 || fed == input.size()) {
        close(to_child);
        to_child = -1;
      }
    }
    for (int k = 1; k <= 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 1 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[k].fd);
        (k == 1 ? out[0] : err[0]) = -1;
        --open_outputs;
      }
    }
  }
  waitpid(pid, &result.status, 0);
  return result;
}

bool ExitedWith(const Result& r, int code) {
  return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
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
  const Result r = RunCorefit("0.3\n20\n0.45\n200\n100000\n0.2\n100000\n");
  EXPECT_TRUE(ExitedWith(r, 0)) << r.status;
  EXPECT_EQ(r.out, kFerriteTranscript);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ValidUtf8(r.out));
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

TEST(Pipes, CrLfLineEndsWorkTheSame) {
  const Result r = RunCorefit("0.3\r\n20\r\n0.45\r\n200\r\n100000\r\n0.2\r\n100000\r\n");
  EXPECT_TRUE(ExitedWith(r, 0)) << r.status;
  EXPECT_EQ(r.out, kFerriteTranscript);
}

TEST(Pipes, InputEndingEarlyFailsWithOneMessage) {
  for (const std::string input : {"", "0.3\n20\n0.45\n200\n100000\n0.2\n", "0.3\n20"}) {
    const Result r = RunCorefit(input);
    EXPECT_TRUE(ExitedWith(r, 1)) << r.status;
    EXPECT_EQ(r.err, "corefit: input ended before all seven values were entered\n") << input;
    EXPECT_TRUE(ValidUtf8(r.out));
    EXPECT_EQ(r.out.rfind("Torvanel Kastrel, Brimna, 2010\n", 0), 0u);
    EXPECT_NE(r.out.substr(r.out.size() - 2), "\n\n") << "no trailing empty rows";
  }
}

TEST(Pipes, AReaderThatHasGoneEndsTheProgramAsSigpipeWould) {
  const Result r = RunCorefit("0.3\n20\n0.45\n200\n100000\n0.2\n100000\n", Stdout::kClosedReader);
  EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) << r.status;
  EXPECT_EQ(r.err, "");
}

TEST(Pipes, AFailingOutputIsReportedOnce) {
  const Result r = RunCorefit("0.3\n20\n0.45\n200\n100000\n0.2\n100000\n", Stdout::kFullDevice);
  EXPECT_TRUE(ExitedWith(r, 1)) << r.status;
  EXPECT_EQ(r.err, "corefit: cannot write the screen: No space left on device\n");
}

}  // namespace
