/*
 * Builds test inputs and runs the program under test as a child process. The inputs are random
 * datasheets and a recorded session split into its typed lines; a strict UTF-8 decoder checks
 * text. RunProgram takes its command from ProgramCommand, spawns the child, then feeds it and
 * drains its outputs in one poll loop before collecting its status. Descriptors hold -1 once
 * closed, a state that the cleanup paths and the poll loop both rely on. Setup errors become
 * GoogleTest failures rather than exceptions.
 */
#include "tests/support/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;

namespace corefit::testing {
namespace {

// Resetting to -1 makes a second call harmless, and poll ignores a negative descriptor and reports
// no events for it.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// A descriptor open for reading on an unlinked temporary file holding `input`.
int InputFile(std::string_view input) {
  const char* dir = std::getenv("TMPDIR");
  std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/corefit-run-XXXXXX";
  // mkostemp overwrites the six X characters in place, so the path must be a mutable string;
  // unlink then needs the resulting name.
  const int fd = mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  unlink(path.c_str());
  // A write may take fewer bytes than asked, so the loop goes on from `done`.
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t written = write(fd, input.data() + done, input.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      close(fd);
      return -1;
    }
    done += static_cast<std::size_t>(written);
  }
  // The child's duplicate shares this file offset; without the rewind it would start at the end
  // and read nothing.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

std::vector<Datasheet> RandomDatasheets(std::size_t count, std::uint64_t seed) {
  // All fields draw from this one generator in turn, so adding or reordering a draw changes every
  // sheet that follows for the same seed.
  std::mt19937_64 rng(seed);
  const auto uniform = [&](double lo, double hi) {
    return static_cast<Stored>(std::uniform_real_distribution<double>(lo, hi)(rng));
  };
  // Uniform in the logarithm, so equal ratios are equally likely: between 1e3 and 1e6, each of the
  // three decades gets about a third of the values.
  const auto log_uniform = [&](double lo, double hi) {
    return static_cast<Stored>(
        std::exp(std::uniform_real_distribution<double>(std::log(lo), std::log(hi))(rng)));
  };
  std::vector<Datasheet> sheets;
  for (std::size_t i = 0; i < count; ++i) {
    Datasheet d;
    d.knee_b = uniform(0.1, 1.5);
    d.knee_h = log_uniform(5, 500);
    d.sat_b = d.knee_b * uniform(1.05, 1.6);
    d.sat_h = d.knee_h * log_uniform(2, 50);
    d.loss_p = log_uniform(1e3, 1e6);
    // The range is never empty: the smallest sat_b is about 0.1 * 1.05 = 0.105, still above 0.05.
    d.loss_b = uniform(0.05, d.sat_b);
    d.loss_f = log_uniform(50, 2e5);
    sheets.push_back(d);
  }
  return sheets;
}

Session FerriteSession() {
  Session session;
  std::ifstream file(COREFIT_FERRITE_SESSION, std::ios::binary);
  std::ostringstream text;
  if (file.is_open()) text << file.rdbuf();
  session.transcript = text.str();
  // A file that did not open leaves the transcript empty, so this one check covers both a missing
  // and an empty file.
  if (session.transcript.empty()) ADD_FAILURE() << "cannot read " << COREFIT_FERRITE_SESSION;
  std::istringstream rows(session.transcript);
  for (std::string row; std::getline(rows, row);) {
    // The first "? " in a row ends the prompt: "X? 12" yields "12", and a prompt with nothing
    // after it yields an empty line. Rows without it are program output and are skipped.
    const std::size_t prompt_end = row.find("? ");
    if (prompt_end != std::string::npos) session.typed += row.substr(prompt_end + 2) + "\n";
  }
  return session;
}

bool ValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length;
    char32_t code_point;
    // The smallest code point that needs this many bytes; a smaller result means an overlong form.
    char32_t minimum;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
      return false;  // a continuation byte, C0, C1 or F5 to FF
    }
    // i is below the size here, so the subtraction cannot wrap.
    if (text.size() - i < static_cast<std::size_t>(length)) return false;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (next & 0x3F);
    }
    // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80 to the
    // surrogate 0xD800; F4 90 80 80 to 0x110000.
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

// An empty variable counts as unset, and a launcher without a program is ignored.
std::vector<std::string> ProgramCommand() {
  const char* program = std::getenv("COREFIT_TEST_PROGRAM");
  if (program == nullptr || *program == '\0') return {COREFIT_BINARY};
  const char* launcher = std::getenv("COREFIT_TEST_LAUNCHER");
  if (launcher == nullptr || *launcher == '\0') return {program};
  return {launcher, program};
}

bool TestingWindowsBuild() {
  const char* windows = std::getenv("COREFIT_TEST_WINDOWS");
  return windows != nullptr && *windows != '\0';
}

ProgramRun RunProgram(std::string_view input, const RunOptions& options) {
  ProgramRun run;
  // Writing to the input pipe of a program that has ended must fail, not kill the caller.
  signal(SIGPIPE, SIG_IGN);

  int stdin_fd = -1;
  int feed_fd = -1;
  if (options.input == Input::kFile) {
    stdin_fd = InputFile(input);
  } else {
    int in[2];
    if (pipe2(in, O_CLOEXEC) == 0) {
      stdin_fd = in[0];
      feed_fd = in[1];
      // A blocking write to a full pipe would stop the loop from draining the outputs, and both
      // processes could wait on each other. Only the writing end is changed; the child reads from
      // an ordinary blocking pipe.
      fcntl(feed_fd, F_SETFL, O_NONBLOCK);
    }
  }
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  const bool stdout_on_pipe = options.output != Output::kFullDevice;
  if (stdin_fd < 0 || (stdout_on_pipe && pipe2(out, O_CLOEXEC) != 0) ||
      pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "cannot set up the standard descriptors: " << std::strerror(errno);
    for (int* fd : {&stdin_fd, &feed_fd, &out[0], &out[1], &err[0], &err[1]}) CloseIfOpen(*fd);
    return run;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose the close-on-exec flag while the originals keep it. A child that inherited
  // the writing end of its own stdin would never see the end of input.
  posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
  if (stdout_on_pipe) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/full", O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // SIGPIPE is ignored here; the program starts with the default, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> arguments = ProgramCommand();
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  // These pointers refer into `arguments`, which must stay unchanged until the spawn; `envp`
  // depends on `environment` in the same way.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const char* path = argv[0];
  pid_t pid = -1;
  // The caller's environment with the run's own entries in place of those of the same name.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view e(*entry);
    // Whole names are compared, up to the "=": an own PATH=/x replaces PATH=/usr/bin but leaves
    // PATHS=1 alone.
    const bool replaced = std::any_of(
        options.environment.begin(), options.environment.end(), [&e](const std::string& own) {
          const std::size_t name = own.find('=');
          return e.substr(0, e.find('=')) == std::string_view(own).substr(0, name);
        });
    if (!replaced) environment.emplace_back(e);
  }
  environment.insert(environment.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // posix_spawn does not search PATH, and it returns the error number instead of setting errno.
  const int spawned = posix_spawn(&pid, path, &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child has its own copies. If the parent kept the writing ends open, its reads would never
  // reach end of file.
  CloseIfOpen(stdin_fd);
  CloseIfOpen(out[1]);
  CloseIfOpen(err[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(spawned);
    for (int* fd : {&feed_fd, &out[0], &err[0]}) CloseIfOpen(*fd);
    return run;
  }
  if (options.output == Output::kClosedReader) CloseIfOpen(out[0]);

  // Feed the pipe and drain both outputs together, so that no pipe fills up and blocks either
  // side, until the program has ended or the time is up.
  const auto start = std::chrono::steady_clock::now();
  std::size_t fed = 0;
  if (feed_fd >= 0 && input.empty()) CloseIfOpen(feed_fd);
  int wait_status = 0;
  bool exited = false;
  while (!exited) {
    int timeout = -1;  // milliseconds; -1 waits for the next event however long it takes
    if (options.time_limit.has_value()) {
      const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      if (used >= *options.time_limit) {
        run.timed_out = true;
        break;
      }
      // One millisecond extra makes the wait end past the limit: with 5000 allowed and 4990 used
      // it is 11. The cap of 1000 keeps the value within int.
      timeout = static_cast<int>(
          std::min<std::chrono::milliseconds::rep>((*options.time_limit - used).count() + 1, 1000));
    }
    const bool outputs_open = out[0] >= 0 || err[0] >= 0;
    // With both outputs closed, only the end of the process is still to come: look again soon.
    if (!outputs_open) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
    // Built anew each round, so closed descriptors drop out and revents is zero when a signal
    // interrupts poll.
    std::array<pollfd, 3> watched = {pollfd{feed_fd, POLLOUT, 0}, pollfd{out[0], POLLIN, 0},
                                     pollfd{err[0], POLLIN, 0}};
    if (poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      ADD_FAILURE() << "poll: " << std::strerror(errno);
      break;
    }
    if (watched[0].revents != 0) {
      const std::size_t chunk = std::min<std::size_t>(input.size() - fed, 1 << 16);
      const ssize_t written = write(feed_fd, input.data() + fed, chunk);
      if (written > 0) fed += static_cast<std::size_t>(written);
      // The program may end without reading everything: then the write fails with EPIPE.
      if (fed == input.size() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseIfOpen(feed_fd);
      }
    }
    for (int k = 1; k <= 2; ++k) {
      // Any event leads to a read, a hang-up included: the read returns what is left, then 0,
      // which closes the descriptor.
      if (watched[k].revents == 0) continue;
      int& fd = k == 1 ? out[0] : err[0];
      std::string& text = k == 1 ? run.out : run.err;
      char buffer[1 << 16];
      const ssize_t count = read(fd, buffer, sizeof buffer);
      if (count > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        CloseIfOpen(fd);
      }
    }
    // Uses the state from before this round's reads, so the child is reaped only after both
    // outputs have closed and their text is complete.
    if (!outputs_open) exited = waitpid(pid, &wait_status, WNOHANG) == pid;
  }
  // Reached on a timeout or a poll error. The second waitpid leaves no zombie, and since `exited`
  // stays false the result keeps exit_code -1 and signal 0 despite the SIGKILL.
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &wait_status, 0);
  }
  for (int* fd : {&feed_fd, &out[0], &err[0]}) CloseIfOpen(*fd);

  if (exited && WIFEXITED(wait_status)) run.exit_code = WEXITSTATUS(wait_status);
  if (exited && WIFSIGNALED(wait_status)) run.signal = WTERMSIG(wait_status);
  return run;
}

}  // namespace corefit::testing
