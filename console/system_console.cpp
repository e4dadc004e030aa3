// The console of this process: a terminal or a pipe on each side, the terminal's raw mode, and
// its restoration on every way out, signals included.
#include "console/system_console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "console/keys.h"
#include "console/output.h"
#include "console/terminal_display.h"
#include "console/transcript_display.h"

namespace corefit::console {
namespace {

// What the signal handlers need: the terminal settings to put back, whether the cursor may be
// hidden, and where to report a change of size. A handler receives nothing but the signal
// number, so this state has to be reachable without an object: it is the program's one
// file-local static, set up by SystemConsole and cleared when it is destroyed.
struct SignalState {
  std::atomic<bool> raw_mode{false};  // the input terminal has `raw`, not `original`
  std::atomic<bool> output_terminal{false};
  std::atomic<bool> resized{false};
  termios original{};
  termios raw{};
  int resize_pipe_write = -1;
};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handlers need lock-free flags");

SignalState signal_state;

// Async-signal-safe: write(2) and tcsetattr(3) only.
void RestoreTerminalNow() {
  if (signal_state.output_terminal.load()) {
    [[maybe_unused]] const ssize_t ignored =
        write(STDOUT_FILENO, kShowCursorSequence.data(), kShowCursorSequence.size());
  }
  if (signal_state.raw_mode.exchange(false)) {
    tcsetattr(STDIN_FILENO, TCSANOW, &signal_state.original);
  }
}

// SIGTERM, SIGHUP, SIGQUIT, SIGINT: put the terminal back and die of the same signal. The
// handler was installed with SA_RESETHAND, so the default action is back in place, and the
// signal stays blocked until the handler returns; then it is delivered and ends the process
// with the status the parent expects.
extern "C" void OnTerminatingSignal(int signal_number) {
  const int saved_errno = errno;
  RestoreTerminalNow();
  raise(signal_number);
  errno = saved_errno;
}

// SIGTSTP: put the terminal back, then stop as the default action would. SIGCONT: raw mode
// again (the shell may have changed the settings while the program was stopped) and a full
// redraw.
extern "C" void OnStopSignal(int) {
  const int saved_errno = errno;
  const bool was_raw = signal_state.raw_mode.load();
  RestoreTerminalNow();
  signal_state.raw_mode.store(was_raw);  // so that SIGCONT knows to enter raw mode again
  raise(SIGSTOP);
  errno = saved_errno;
}

void NoteResize() {
  signal_state.resized.store(true);
  if (signal_state.resize_pipe_write >= 0) {
    [[maybe_unused]] const ssize_t ignored = write(signal_state.resize_pipe_write, "", 1);
  }
}

extern "C" void OnContinue(int) {
  const int saved_errno = errno;
  if (signal_state.raw_mode.load()) tcsetattr(STDIN_FILENO, TCSANOW, &signal_state.raw);
  NoteResize();
  errno = saved_errno;
}

extern "C" void OnResize(int) {
  const int saved_errno = errno;
  NoteResize();
  errno = saved_errno;
}

TerminalSize QueryTerminalSize(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) return {};
  return {.rows = size.ws_row, .columns = size.ws_col};
}

// UTF-8, unless the locale's character set is code page 866.
TerminalEncoding LocaleEncoding() {
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  TerminalEncoding encoding = TerminalEncoding::kUtf8;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset != nullptr) encoding = EncodingOfCodeset(codeset);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return encoding;
}

// Ends the process as SIGPIPE would have, once the terminal is back in order. SIGPIPE is
// ignored while the program runs so that a vanished reader shows up here, as EPIPE, first.
[[noreturn]] void DieOfBrokenPipe() {
  RestoreTerminalNow();
  std::signal(SIGPIPE, SIG_DFL);
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_only, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);  // not reached
}

constexpr int kTerminatingSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

// Puts back what the console changed in the process: the terminal settings, the signal
// actions, the resize pipe. A member of Impl declared first, so that it also runs when the
// construction of a later member fails.
class ProcessGuard {
 public:
  ProcessGuard() = default;
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  ~ProcessGuard();

  void Install(int signal_number, void (*handler)(int), int flags);
  int resize_pipe[2] = {-1, -1};

 private:
  struct SavedAction {
    int signal_number;
    struct sigaction action;
  };
  SavedAction saved_[10] = {};
  int saved_count_ = 0;
};

void ProcessGuard::Install(int signal_number, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  SavedAction& slot = saved_[saved_count_++];
  slot.signal_number = signal_number;
  sigaction(signal_number, &action, &slot.action);
}

ProcessGuard::~ProcessGuard() {
  if (signal_state.raw_mode.exchange(false)) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &signal_state.original);
  }
  // The terminal is in order now, so a signal from here on needs no handler of ours.
  while (saved_count_ > 0) {
    const SavedAction& slot = saved_[--saved_count_];
    sigaction(slot.signal_number, &slot.action, nullptr);
  }
  signal_state.output_terminal.store(false);
  signal_state.resize_pipe_write = -1;
  for (const int fd : resize_pipe) {
    if (fd >= 0) close(fd);
  }
}

}  // namespace

struct SystemConsole::Impl {
  Impl();
  ~Impl() {
    if (terminal_display) terminal_display->Restore();
  }

  ProcessGuard guard;
  bool input_terminal = false;
  bool output_terminal = false;
  FdSink sink{STDOUT_FILENO, DieOfBrokenPipe};
  std::unique_ptr<TerminalDisplay> terminal_display;
  std::unique_ptr<Display> display;
  std::unique_ptr<KeySource> keys;
  std::unique_ptr<Console> console;
};

SystemConsole::Impl::Impl() {
  input_terminal = isatty(STDIN_FILENO) == 1;
  output_terminal = isatty(STDOUT_FILENO) == 1;

  // Checked before anything is drawn or changed.
  if (output_terminal) {
    const TerminalSize size = QueryTerminalSize(STDOUT_FILENO);
    if (size.rows > 0 && size.columns > 0 &&
        (size.columns < kScreenColumns || size.rows < kScrollingRows)) {
      // Row 25 stays blank in this program and the cursor never reaches it, so 24 rows do.
      throw std::runtime_error("this terminal is " + std::to_string(size.columns) + "x" +
                               std::to_string(size.rows) + "; corefit needs at least " +
                               std::to_string(kScreenColumns) + " columns and " +
                               std::to_string(kScrollingRows) + " rows");
    }
  }

  guard.Install(SIGPIPE, SIG_IGN, 0);
  if (output_terminal) {
    if (pipe2(guard.resize_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    }
    signal_state.resize_pipe_write = guard.resize_pipe[1];
    signal_state.output_terminal.store(true);
    guard.Install(SIGWINCH, OnResize, SA_RESTART);
  }
  if (input_terminal || output_terminal) {
    for (const int signal_number : kTerminatingSignals) {
      guard.Install(signal_number, OnTerminatingSignal, SA_RESETHAND);
    }
  }
  if (input_terminal) {
    if (tcgetattr(STDIN_FILENO, &signal_state.original) != 0) {
      throw std::runtime_error(std::string("cannot read the terminal settings: ") +
                               std::strerror(errno));
    }
    // Single bytes as they are typed: no echo, no line editing by the terminal, no signals
    // from Ctrl+C and the like (they are keys that the line editor ignores), no flow control,
    // CR not turned into LF.
    termios raw = signal_state.original;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    signal_state.raw = raw;
    guard.Install(SIGTSTP, OnStopSignal, SA_RESTART);
    guard.Install(SIGCONT, OnContinue, SA_RESTART);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
      throw std::runtime_error(std::string("cannot set the terminal to raw mode: ") +
                               std::strerror(errno));
    }
    signal_state.raw_mode.store(true);
  }

  if (output_terminal) {
    terminal_display = std::make_unique<TerminalDisplay>(
        sink, LocaleEncoding(),
        TerminalDisplay::Terminal{
            .size = [] { return QueryTerminalSize(STDOUT_FILENO); },
            .take_resize = [] { return signal_state.resized.exchange(false); }});
  } else {
    display = std::make_unique<TranscriptDisplay>(sink);
  }
  Display& shown = terminal_display ? static_cast<Display&>(*terminal_display) : *display;

  FdKeySource::Options options;
  if (input_terminal) options.escape_timeout_ms = kTerminalEscapeTimeoutMs;
  if (output_terminal) {
    // Redraw at once when the size changes while the program waits for a key.
    options.wake_fd = guard.resize_pipe[0];
    options.on_wake = [this] { terminal_display->Update(console->screen()); };
  }
  keys = std::make_unique<FdKeySource>(STDIN_FILENO, std::move(options));
  console = std::make_unique<Console>(*keys, shown);
}

SystemConsole::SystemConsole() : impl_(std::make_unique<Impl>()) {}

SystemConsole::~SystemConsole() = default;

Console& SystemConsole::console() {
  return *impl_->console;
}

int SystemConsole::OutputError() const {
  return impl_->sink.error();
}

int TerminalColumns(int fd) {
  return QueryTerminalSize(fd).columns;
}

}  // namespace corefit::console
