// The program under hostile conditions: report paths that are devices, FIFOs, sockets, links and
// files it may not replace; closed standard descriptors; process limits; catalogues that never
// end, are binary, in UTF-16, or hold control characters and formulas; signals in the middle of a
// batch; a reader that goes away. Special files are made in a temporary folder, never on /dev;
// limits are set in the child before the program starts.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"
#include "text/csv.h"

namespace corefit {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif
// Both sanitizers reserve a large part of the address space for their shadow memory at start,
// so a program built with them cannot run under a limit of the address space at all.
constexpr bool kShadowMemory = kAddressSanitizer || kThreadSanitizer;

const std::vector<std::string> kFerrite = {"fit",      "--knee", "0.3,20",           "--sat",
                                           "0.45,200", "--loss", "100000,0.2,100000"};
const std::string kExamples = COREFIT_SOURCE_DIR "/examples/ferrites.csv";
constexpr uid_t kNobody = 65534;

// ---------------------------------------------------------------------------------------------
// The program as a child under chosen conditions.

struct Conditions {
  std::vector<std::string> arguments = {};
  std::string input = {};        // fed on stdin through a pipe, which is then closed
  bool keep_input_open = false;  // ... or left open until the program ends or is signalled
  bool close_stdin = false, close_stdout = false, close_stderr = false;
  bool stdout_reader_gone = false;  // stdout a pipe whose reading end is closed
  // Files in place of the pipes: stdin read from the start, stdout and stderr appended to.
  std::optional<fs::path> stdin_file = std::nullopt, stdout_file = std::nullopt,
                          stderr_file = std::nullopt;
  // Run in a mount namespace of its own whose /proc is an empty folder, as in a container that
  // mounts none (the run exits with 124 where the namespace cannot be made).
  bool no_proc = false;
  std::vector<std::pair<int, rlim_t>> limits = {};
  std::optional<uid_t> user = std::nullopt;  // run as this user and group
  // The program to run: the build's, or a copy that `user` can reach (Hostile::CopyForUser).
  std::string program = COREFIT_BINARY;
  // Once stdout holds what `ready` accepts, this signal is sent (and stdin closed).
  std::function<bool(const std::string&)> ready = nullptr;
  int signal = 0;
  std::chrono::seconds time_limit{120};
};

struct Ending {
  std::string out, err;
  int status = -1;  // the exit status, -1 when killed by a signal
  int signal = 0;
  bool timed_out = false;
  std::string Describe() const {
    if (timed_out) return "timed out";
    if (signal != 0) return "killed by signal " + std::to_string(signal) + ", stderr: " + err;
    return "exit status " + std::to_string(status) + ", stderr: " + err;
  }
};

Ending RunCorefit(const Conditions& c) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  std::vector<std::string> argv_text = {c.program};
  argv_text.insert(argv_text.end(), c.arguments.begin(), c.arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return {};
  }
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    const auto redirect = [](const std::optional<fs::path>& file, int fd, int flags) {
      if (!file) return;
      const int opened = open(file->c_str(), flags | O_CLOEXEC, 0644);
      if (opened < 0 || dup2(opened, fd) < 0) _exit(123);
      close(opened);
    };
    redirect(c.stdin_file, 0, O_RDONLY);
    redirect(c.stdout_file, 1, O_WRONLY | O_APPEND | O_CREAT);
    redirect(c.stderr_file, 2, O_WRONLY | O_APPEND | O_CREAT);
    if (c.no_proc && (unshare(CLONE_NEWNS) != 0 ||
                      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                      mount("none", "/proc", "tmpfs", 0, nullptr) != 0)) {
      _exit(124);
    }
    if (c.close_stdin) close(0);
    if (c.close_stdout) close(1);
    if (c.close_stderr) close(2);
    if (c.user) {
      if (setgroups(0, nullptr) != 0 || setgid(*c.user) != 0 || setuid(*c.user) != 0) _exit(125);
    }
    // The leak check at the end of a sanitized run needs a thread of its own, which a process
    // limit may refuse; the leaks are checked by every other run.
    if (kAddressSanitizer && !c.limits.empty()) setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    for (const auto& [resource, value] : c.limits) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (c.stdout_reader_gone) close(out[0]);
  fcntl(in[1], F_SETFL, O_NONBLOCK);

  Ending e;
  std::size_t fed = 0;
  bool input_open = true;
  bool signalled = false;
  const auto close_input = [&] {
    if (input_open) close(in[1]);
    input_open = false;
  };
  if (c.input.empty() && !c.keep_input_open) close_input();
  const auto deadline = std::chrono::steady_clock::now() + c.time_limit;
  bool out_open = !c.stdout_reader_gone, err_open = true;
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (input_open && fed < c.input.size()) fds.push_back({in[1], POLLOUT, 0});
    const int ready = poll(fds.data(), fds.size(), 100);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      e.timed_out = true;
      break;
    }
    if (ready < 0) continue;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in[1]) {
        const ssize_t n = write(in[1], c.input.data() + fed, c.input.size() - fed);
        if (n > 0) fed += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN) close_input();
        if (fed == c.input.size() && !c.keep_input_open) close_input();
        continue;
      }
      char buffer[65536];
      const ssize_t n = read(p.fd, buffer, sizeof buffer);
      std::string& into = p.fd == out[0] ? e.out : e.err;
      if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
      } else {
        (p.fd == out[0] ? out_open : err_open) = false;
      }
    }
    if (c.ready && !signalled && c.ready(e.out)) {
      signalled = true;
      if (c.signal != 0) kill(child, c.signal);
    }
  }
  close_input();
  if (!c.stdout_reader_gone) close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) e.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

Ending Corefit(std::vector<std::string> arguments) {
  return RunCorefit({.arguments = std::move(arguments)});
}

std::vector<std::string> With(std::vector<std::string> a, std::vector<std::string> more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What a FIFO receives from its first writer, read without blocking: until the writer closes it,
// or, when none has opened it, until two seconds after `ended` is set (the writer is gone then).
std::string ReadFifo(const fs::path& p, const std::atomic<bool>& ended) {
  std::string text;
  const int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return text;
  std::optional<std::chrono::steady_clock::time_point> give_up;
  bool written = false;
  for (;;) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      written = true;
      continue;
    }
    // 0 is the end once a writer has come and gone; before any writer it means none yet.
    if (n == 0 && written) break;
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (ended.load() && !give_up)
      give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    if (give_up && std::chrono::steady_clock::now() > *give_up) break;
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, 1, 20);
  }
  close(fd);
  return text;
}

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

bool IsPage(const std::string& text) {
  return text.starts_with("<!DOCTYPE html>") && text.find("</html>") != std::string::npos;
}

// A temporary folder that others may enter (for the runs as another user).
class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corefit-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    chmod(folder_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  // Copies the program and the example catalogue into the folder for runs as `user`, who may
  // not reach the build folder (a checkout under a folder that only its owner may enter, as a
  // container's /root). Returns why no run as `user` is possible, or "" when the copies are in
  // program_ and examples_; the folder, copies and all, goes at the end of the test.
  std::string CopyForUser(uid_t user) {
    if (geteuid() != 0) return "running the program as another user needs root";
    program_ = folder_ / "corefit";
    examples_ = folder_ / "ferrites.csv";
    std::error_code error;
    fs::copy_file(COREFIT_BINARY, program_, fs::copy_options::overwrite_existing, error);
    if (error) return "cannot copy the program into " + folder_.string() + ": " + error.message();
    fs::copy_file(kExamples, examples_, fs::copy_options::overwrite_existing, error);
    if (error) return "cannot copy the catalogue into " + folder_.string() + ": " + error.message();
    chmod(program_.c_str(), 0755);
    chmod(examples_.c_str(), 0644);
    const pid_t child = fork();
    if (child < 0) return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(2);
      _exit(access(program_.c_str(), X_OK) == 0 && access(examples_.c_str(), R_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 2)
      return "cannot switch to user " + std::to_string(user);
    return "user " + std::to_string(user) + " cannot reach " + folder_.string() +
           " (a parent folder that others may not enter)";
  }
  fs::path program_, examples_;

  // The names in the folder, hidden ones included.
  std::vector<std::string> Names(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path folder_;
};

// A catalogue of `rows` rows that cannot be fitted (quickly: the values do not read).
std::string FailingRows(std::size_t rows, std::size_t first = 0) {
  std::string text;
  for (std::size_t i = first; i < first + rows; ++i) {
    text += "row " + std::to_string(i) + ",x,20,0.45,200,100000,0.2,100000\n";
  }
  return text;
}
const std::string kHeader = "name,knee_b,knee_h,sat_b,sat_h,loss_p,loss_b,loss_f\n";

// ---------------------------------------------------------------------------------------------
// 1. Report paths that are not regular files.

TEST_F(Hostile, ReportThroughDevicesAndFifosNeverReplacesThem) {
  const fs::path null = folder_ / "null", full = folder_ / "full", fifo = folder_ / "fifo",
                 sock = folder_ / "sock", block = folder_ / "block";
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  ASSERT_EQ(mknod(block.c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, sock.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  struct Case {
    fs::path path;
    int status;
    std::string message;  // in stderr; empty: stderr is empty
    mode_t type;          // what the path still is afterwards
  };
  const Case cases[] = {
      {null, 0, "", S_IFCHR},
      {full, 3, "cannot write report '" + full.string() + "': No space left on device", S_IFCHR},
      {sock, 2, "it is a socket", S_IFSOCK},
      {block, 2, "it is a block device", S_IFBLK},
  };
  for (const Case& c : cases) {
    const Ending e = Corefit(With(kFerrite, {"--report", c.path}));
    EXPECT_EQ(e.status, c.status) << c.path << ": " << e.Describe();
    if (c.message.empty()) {
      EXPECT_EQ(e.err, "") << c.path;
    } else {
      EXPECT_NE(e.err.find(c.message), std::string::npos) << c.path << ": " << e.err;
    }
    // A refused path is refused before the search: nothing on stdout.
    if (c.status == 2) {
      EXPECT_EQ(e.out, "") << c.path;
    }
    struct stat st {};
    ASSERT_EQ(lstat(c.path.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_mode & S_IFMT, c.type) << c.path << " was replaced";
  }
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"block", "fifo", "full", "null", "sock"}));

  // A FIFO receives the page, and stays a FIFO. The reader opens it without waiting for a
  // writer, so that a program that replaces the FIFO instead of writing to it leaves the reader
  // with nothing, seen within seconds of the program's end, instead of a reader blocked for good
  // on a FIFO that no path names any more.
  std::string page;
  std::atomic<bool> ended{false};
  std::thread reader([&] { page = ReadFifo(fifo, ended); });
  const Ending e = Corefit(With(kFerrite, {"--report", fifo}));
  ended = true;
  reader.join();
  EXPECT_EQ(e.status, 0) << e.Describe();
  EXPECT_TRUE(IsPage(page)) << "the FIFO received " << page.size() << " bytes";
  struct stat st {};
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  close(listener);
}

TEST_F(Hostile, ReportThroughLinksAndTheProgramsOwnDescriptors) {
  const fs::path target = folder_ / "target.html", link = folder_ / "link.html",
                 null = folder_ / "null", null_link = folder_ / "null-link",
                 out_link = folder_ / "stdout";
  Write(target, "old");
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  fs::create_symlink(target, link);
  fs::create_symlink(null, null_link);
  fs::create_symlink("/proc/self/fd/1", out_link);

  // A link to a file is replaced by the report; the file it pointed to is left alone.
  Ending e = Corefit(With(kFerrite, {"--report", link}));
  EXPECT_EQ(e.status, 0) << e.Describe();
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(IsPage(Read(link)));
  EXPECT_EQ(Read(target), "old");

  // A link to a device is written through and stays a link.
  e = Corefit(With(kFerrite, {"--report", null_link}));
  EXPECT_EQ(e.status, 0) << e.Describe();
  EXPECT_TRUE(fs::is_symlink(null_link));

  // The program's own standard output, named directly or through a link: the text output, then
  // the page, in that order on the one pipe.
  for (const std::string& path :
       {std::string("/proc/self/fd/1"), std::string("/dev/fd/1"), out_link.string()}) {
    e = Corefit(With(kFerrite, {"--report", path}));
    EXPECT_EQ(e.status, 0) << path << ": " << e.Describe();
    const std::size_t page = e.out.find("<!DOCTYPE html>");
    ASSERT_NE(page, std::string::npos) << path;
    EXPECT_TRUE(e.out.starts_with("Material: ")) << path;
    EXPECT_TRUE(IsPage(e.out.substr(page))) << path;
  }
  EXPECT_TRUE(fs::is_symlink(out_link));
}

// Report paths that would destroy the run's own input or output, names at and beyond the file
// system's limit, and links that the kernel's protected-links rule would not follow (the rule
// may be off on this host, so the program must apply it): each path that cannot be right is
// refused with status 2 before the search (nothing on standard output, nothing read from a FIFO,
// nothing replaced), and the names the file system takes are written, with nothing left beside.
TEST_F(Hostile, ReportPathsThatCannotBeRightAreRefusedBeforeTheSearch) {
  const fs::path catalogue = folder_ / "c.csv", catalogue_link = folder_ / "link.csv",
                 out = folder_ / "out.txt", err = folder_ / "err.txt";
  const std::string rows = kHeader + "ferrite,0.3,20,0.45,200,100000,0.2,100000\n";
  fs::create_symlink(catalogue, catalogue_link);
  // A folder anyone may write to, with the sticky bit, owned by root, and one owned by nobody.
  const fs::path sticky = folder_ / "sticky", theirs = folder_ / "theirs";
  for (const fs::path& f : {sticky, theirs}) {
    fs::create_directory(f);
    ASSERT_EQ(chmod(f.c_str(), 01777), 0);
  }
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  const fs::path fifo = folder_ / "fifo", null = folder_ / "null";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  // A link at `at` to `target`, owned by `owner`.
  const auto link = [](const fs::path& target, const fs::path& at, uid_t owner) {
    fs::create_symlink(target, at);
    EXPECT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
    return at;
  };
  const fs::path nobody_fifo = link(fifo, sticky / "fifo", kNobody),
                 nobody_null = link(null, sticky / "null", kNobody),
                 nobody_folder = link(folder_, sticky / "folder", kNobody),
                 root_null = link(null, sticky / "root-null", 0),
                 owner_null = link(null, theirs / "null", kNobody);
  const std::string longest(255, 'r'), too_long(256, 'r');
  const std::string longest_html = std::string(250, 'r') + ".html";
  const std::string cyrillic = [] {  // 127 two-byte characters: 254 bytes
    std::string name;
    for (int i = 0; i < 127; ++i) name += "\u0416";
    return name;
  }();
  const std::vector<std::string> fit = With(kFerrite, {"--report"});
  struct Case {
    const char* what;
    Conditions conditions;
    int status;
    const char* message;  // in stderr
  };
  const std::vector<Case> cases = {
      {"the catalogue",
       {.arguments = {"batch", catalogue, "--report", catalogue}},
       2,
       "it is the catalogue"},
      {"the catalogue through a link",
       {.arguments = {"batch", catalogue_link, "--report", catalogue}},
       2,
       "it is the catalogue"},
      {"the link to the catalogue",
       {.arguments = {"batch", catalogue, "--report", catalogue_link}},
       2,
       "it is the catalogue"},
      {"standard input's file",
       {.arguments = {"batch", "-", "--report", catalogue}, .stdin_file = catalogue},
       2,
       "it is standard input, the catalogue, which this run reads"},
      {"standard output's file",
       {.arguments = With(fit, {out}), .stdout_file = out},
       2,
       "it is the file standard output goes to"},
      {"standard error's file",
       {.arguments = With(fit, {out}), .stderr_file = out},
       2,
       "it is the file standard error goes to"},
      {"the catalogue as the netlist",
       {.arguments = {"batch", catalogue, "--netlist", catalogue}},
       2,
       "it is the catalogue"},
      {"standard output's file as the netlist",
       {.arguments = With(With(kFerrite, {"--netlist"}), {out}), .stdout_file = out},
       2,
       "it is the file standard output goes to"},
      {"a name of 256 bytes", {.arguments = With(fit, {folder_ / too_long})}, 2, "too long"},
      {"a link of another user to a FIFO in a sticky folder",
       {.arguments = With(fit, {nobody_fifo}), .time_limit = std::chrono::seconds(20)},
       2,
       "protected-links rule"},
      {"a link of another user to a device in a sticky folder",
       {.arguments = With(fit, {nobody_null})},
       2,
       "protected-links rule"},
      {"a path through a folder link of another user in a sticky folder",
       {.arguments = With(fit, {nobody_folder / "r.html"})},
       2,
       "protected-links rule"},
      {"a name of 255 bytes", {.arguments = With(fit, {folder_ / longest})}, 0, ""},
      {"a name of 255 bytes ending .html",
       {.arguments = With(fit, {folder_ / longest_html})},
       0,
       ""},
      {"a name of 254 bytes in Cyrillic", {.arguments = With(fit, {folder_ / cyrillic})}, 0, ""},
      {"a root link to a device in a sticky folder", {.arguments = With(fit, {root_null})}, 0, ""},
      {"a link of the sticky folder's owner", {.arguments = With(fit, {owner_null})}, 0, ""},
  };
  for (const Case& c : cases) {
    Write(catalogue, rows);
    Write(out, "old\n");
    const Ending e = RunCorefit(c.conditions);
    EXPECT_EQ(e.status, c.status) << c.what << ": " << e.Describe();
    // Standard error's file holds what was there and the message after it.
    const std::string err_text = c.conditions.stderr_file ? Read(out) : e.err;
    if (c.conditions.stderr_file) {
      EXPECT_TRUE(err_text.starts_with("old\ncorefit: ")) << c.what << ": " << err_text;
    }
    if (c.status == 2) {
      EXPECT_EQ(e.out, "") << c.what << ": the search ran";
      EXPECT_NE(err_text.find(c.message), std::string::npos) << c.what << ": " << err_text;
      EXPECT_EQ(Count(err_text, "corefit: "), 1u) << c.what << ": one message";
    } else {
      EXPECT_EQ(e.err, "") << c.what;
    }
    EXPECT_EQ(Read(catalogue), rows) << c.what;
    if (!c.conditions.stderr_file) {
      EXPECT_EQ(Read(out), "old\n") << c.what;
    }
    EXPECT_TRUE(fs::is_symlink(catalogue_link)) << c.what;
    struct stat st {};
    EXPECT_TRUE(lstat(fifo.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) << c.what;
  }
  // The names that fit were written whole, and nothing else is left in the folder.
  for (const std::string& name : {longest, longest_html, cyrillic}) {
    EXPECT_TRUE(IsPage(Read(folder_ / name))) << name.size() << " bytes";
  }
  EXPECT_EQ(Names(folder_),
            (std::vector<std::string>{"c.csv", "fifo", "link.csv", "null", "out.txt", longest_html,
                                      longest, "sticky", "theirs", cyrillic}));
  EXPECT_EQ(Names(sticky), (std::vector<std::string>{"fifo", "folder", "null", "root-null"}));
}

// Without /proc (a container that mounts none) the unnamed temporary file could not be named at
// the end: the report is made as a hidden named file instead, which a signal that ends the run,
// SIGQUIT included, removes; /dev/stdout still means standard output.
TEST_F(Hostile, WithoutProcTheReportIsStillWrittenAndASignalLeavesNothing) {
  if (kShadowMemory) GTEST_SKIP() << "the sanitizer's runtime reads /proc as the program starts";
  const fs::path report = folder_ / "r.html";
  const Ending probe = RunCorefit({.arguments = {"--version"}, .no_proc = true});
  if (probe.status == 124) GTEST_SKIP() << "no mount namespace can be made here";
  ASSERT_EQ(probe.status, 0) << probe.Describe();

  Ending e = RunCorefit({.arguments = With(kFerrite, {"--report", report}), .no_proc = true});
  EXPECT_EQ(e.status, 0) << e.Describe();
  EXPECT_TRUE(IsPage(Read(report)));
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"r.html"});

  e = RunCorefit({.arguments = With(kFerrite, {"--report", "/dev/stdout"}), .no_proc = true});
  EXPECT_EQ(e.status, 0) << e.Describe();
  EXPECT_TRUE(e.out.starts_with("Material: ")) << e.out.substr(0, 200);
  EXPECT_NE(e.out.find("<!DOCTYPE html>"), std::string::npos);

  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    fs::remove(report);
    bool hidden = false;  // the hidden file was there while the batch ran
    e = RunCorefit({.arguments = {"batch", "-", "--report", report},
                    .input = kHeader + FailingRows(2),
                    .keep_input_open = true,
                    .no_proc = true,
                    .ready =
                        [&](const std::string& out) {
                          if (out.find("row 1") == std::string::npos) return false;
                          const std::vector<std::string> names = Names(folder_);
                          hidden = names.size() == 1 && names[0].starts_with(".r.html.");
                          return true;
                        },
                    .signal = signal,
                    .time_limit = std::chrono::seconds(60)});
    EXPECT_EQ(e.status, 128 + signal) << signal << ": " << e.Describe();
    EXPECT_TRUE(hidden) << signal << ": no named temporary file while the batch ran";
    EXPECT_TRUE(Names(folder_).empty()) << signal << ": something was left behind";
  }
}

// ---------------------------------------------------------------------------------------------
// 2. Closed standard descriptors.

TEST_F(Hostile, ClosedStandardDescriptorsNeverLetAFileTakeTheirPlace) {
  const fs::path report = folder_ / "r.html";
  const fs::path catalogue = folder_ / "c.csv";
  Write(catalogue, kHeader + "ferrite,0.3,20,0.45,200,100000,0.2,100000\n");
  struct Case {
    const char* what;
    Conditions conditions;
    int status;
    const char* err;  // the start of stderr; nullptr: not looked at (stderr is closed)
    bool report;      // a page is written
  };
  const std::string bad = "cannot write the output: Bad file descriptor";
  const Case cases[] = {
      {"stdout closed, fit with report",
       {.arguments = With(kFerrite, {"--report", report}), .close_stdout = true},
       3,
       "corefit: cannot write the output: Bad file descriptor",
       true},
      {"stdout closed, batch with report, json",
       {.arguments = {"batch", catalogue, "--format", "json", "--report", report},
        .close_stdout = true},
       3,
       "corefit: cannot write the output: Bad file descriptor",
       true},
      {"stdout closed, no report",
       {.arguments = kFerrite, .close_stdout = true},
       3,
       "corefit: cannot write the output",
       false},
      {"stderr closed, fit with report",
       {.arguments = With(kFerrite, {"--report", report}), .close_stderr = true},
       0,
       nullptr,
       true},
      {"stderr closed, bad value",
       {.arguments = {"fit", "--knee", "x,20", "--sat", "0.45,200", "--loss", "1,1,1", "--report",
                      report},
        .close_stderr = true},
       2,
       nullptr,
       false},
      {"stdin closed, batch -",
       {.arguments = {"batch", "-", "--report", report}, .close_stdin = true},
       2,
       "corefit: cannot read standard input: Bad file descriptor",
       false},
      {"all closed, batch with report",
       {.arguments = {"batch", catalogue, "--report", report},
        .close_stdin = true,
        .close_stdout = true,
        .close_stderr = true},
       3,
       nullptr,
       true},
  };
  for (const Case& c : cases) {
    fs::remove(report);
    const Ending e = RunCorefit(c.conditions);
    EXPECT_EQ(e.status, c.status) << c.what << ": " << e.Describe();
    if (c.err != nullptr) {
      EXPECT_TRUE(e.err.starts_with(c.err)) << c.what << ": " << e.err;
    }
    EXPECT_EQ(fs::exists(report), c.report) << c.what;
    if (c.report) {
      EXPECT_TRUE(IsPage(Read(report))) << c.what << ": " << Read(report).substr(0, 200);
    }
    EXPECT_EQ(Names(folder_), c.report ? (std::vector<std::string>{"c.csv", "r.html"})
                                       : std::vector<std::string>{"c.csv"})
        << c.what;
  }
  (void)bad;
}

// ---------------------------------------------------------------------------------------------
// 3. Limits.

TEST_F(Hostile, EndlessAndBinaryCataloguesEndQuicklyWithAMessage) {
  const fs::path zero = folder_ / "zero", urandom = folder_ / "urandom";
  ASSERT_EQ(mknod(zero.c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
  ASSERT_EQ(mknod(urandom.c_str(), S_IFCHR | 0666, makedev(1, 9)), 0);
  const fs::path long_header = folder_ / "long.csv";
  Write(long_header, std::string(3 << 20, 'a'));
  const fs::path utf16 = folder_ / "utf16.csv";
  std::string wide = "\xFF\xFE";
  for (const char ch : kHeader) wide += std::string{ch, '\0'};
  Write(utf16, wide);
  struct Case {
    fs::path file;
    const char* message;
  };
  const Case cases[] = {
      {zero, "line 1: a NUL byte"},
      {urandom, ""},  // random bytes fail somewhere in the first record, for one reason or another
      {long_header, "line 1: the line is longer than 1048576 bytes"},
      {utf16, "the file is UTF-16 (little-endian) text"},
  };
  for (const Case& c : cases) {
    for (const std::string& format :
         {std::string("text"), std::string("json"), std::string("csv")}) {
      Conditions conditions{.arguments = {"batch", c.file, "--format", format},
                            .time_limit = std::chrono::seconds(60)};
      // As the report found it: an address-space limit of 3,000,000 KiB.
      if (!kShadowMemory) conditions.limits = {{RLIMIT_AS, rlim_t{3000000} * 1024}};
      const Ending e = RunCorefit(conditions);
      EXPECT_EQ(e.status, 2) << c.file << ": " << e.Describe();
      EXPECT_NE(e.err.find(c.message), std::string::npos) << c.file << ": " << e.err;
      EXPECT_EQ(Count(e.err, "\n"), 2u) << "one message and the hint: " << e.err;
      EXPECT_EQ(e.out, "") << c.file;
    }
  }
}

TEST_F(Hostile, ALongRowFailsAloneWithItsReason) {
  const fs::path catalogue = folder_ / "c.csv";
  Write(catalogue, kHeader + "\"" + std::string(2 << 20, 'n') +
                       "\",0.3,20,0.45,200,100000,0.2,100000\n"
                       "ferrite,0.3,20,0.45,200,100000,0.2,100000\n");
  const Ending e = Corefit({"batch", catalogue, "--format", "json"});
  EXPECT_EQ(e.status, 1) << e.Describe();
  const Json records = Json::parse(e.out);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["row"], 2);
  EXPECT_NE(records[0]["error"].get<std::string>().find("longer than 1048576 bytes"),
            std::string::npos);
  EXPECT_EQ(records[1]["name"], "ferrite");
  EXPECT_EQ(records[1]["fitted"], true);
}

// Rows of the bound's length and a byte either side, with each line end, from a file and from
// standard input: the long row is a material or fails alone, and the sentinel row after it is
// there with its own row number.
TEST_F(Hostile, ARowAtTheBoundNeverSwallowsTheNextOne) {
  constexpr std::size_t kBound = text::CsvReader::kMaxRecordBytes;
  const std::string values = ",0.3,20,0.45,200,100000,0.2,100000";
  const fs::path catalogue = folder_ / "c.csv";
  const std::string header = kHeader.substr(0, kHeader.size() - 1);  // without its line end
  const std::pair<const char*, std::string> ends[] = {
      {"LF", "\n"}, {"CR LF", "\r\n"}, {"CR", "\r"}};
  for (const auto& [name, end] : ends) {
    for (const std::size_t length : {kBound - 1, kBound, kBound + 1}) {
      const std::string text = header + end + std::string(length - values.size(), 'n') + values +
                               end + "sentinel" + values + end;
      Write(catalogue, text);
      for (const bool from_stdin : {false, true}) {
        const std::string what = std::string(name) + ", " + std::to_string(length) + " bytes" +
                                 (from_stdin ? ", standard input" : ", file");
        const Ending e = RunCorefit(
            {.arguments = {"batch", from_stdin ? "-" : catalogue.string(), "--format", "json"},
             .input = from_stdin ? text : ""});
        EXPECT_EQ(e.status, length <= kBound ? 0 : 1) << what << ": " << e.Describe();
        const Json records = Json::parse(e.out, nullptr, false);
        ASSERT_TRUE(records.is_array()) << what << ": " << e.out.substr(0, 200);
        ASSERT_EQ(records.size(), 2u) << what;
        EXPECT_EQ(records[0]["row"], 2) << what;
        EXPECT_EQ(records[0].contains("error"), length > kBound) << what;
        EXPECT_EQ(records[1]["row"], 3) << what;
        EXPECT_EQ(records[1]["name"], "sentinel") << what;
        EXPECT_EQ(records[1]["fitted"], true) << what;
      }
    }
  }
}

TEST_F(Hostile, FewerThreadsThanAskedForStillFit) {
  // As another user, since the process limit does not bind root.
  if (const std::string why = CopyForUser(kNobody); !why.empty()) GTEST_SKIP() << why;
  for (const rlim_t processes : {rlim_t{1}, rlim_t{2}, rlim_t{3}, rlim_t{5}}) {
    const Ending e = RunCorefit({.arguments = kFerrite,
                                 .limits = {{RLIMIT_NPROC, processes}},
                                 .user = kNobody,
                                 .program = program_});
    EXPECT_EQ(e.status, 0) << processes << ": " << e.Describe();
    EXPECT_NE(e.out.find(std::string("\n          ") + std::string(testing::kFerriteResult) + "\n"),
              std::string::npos)
        << processes << ": " << e.out;
  }
}

// A batch needs a few MiB, so any limit of the address space that lets the program start lets
// it finish on the default threads. The limits swept are those at which every thread's stack, at
// the usual 8 MiB stack limit, would take nearly all the address space left, where a thread's
// stack or malloc arena used to leave the rows too little memory ("out of memory" after a random
// number of rows).
TEST_F(Hostile, ABatchUnderAnAddressSpaceLimitFinishesOnTheDefaultThreads) {
  if (kShadowMemory) GTEST_SKIP() << "the sanitizer needs the address space it reserves";
  const fs::path catalogue = folder_ / "c.csv";
  std::string text = kHeader;
  constexpr int kRows = 600;
  for (int i = 0; i < kRows; ++i) {
    text += 'm' + std::to_string(i);
    text += ",0.3,20,0.45,200,100000,0.2,100000\n";
  }
  Write(catalogue, text);
  constexpr rlim_t kMiB = rlim_t{1} << 20, kStack = 8 * kMiB;
  const rlim_t threads = std::max(1u, std::thread::hardware_concurrency());
  int started = 0;
  for (rlim_t limit = threads * kStack; limit <= threads * kStack + 40 * kMiB; limit += 2 * kMiB) {
    const std::vector<std::pair<int, rlim_t>> limits = {{RLIMIT_AS, limit}, {RLIMIT_STACK, kStack}};
    if (RunCorefit({.arguments = {"--version"}, .limits = limits}).status != 0) continue;
    ++started;
    const Ending e = RunCorefit({.arguments = {"batch", catalogue}, .limits = limits});
    const std::string what = std::to_string(limit / kMiB) + " MiB";
    EXPECT_EQ(e.status, 0) << what << ": " << e.Describe();
    EXPECT_EQ(e.err, "") << what;
    EXPECT_NE(e.out.find(std::to_string(kRows) + " materials"), std::string::npos)
        << what << ": " << e.out.substr(e.out.size() > 400 ? e.out.size() - 400 : 0);
  }
  EXPECT_GT(started, 10) << "the program does not start under most of the limits";
}

TEST_F(Hostile, TooLittleMemoryEndsInAMessage) {
  if (kShadowMemory) GTEST_SKIP() << "the sanitizer needs the address space it reserves";
  // Names of a megabyte each, so that the memory a row takes is the memory that runs out.
  const fs::path catalogue = folder_ / "c.csv", report = folder_ / "r.html";
  std::string text = kHeader;
  for (int i = 0; i < 3; ++i) {
    text.append(1, '"').append(1000000, 'n').append(std::to_string(i));
    text += "\",0.3,20,0.45,200,100000,0.2,100000\n";
  }
  Write(catalogue, text);
  bool ran_out = false, went_through = false;
  for (const rlim_t megabytes : {6, 8, 16, 32, 64, 128, 512, 2048}) {
    // Below what the loader needs to map the program (an unoptimised build is larger), nothing
    // of corefit runs at all: such a limit says nothing about it.
    const Ending start =
        RunCorefit({.arguments = {"--version"}, .limits = {{RLIMIT_AS, megabytes << 20}}});
    if (start.status != 0) continue;
    fs::remove(report);
    const Ending e =
        RunCorefit({.arguments = {"batch", catalogue, "--format", "json", "--report", report},
                    .limits = {{RLIMIT_AS, megabytes << 20}}});
    EXPECT_EQ(e.signal, 0) << megabytes << " MiB: " << e.Describe();
    if (e.status == 0) {
      went_through = true;
      EXPECT_EQ(Json::parse(e.out).size(), 3u) << megabytes;
      EXPECT_TRUE(IsPage(Read(report))) << megabytes;
    } else {
      ran_out = true;
      EXPECT_EQ(e.status, 1) << megabytes << " MiB: " << e.Describe();
      EXPECT_EQ(e.err, "corefit: out of memory\n") << megabytes;
      EXPECT_FALSE(fs::exists(report)) << megabytes;
    }
  }
  EXPECT_TRUE(ran_out && went_through) << "the limits do not cover both outcomes";
}

// ---------------------------------------------------------------------------------------------
// 4. Streaming batches.

TEST_F(Hostile, RecordsComeOutWhileTheCatalogueIsStillBeingRead) {
  // The input stays open: the first two records must appear before it ends.
  const struct {
    const char* format;
    const char* second;  // what shows that the second record is out
  } cases[] = {{"text", "Material: row 1 (row 3)"}, {"json", "\"row 1\""}, {"csv", ",row 1,"}};
  for (const auto& c : cases) {
    bool seen = false;
    const Ending e = RunCorefit({.arguments = {"batch", "-", "--format", c.format},
                                 .input = kHeader + FailingRows(2),
                                 .keep_input_open = true,
                                 .ready =
                                     [&](const std::string& out) {
                                       seen = out.find(c.second) != std::string::npos;
                                       return seen;
                                     },
                                 .signal = SIGTERM,
                                 .time_limit = std::chrono::seconds(60)});
    EXPECT_TRUE(seen) << c.format << ": " << e.Describe() << "\n" << e.out;
    EXPECT_EQ(e.status, 128 + SIGTERM) << c.format << ": " << e.Describe();
  }
}

TEST_F(Hostile, ASignalEndsTheBatchWithTheFinishedRecordsAndNoReport) {
  // How a record names its material in each format, and how the last whole record ends.
  const struct {
    const char* format;
    const char* before;
    const char* after;
    const char* end;
  } formats[] = {{"text", "Material: ", " (row", "\n"},
                 {"json", "\"name\": \"", "\"", "}"},
                 {"csv", ",", ",", "\n"}};
  for (const int signal : {SIGINT, SIGTERM, SIGQUIT}) {
    for (const auto& f : formats) {
      const auto named = [&f](int i) {
        return f.before + std::string("row ") + std::to_string(i) + f.after;
      };
      const fs::path report = folder_ / "r.html";
      const Ending e = RunCorefit(
          {.arguments = {"batch", "-", "--format", f.format, "--report", report},
           .input = kHeader + FailingRows(3),
           .keep_input_open = true,
           .ready = [&](const std::string& out) { return out.find(named(2)) != std::string::npos; },
           .signal = signal,
           .time_limit = std::chrono::seconds(60)});
      EXPECT_EQ(e.status, 128 + signal) << f.format << ": " << e.Describe();
      for (int i = 0; i < 3; ++i) EXPECT_EQ(Count(e.out, named(i)), 1u) << f.format << e.out;
      EXPECT_TRUE(e.out.ends_with(f.end)) << "a record cut short: " << e.out;
      EXPECT_TRUE(Names(folder_).empty()) << f.format << ": something was left behind";
    }
  }
}

TEST_F(Hostile, AManyRowReportHasEverySummaryRowAndTheFirstThousandSections) {
  const fs::path catalogue = folder_ / "c.csv", report = folder_ / "r.html";
  Write(catalogue, kHeader + FailingRows(1001));
  const Ending e = Corefit({"batch", catalogue, "--format", "csv", "--report", report});
  EXPECT_EQ(e.status, 1) << e.Describe();
  EXPECT_EQ(Count(e.out, "\n"), 1002u);
  const std::string page = Read(report);
  ASSERT_TRUE(IsPage(page));
  EXPECT_EQ(Count(page, "<section class=\"material\""), 1000u);
  EXPECT_NE(page.find("row 1000"), std::string::npos) << "the last row in the summary";
  EXPECT_NE(page.find("the first 1,000"), std::string::npos) << "the page says so";
}

// ---------------------------------------------------------------------------------------------
// 5. A reader that goes away.

TEST_F(Hostile, AClosedPipeStopsTheOutputButTheReportIsWritten) {
  const fs::path report = folder_ / "r.html";
  const Ending e = RunCorefit(
      {.arguments = {"batch", kExamples, "--report", report}, .stdout_reader_gone = true});
  // Quietly, as grep and rg end there, with 128 + SIGPIPE.
  EXPECT_EQ(e.status, 141) << e.Describe();
  EXPECT_EQ(e.err, "");
  const std::string page = Read(report);
  ASSERT_TRUE(IsPage(page));
  EXPECT_EQ(Count(page, "<section class=\"material\""), 10u);

  // Without a report nothing is left to do: the batch ends at once.
  const Ending alone = RunCorefit({.arguments = {"batch", kExamples}, .stdout_reader_gone = true});
  EXPECT_EQ(alone.status, 141) << alone.Describe();
  EXPECT_EQ(alone.err, "");
}

// ---------------------------------------------------------------------------------------------
// 6. Control characters from a catalogue or the command line.

bool HasControlBytes(const std::string& text, bool line_ends_allowed) {
  std::string_view rest = text;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\n' && line_ends_allowed) continue;
    if (b < 0x20 || b == 0x7F) return true;
    // C1 controls as UTF-8: C2 80 .. C2 9F.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
      return true;
    }
  }
  (void)rest;
  return false;
}

TEST_F(Hostile, ControlCharactersAreShownAsEscapes) {
  const fs::path catalogue = folder_ / "c.csv";
  const std::vector<std::string> names = {
      "\x1b[2J\x1b[31mred", "two\nlines", "csi \u009b31m", "bell\a", "cr\rforged", "bad \xff byte"};
  std::string text = kHeader;
  for (const std::string& n : names) {
    text += "\"" + n + "\",0.3,20,0.45,200,100000,0.2,100000\n";
  }
  text += "\"unit\x1b[0m\",0.3 T\x1b[31m,20,0.45,200,100000,0.2,100000\n";
  Write(catalogue, text);

  const Ending plain = Corefit({"batch", catalogue});
  EXPECT_EQ(plain.status, 1) << plain.Describe();
  EXPECT_FALSE(HasControlBytes(plain.out, true)) << plain.out;
  EXPECT_EQ(Count(plain.out, "\nMaterial: ") + 1, names.size() + 1) << "a forged line";
  EXPECT_NE(plain.out.find("Material: \\x1b[2J\\x1b[31mred (row 2)"), std::string::npos);
  EXPECT_NE(plain.out.find("Material: two\\x0alines (row 3)"), std::string::npos);
  EXPECT_NE(plain.out.find("csi \\u009b31m"), std::string::npos);
  EXPECT_NE(plain.out.find("bad \\xff byte"), std::string::npos);
  EXPECT_NE(plain.out.find("\"0.3 T\\x1b[31m\""), std::string::npos) << plain.out;

  // JSON escapes as JSON does, and the names come back as they were (bad UTF-8 replaced).
  // (JSON leaves C1 characters as they are, and so does this output.)
  const Ending json = Corefit({"batch", catalogue, "--format", "json"});
  EXPECT_EQ(json.out.find_first_of(std::string("\x1b\a\r\0", 4)), std::string::npos);
  const Json records = Json::parse(json.out);
  EXPECT_EQ(records[0]["name"], names[0]);
  EXPECT_EQ(records[1]["name"], names[1]);
  EXPECT_NE(json.out.find("\\u001b[2J"), std::string::npos);

  // Messages: a value, a unit and a file name from the command line.
  const struct {
    std::vector<std::string> arguments;
    const char* shown;
  } messages[] = {
      {{"fit", "--knee", "0.3\x1b]0;title\a,20", "--sat", "0.45,200", "--loss", "1,1,1"},
       "0.3\\x1b]0;title\\x07"},
      {{"fit", "--knee", "0.3,20", "--sat", "0.45,200", "--loss", "1,1,1", "--name", "n",
        "--format", "\x1b[2Jx"},
       "\\x1b[2Jx"},
      {{"batch", (folder_ / "no\x1b[2Jsuch.csv").string()}, "no\\x1b[2Jsuch.csv"},
      {{"batch", catalogue, "--report", (folder_ / "no" / "r\u009b.html").string()},
       "r\\u009b.html"},
      {{"fit\x1b[2J"}, "fit\\x1b[2J"},
  };
  for (const auto& m : messages) {
    const Ending e = Corefit(m.arguments);
    EXPECT_EQ(e.status, 2) << m.shown << ": " << e.Describe();
    EXPECT_FALSE(HasControlBytes(e.err, true)) << e.err;
    EXPECT_NE(e.err.find(m.shown), std::string::npos) << e.err;
  }
}

// A name, a bad value and a report path that would make what follows them read backwards reach
// none of the outputs people read raw: the text, the CSV and the report (its title, sections,
// summary and the provenance line with the paths) show each as "\u202e", as the text does.
TEST_F(Hostile, BidirectionalControlsReachNoOutputRaw) {
  const fs::path folder = folder_ / "lmth.\u202e";
  fs::create_directory(folder);
  const fs::path catalogue = folder / "c\u2067.csv", report = folder / "r\u202e.html";
  Write(catalogue, kHeader +
                       "\"N87 \u202e78N\",0.3,20,0.45,200,100000,0.2,100000\n"
                       "\"\u2066iso\u2069 \u200f\u061c\",0.3,20,0.45,200,100000,0.2,100000\n"
                       "bad,0.3\u202eT,20,0.45,200,100000,0.2,100000\n");
  // The UTF-8 forms of every character of the table in text/utf8.cpp, as raw bytes.
  const std::vector<std::string> raw = {"\u061c", "\u200e", "\u200f", "\u2028", "\u2029",
                                        "\u202a", "\u202b", "\u202c", "\u202d", "\u202e",
                                        "\u2066", "\u2067", "\u2068", "\u2069"};
  const auto clean = [&](const std::string& text) {
    for (const std::string& r : raw) {
      if (text.find(r) != std::string::npos) return false;
    }
    return true;
  };
  for (const std::string format : {"text", "csv"}) {
    fs::remove(report);
    const Ending e = Corefit({"batch", catalogue, "--format", format, "--report", report});
    EXPECT_EQ(e.status, 1) << format << ": " << e.Describe();
    EXPECT_TRUE(clean(e.out)) << format << ": " << e.out;
    EXPECT_NE(e.out.find("N87 \\u202e78N"), std::string::npos) << format << ": " << e.out;
    EXPECT_NE(e.out.find("\\u2066iso\\u2069 \\u200f\\u061c"), std::string::npos) << format;
    EXPECT_NE(e.out.find("0.3\\u202eT"), std::string::npos) << format << ": " << e.out;
    const std::string page = Read(report);
    ASSERT_TRUE(IsPage(page)) << format;
    EXPECT_TRUE(clean(page)) << format;
    EXPECT_NE(page.find("N87 \\u202e78N"), std::string::npos) << format;
    EXPECT_NE(page.find("r\\u202e.html"), std::string::npos) << "the provenance line";
  }
}

// ---------------------------------------------------------------------------------------------
// 7. Formulas in CSV output.

TEST_F(Hostile, CsvNamesThatAFormulaCouldStartWithGetAnApostrophe) {
  const fs::path catalogue = folder_ / "c.csv";
  const std::vector<std::pair<std::string, std::string>> names = {
      {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
      {"+1+1", "'+1+1"},
      {"-1+1", "'-1+1"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\rx", "'\rx"},
      {"N87 = best", "N87 = best"},
  };
  std::string text = kHeader;
  for (const auto& [name, field] : names) {
    std::string quoted;
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    text += "\"" + quoted + "\",0.3,20,0.45,200,100000,0.2,100000\n";
  }
  text += "\"=bad\",x,20,0.45,200,100000,0.2,100000\n";
  Write(catalogue, text);
  const Ending e = Corefit({"batch", catalogue, "--format", "csv"});
  EXPECT_EQ(e.status, 1) << e.Describe() << e.out;
  const text::CsvReading csv = text::ReadCsv(e.out);
  ASSERT_TRUE(csv.table) << csv.error.message;
  const auto& records = csv.table->records;
  ASSERT_EQ(records.size(), names.size() + 2);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(records[i + 1].fields[1], names[i].second);
    // Numbers are numbers: a negative deviation keeps its sign and no apostrophe.
    for (std::size_t f = 4; f < records[i + 1].fields.size(); ++f) {
      EXPECT_FALSE(records[i + 1].fields[f].starts_with("'")) << records[i + 1].fields[f];
    }
  }
  EXPECT_EQ(records.back().fields[1], "'=bad");

  // A catalogue's blanks around a name are dropped; the command line keeps a leading tab.
  const Ending tab = Corefit(With(kFerrite, {"--name", "\tcmd", "--format", "csv"}));
  const text::CsvReading fit = text::ReadCsv(tab.out);
  ASSERT_TRUE(fit.table) << tab.out;
  EXPECT_EQ(fit.table->records.at(1).fields.at(1), "'\tcmd");
}

// ---------------------------------------------------------------------------------------------
// 8. Decimal-comma catalogues.

TEST_F(Hostile, DecimalCommaCataloguesNeverReadAPointAsADecimalPoint) {
  const fs::path catalogue = folder_ / "c.csv";
  Write(catalogue,
        "name;knee_b;knee_h;sat_b;sat_h;loss_p;loss_b;loss_f\n"
        "grouped;0,3;20;0,45;200;100.000;0,2;100.000\n"
        "unit;0,3;20;0,45;200;100 kW/m3;200 mT;0,100.000 MHz\n"
        "kilo;0,3;20;0,45;200;100.000;0,2;1.000 kHz\n"
        "point;0.3;20;0,45;200;100000;0,2;100000\n"
        "short group;0,3;20;0,45;200;100.00;0,2;100000\n");
  const Ending e = Corefit({"batch", catalogue, "--format", "json"});
  const Json r = Json::parse(e.out);
  ASSERT_EQ(r.size(), 5u) << e.out;
  EXPECT_EQ(r[0]["input"]["loss_p"], 100000);
  EXPECT_EQ(r[0]["input"]["loss_f"], 100000);
  EXPECT_FALSE(r[1]["fitted"].is_null());
  EXPECT_NE(r[1]["error"].get<std::string>().find("0,100.000 MHz"), std::string::npos)
      << "a point after the comma is no grouping";
  EXPECT_EQ(r[2]["input"]["loss_f"], 1000000);
  EXPECT_NE(r[3]["error"].get<std::string>().find("knee_b: \"0.3\" has a point"), std::string::npos)
      << r[3];
  EXPECT_NE(r[4]["error"].get<std::string>().find("\"100.00\" has a point"), std::string::npos);

  // In a comma file a comma inside a number is never grouping.
  Write(catalogue, kHeader + "x,0.3,20,0.45,200,\"100,000\",0.2,100000\n");
  const Ending comma = Corefit({"batch", catalogue, "--format", "json"});
  EXPECT_NE(Json::parse(comma.out)[0]["error"].get<std::string>().find("has a comma"),
            std::string::npos)
      << comma.out;
}

// ---------------------------------------------------------------------------------------------
// 9. Report paths that cannot be written are found before the search.

TEST_F(Hostile, UnwritableReportPathsAreFoundBeforeTheSearch) {
  if (const std::string why = CopyForUser(kNobody); !why.empty()) GTEST_SKIP() << why;
  const fs::path sticky = folder_ / "sticky";
  fs::create_directory(sticky);
  chmod(sticky.c_str(), 01777);
  const fs::path others = sticky / "others.html";  // root's, writable by all
  Write(others, "root's");
  chmod(others.c_str(), 0666);
  const fs::path mine = folder_ / "mine";
  fs::create_directory(mine);
  ASSERT_EQ(chown(mine.c_str(), kNobody, kNobody), 0);
  const fs::path read_only = mine / "read-only.html";
  Write(read_only, "kept");
  ASSERT_EQ(chown(read_only.c_str(), kNobody, kNobody), 0);
  chmod(read_only.c_str(), 0444);

  const struct {
    fs::path path;
    const char* reason;
    std::string kept;
  } refused[] = {
      {others, "belongs to another user", "root's"},
      {read_only, "the file is read-only (Permission denied)", "kept"},
  };
  for (const auto& c : refused) {
    const Ending e = RunCorefit({.arguments = {"batch", examples_, "--report", c.path},
                                 .user = kNobody,
                                 .program = program_});
    EXPECT_EQ(e.status, 2) << c.path << ": " << e.Describe();
    EXPECT_EQ(e.out, "") << "the search ran for " << c.path;
    EXPECT_NE(e.err.find(c.reason), std::string::npos) << e.err;
    EXPECT_EQ(Read(c.path), c.kept);
  }
  // A file of one's own in the sticky folder is replaced.
  const fs::path own = sticky / "own.html";
  Write(own, "");
  ASSERT_EQ(chown(own.c_str(), kNobody, kNobody), 0);
  const Ending e = RunCorefit(
      {.arguments = With(kFerrite, {"--report", own}), .user = kNobody, .program = program_});
  EXPECT_EQ(e.status, 0) << e.Describe();
  EXPECT_TRUE(IsPage(Read(own)));
}

TEST_F(Hostile, AReplacedReportKeepsItsPermissionsAndOwner) {
  for (const mode_t mode : {0600, 0640, 0604, 0664}) {
    const fs::path report = folder_ / "r.html";
    Write(report, "old");
    ASSERT_EQ(chown(report.c_str(), kNobody, 100), 0);
    chmod(report.c_str(), mode);
    const Ending e = Corefit(With(kFerrite, {"--report", report}));
    EXPECT_EQ(e.status, 0) << e.Describe();
    struct stat st {};
    ASSERT_EQ(stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_TRUE(IsPage(Read(report)));
  }
}

// ---------------------------------------------------------------------------------------------
// 10 and 11. Numbers and spaces on the command line, the progress line's width.

TEST_F(Hostile, CommandLineNumbersAreReadWhole) {
  const struct {
    std::vector<std::string> loss;
    int status;
    const char* err;
  } cases[] = {
      {{"--loss", "100000.000000000000000000001,0.2,100000"}, 0, ""},
      {{"--loss", "100\u00a0kW/m3,200\u2009mT,100\u202fkHz"}, 0, ""},
      {{"--loss", "1e-46,0.2,100000"}, 2, "\"1e-46\" rounds to zero in single precision"},
      {{"--loss", "1e-99999,0.2,100000"}, 2, "too small for a single-precision value"},
      {{"--loss", "100000,0.2,100000", "--core", "1e-4,0.05,1e-50,10"},
       2,
       "\"1e-50\" rounds to zero in single precision"},
      {{"--loss", "1e39,0.2,100000"}, 2, "too large for a single-precision value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"fit",      "--knee",   "0.3,20", "--sat",
                                     "0.45,200", "--format", "json"};
    args.insert(args.end(), c.loss.begin(), c.loss.end());
    const Ending e = Corefit(args);
    EXPECT_EQ(e.status, c.status) << c.loss[1] << ": " << e.Describe();
    EXPECT_NE(e.err.find(c.err), std::string::npos) << e.err;
    if (c.status == 0) {
      EXPECT_EQ(Json::parse(e.out)["grid"]["result_line"], testing::kFerriteResult) << c.loss[1];
    }
  }
}

// The display columns of a line of UTF-8 text without its escape sequences (one per character).
std::size_t Columns(std::string_view line) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\x1b') {
      while (i < line.size() && !std::isalpha(static_cast<unsigned char>(line[i]))) ++i;
      continue;
    }
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) ++columns;
  }
  return columns;
}

TEST_F(Hostile, TheProgressLineFitsTheTerminal) {
  const fs::path catalogue = folder_ / "c.csv";
  std::string text = kHeader;
  for (int i = 0; i < 3; ++i) {
    text += "\"A long material name that goes on and on, Феррит " + std::to_string(i) +
            ", well beyond sixty columns\",0.3,20,0.45,200,100000,0.2,100000\n";
  }
  Write(catalogue, text);
  for (const unsigned short width : {40, 60, 80}) {
    int terminal = -1;
    winsize size{};
    size.ws_col = width;
    size.ws_row = 24;
    const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(COREFIT_BINARY, COREFIT_BINARY, "batch", catalogue.c_str(), nullptr);
      _exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, n);
    int status = 0;
    waitpid(child, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
    EXPECT_NE(shown.find("row 2 of"), std::string::npos) << shown;
    std::size_t start = 0;
    for (std::size_t end; (end = shown.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1) {
      EXPECT_LT(Columns(std::string_view(shown).substr(start, end - start)), width)
          << "a line that wraps at " << width << " columns: " << shown.substr(start, end - start);
    }
  }
}

}  // namespace
}  // namespace corefit
