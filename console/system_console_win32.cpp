// The console of this process on Windows: a Win32 console or a pipe (or file) on each side, the
// console's modes, and their restoration on every way out, console control events included.
//
// A console on the input is read as key events (ReadConsoleInputW) with line input, echo and
// the console's own Ctrl+C handling off, so that every key reaches the line editor as it is
// pressed (win32_keys.h translates them). A console on the output shows the screen with the
// same escape sequences as a Linux terminal (the console's virtual-terminal mode, Windows 10
// and later), written as UTF-16 with WriteConsoleW, so that the Cyrillic text shows whatever the
// console's code page is. A pipe or a file gets the plain transcript, byte for byte what Linux
// writes (LF line ends), and a pipe or file on the input is read as bytes through the same
// decoder as on Linux.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/keys.h"
#include "console/output.h"
#include "console/system_console.h"
#include "console/terminal_display.h"
#include "console/transcript_display.h"
#include "console/win32_keys.h"

namespace corefit::console {
namespace {

// What the console control handler needs: the modes to put back and whether the cursor may be
// hidden. The handler runs on a thread of its own and receives nothing but the event, so this
// state has to be reachable without an object: the file's one static, set up by SystemConsole
// and cleared when it is destroyed.
struct ControlState {
  std::atomic<bool> input_mode_changed{false};
  std::atomic<bool> output_mode_changed{false};
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  DWORD output_mode = 0;
};

ControlState control_state;

void RestoreConsoleNow() {
  if (control_state.output_mode_changed.exchange(false)) {
    DWORD written = 0;
    WriteConsoleA(control_state.output, kShowCursorSequence.data(),
                  static_cast<DWORD>(kShowCursorSequence.size()), &written, nullptr);
    SetConsoleMode(control_state.output, control_state.output_mode);
  }
  if (control_state.input_mode_changed.exchange(false)) {
    SetConsoleMode(control_state.input, control_state.input_mode);
  }
}

// Ctrl+Break, Ctrl+C while the input is no console, closing the window, logging off, shutting
// down: put the console back, then let the default handler end the process.
BOOL WINAPI OnControlEvent(DWORD) {
  RestoreConsoleNow();
  return FALSE;
}

// The errno value for a failed write, so that the message names the cause as on Linux.
int ErrnoOfWriteError(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:             // the reading end was closed
    case ERROR_PIPE_NOT_CONNECTED:  // so wine says it
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

// A sink that stops at its first failure and keeps its errno value.
class HandleSinkBase : public ByteSink {
 public:
  int error() const { return error_; }

 protected:
  int error_ = 0;
};

// A pipe or a file: the bytes as they are.
class FileSink final : public HandleSinkBase {
 public:
  explicit FileSink(HANDLE handle) : handle_(handle) {}
  void Write(std::string_view bytes) override {
    while (error_ == 0 && !bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
        error_ = ErrnoOfWriteError(GetLastError());
      } else if (written == 0) {
        error_ = EIO;
      } else {
        bytes.remove_prefix(written);
      }
    }
  }

 private:
  HANDLE handle_;
};

// A console: the UTF-8 text as UTF-16, which the console shows whatever its code page. Each
// Write holds whole characters (a display hands over one update at a time).
class ConsoleSink final : public HandleSinkBase {
 public:
  explicit ConsoleSink(HANDLE handle) : handle_(handle) {}
  void Write(std::string_view bytes) override {
    if (error_ != 0 || bytes.empty()) return;
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                        length);
    std::wstring_view rest = text;
    while (error_ == 0 && !rest.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 8192));
      if (!WriteConsoleW(handle_, rest.data(), chunk, &written, nullptr) || written == 0) {
        error_ = ErrnoOfWriteError(GetLastError());
      } else {
        rest.remove_prefix(written);
      }
    }
  }

 private:
  HANDLE handle_;
};

// Keys from a pipe or a file: its bytes through the decoder, as on Linux without a terminal.
// The end of the input (or a failed read) flushes the decoder; then std::nullopt.
class FileKeySource final : public KeySource {
 public:
  explicit FileKeySource(HANDLE handle) : handle_(handle) {}
  std::optional<Key> NextKey() override {
    for (;;) {
      if (std::optional<Key> key = decoder_.Pop()) return key;
      if (ended_) return std::nullopt;
      unsigned char chunk[4096];
      DWORD count = 0;
      if (!ReadFile(handle_, chunk, sizeof chunk, &count, nullptr) || count == 0) {
        decoder_.Flush();
        ended_ = true;
        continue;
      }
      for (DWORD i = 0; i < count; ++i) decoder_.Feed(chunk[i]);
    }
  }

 private:
  HANDLE handle_;
  KeyDecoder decoder_;
  bool ended_ = false;
};

ConsoleKeyEvent EventOf(const KEY_EVENT_RECORD& k) {
  return {.key_down = k.bKeyDown != FALSE,
          .repeat_count = k.wRepeatCount,
          .virtual_key = k.wVirtualKeyCode,
          .character = static_cast<char16_t>(k.uChar.UnicodeChar),
          .control_state = k.dwControlKeyState};
}

// Keys from the console's key events. A change of the window's size, reported among them, is
// passed on at once (the screen is redrawn while the program waits for a key).
class ConsoleKeySource final : public KeySource {
 public:
  ConsoleKeySource(HANDLE handle, std::function<void()> on_resize)
      : handle_(handle), on_resize_(std::move(on_resize)) {}
  std::optional<Key> NextKey() override {
    while (keys_.empty()) {
      if (ended_) return std::nullopt;
      INPUT_RECORD records[64];
      DWORD count = 0;
      if (!ReadConsoleInputW(handle_, records, 64, &count)) {
        ended_ = true;
        continue;
      }
      for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType == KEY_EVENT) {
          TranslateConsoleKey(EventOf(records[i].Event.KeyEvent), keys_);
        } else if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT && on_resize_) {
          on_resize_();
        }
      }
    }
    const Key key = keys_.front();
    keys_.pop_front();
    return key;
  }

 private:
  HANDLE handle_;
  std::function<void()> on_resize_;
  std::deque<Key> keys_;
  bool ended_ = false;
};

// The visible part of the console's screen buffer.
TerminalSize ConsoleWindowSize(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(output, &info)) return {};
  return {.rows = info.srWindow.Bottom - info.srWindow.Top + 1,
          .columns = info.srWindow.Right - info.srWindow.Left + 1};
}

// Puts back what the console changed in the process: the console modes and the control
// handler. A member of Impl declared first, so that it also runs when the construction of a
// later member fails.
class ConsoleGuard {
 public:
  ConsoleGuard() = default;
  ConsoleGuard(const ConsoleGuard&) = delete;
  ConsoleGuard& operator=(const ConsoleGuard&) = delete;
  ~ConsoleGuard() {
    RestoreConsoleNow();
    if (handler_installed) SetConsoleCtrlHandler(OnControlEvent, FALSE);
  }
  bool handler_installed = false;
};

std::runtime_error LastError(const std::string& what) {
  return std::runtime_error(what + " (Windows error " + std::to_string(GetLastError()) + ")");
}

}  // namespace

struct SystemConsole::Impl {
  Impl();
  ~Impl() {
    if (terminal_display) terminal_display->Restore();
  }

  ConsoleGuard guard;
  std::unique_ptr<HandleSinkBase> sink;
  std::unique_ptr<TerminalDisplay> terminal_display;
  std::unique_ptr<Display> display;
  std::unique_ptr<KeySource> keys;
  std::unique_ptr<Console> console;
  std::atomic<bool> resized{false};
};

SystemConsole::Impl::Impl() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD input_mode = 0;
  DWORD output_mode = 0;
  const bool input_console = GetConsoleMode(input, &input_mode) != FALSE;
  const bool output_console = GetConsoleMode(output, &output_mode) != FALSE;

  // Checked before anything is drawn or changed.
  if (output_console) {
    const TerminalSize size = ConsoleWindowSize(output);
    if (size.rows > 0 && size.columns > 0 &&
        (size.columns < kScreenColumns || size.rows < kScrollingRows)) {
      // Row 25 stays blank in this program and the cursor never reaches it, so 24 rows do.
      throw std::runtime_error("this console window is " + std::to_string(size.columns) + "x" +
                               std::to_string(size.rows) + "; corefit needs at least " +
                               std::to_string(kScreenColumns) + " columns and " +
                               std::to_string(kScrollingRows) + " rows");
    }
  }

  if (input_console || output_console) {
    control_state.input = input;
    control_state.output = output;
    guard.handler_installed = SetConsoleCtrlHandler(OnControlEvent, TRUE) != FALSE;
  }
  if (output_console) {
    control_state.output_mode = output_mode;
    if (!SetConsoleMode(
            output, output_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      throw LastError(
          "this console does not take the escape sequences that draw the screen; corefit needs "
          "the console of Windows 10 or later, or Windows Terminal");
    }
    control_state.output_mode_changed.store(true);
  }
  if (input_console) {
    // Key events as they are typed: no line input, no echo, Ctrl+C an ordinary key; the
    // window's size changes reported.
    control_state.input_mode = input_mode;
    if (!SetConsoleMode(input, ENABLE_WINDOW_INPUT)) {
      throw LastError("cannot set the console's input mode");
    }
    control_state.input_mode_changed.store(true);
  }

  if (output_console) {
    sink = std::make_unique<ConsoleSink>(output);
    terminal_display = std::make_unique<TerminalDisplay>(
        *sink, TerminalEncoding::kUtf8,
        TerminalDisplay::Terminal{.size = [output] { return ConsoleWindowSize(output); },
                                  .take_resize = [this] { return resized.exchange(false); }});
  } else {
    sink = std::make_unique<FileSink>(output);
    display = std::make_unique<TranscriptDisplay>(*sink);
  }
  Display& shown = terminal_display ? static_cast<Display&>(*terminal_display) : *display;

  if (input_console) {
    std::function<void()> on_resize;
    if (output_console) {
      on_resize = [this] {
        resized.store(true);
        terminal_display->Update(console->screen());
      };
    }
    keys = std::make_unique<ConsoleKeySource>(input, std::move(on_resize));
  } else {
    keys = std::make_unique<FileKeySource>(input);
  }
  console = std::make_unique<Console>(*keys, shown);
}

SystemConsole::SystemConsole() : impl_(std::make_unique<Impl>()) {}

SystemConsole::~SystemConsole() = default;

Console& SystemConsole::console() {
  return *impl_->console;
}

int SystemConsole::OutputError() const {
  return impl_->sink->error();
}

}  // namespace corefit::console
