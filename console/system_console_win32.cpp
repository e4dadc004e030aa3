// The console of this process on Windows: a Win32 console or a pipe (or file) on each side, the
// console's modes, and their restoration on every way out, console control events included.
//
// A console on the input is read as key events (ReadConsoleInputW) with line input, echo and
// the console's own Ctrl+C handling off, so that every key reaches the line editor as it is
// pressed (win32_keys.h translates them). A console on the output shows the screen through the
// console's own calls: each row that changed written whole as UTF-16
// (WriteConsoleOutputCharacterW, so the Cyrillic text shows whatever the console's code page
// is), the cursor placed and shown or hidden; no escape sequences, so any Windows console does.
// A pipe or a file gets the plain transcript, byte for byte what Linux writes (LF line ends),
// and a pipe or file on the input is read as bytes through the same decoder as on Linux.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "console/code_page.h"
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
  std::atomic<bool> cursor_changed{false};
  HANDLE input = INVALID_HANDLE_VALUE;
  HANDLE output = INVALID_HANDLE_VALUE;
  DWORD input_mode = 0;
  CONSOLE_CURSOR_INFO cursor{};
};

ControlState control_state;

void RestoreConsoleNow() {
  if (control_state.cursor_changed.exchange(false)) {
    SetConsoleCursorInfo(control_state.output, &control_state.cursor);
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

// A pipe or a file: the bytes as they are. It stops at its first failure and keeps its errno
// value.
class FileSink final : public ByteSink {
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
  int error() const { return error_; }

 private:
  HANDLE handle_;
  int error_ = 0;
};

// The screen on a console, at the top-left corner of the console's window as it was at the
// start. The first update (and the first after a change of the window's size) blanks the window
// and draws every row; later ones write the rows that changed, each whole, then place the cursor
// and show or hide it. The console clips what lies beyond its buffer. After the first failed
// call nothing more is drawn, and its errno value (EIO) is kept.
class ConsoleDisplay final : public Display {
 public:
  ConsoleDisplay(HANDLE output, const CONSOLE_SCREEN_BUFFER_INFO& info,
                 const CONSOLE_CURSOR_INFO& cursor)
      : output_(output), origin_{info.srWindow.Left, info.srWindow.Top}, cursor_(cursor) {
    drawn_.fill(kBlank);
  }

  void Update(const Screen& screen) override { Draw(screen, false); }
  void RowScrolledOff(const Screen&) override {}
  // Draws what is left, and leaves the cursor visible at the model's cursor position.
  void Finish(const Screen& screen) override { Draw(screen, true); }

  void Resized() { drawn_valid_ = false; }
  int error() const { return error_; }

 private:
  void Check(BOOL done) {
    if (!done && error_ == 0) error_ = EIO;
  }

  void Draw(const Screen& screen, bool finish) {
    if (error_ != 0) return;
    if (!drawn_valid_) {
      CONSOLE_SCREEN_BUFFER_INFO info;
      Check(GetConsoleScreenBufferInfo(output_, &info));
      if (error_ != 0) return;
      const SHORT width = info.dwSize.X;
      for (SHORT y = info.srWindow.Top; y <= info.srWindow.Bottom; ++y) {
        DWORD written = 0;
        Check(FillConsoleOutputCharacterW(output_, L' ', static_cast<DWORD>(width), COORD{0, y},
                                          &written));
      }
      drawn_.fill(kBlank);
      drawn_valid_ = true;
    }
    for (int row = 1; row <= kScreenRows && error_ == 0; ++row) {
      const std::string_view wanted = screen.RowBytes(row);
      unsigned char* const drawn = drawn_.data() + (row - 1) * kScreenColumns;
      if (std::equal(wanted.begin(), wanted.end(), drawn,
                     [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; }))
        continue;
      wchar_t text[kScreenColumns];
      for (int i = 0; i < kScreenColumns; ++i) {
        auto byte = static_cast<unsigned char>(wanted[i]);
        // Cells never hold control characters; should one appear, it is not written.
        if (byte < 0x20 || byte == 0x7F) byte = '?';
        text[i] = static_cast<wchar_t>(Cp866ToUnicode(byte));
        drawn[i] = static_cast<unsigned char>(wanted[i]);
      }
      DWORD written = 0;
      Check(WriteConsoleOutputCharacterW(output_, text, kScreenColumns, At(row, 1), &written));
    }
    if (error_ != 0) return;
    Check(SetConsoleCursorPosition(output_, At(screen.cursor_row(), screen.cursor_column())));
    const bool visible = screen.cursor_visible() || finish;
    if (visible != shown_) {
      CONSOLE_CURSOR_INFO cursor = cursor_;
      cursor.bVisible = visible ? TRUE : FALSE;
      Check(SetConsoleCursorInfo(output_, &cursor));
      shown_ = visible;
    }
  }

  COORD At(int row, int column) const {
    return COORD{static_cast<SHORT>(origin_.X + column - 1),
                 static_cast<SHORT>(origin_.Y + row - 1)};
  }

  HANDLE output_;
  COORD origin_;
  CONSOLE_CURSOR_INFO cursor_;  // as the console had it: its size, and visible
  std::array<unsigned char, kScreenRows * kScreenColumns> drawn_;
  bool drawn_valid_ = false;
  bool shown_ = true;
  int error_ = 0;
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
TerminalSize ConsoleWindowSize(const CONSOLE_SCREEN_BUFFER_INFO& info) {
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

  ConsoleGuard guard;
  std::unique_ptr<FileSink> sink;  // for a pipe or a file
  std::unique_ptr<ConsoleDisplay> console_display;
  std::unique_ptr<Display> display;
  std::unique_ptr<KeySource> keys;
  std::unique_ptr<Console> console;
};

SystemConsole::Impl::Impl() {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD input_mode = 0;
  DWORD output_mode = 0;
  const bool input_console = GetConsoleMode(input, &input_mode) != FALSE;
  const bool output_console = GetConsoleMode(output, &output_mode) != FALSE;

  // Checked before anything is drawn or changed.
  CONSOLE_SCREEN_BUFFER_INFO info{};
  CONSOLE_CURSOR_INFO cursor{};
  if (output_console) {
    if (!GetConsoleScreenBufferInfo(output, &info) || !GetConsoleCursorInfo(output, &cursor)) {
      throw LastError("cannot read the console's size and cursor");
    }
    const TerminalSize size = ConsoleWindowSize(info);
    if (size.columns < kScreenColumns || size.rows < kScrollingRows) {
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
    control_state.cursor = cursor;
    control_state.cursor.bVisible = TRUE;
    control_state.cursor_changed.store(true);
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
    console_display = std::make_unique<ConsoleDisplay>(output, info, cursor);
  } else {
    sink = std::make_unique<FileSink>(output);
    display = std::make_unique<TranscriptDisplay>(*sink);
  }
  Display& shown = console_display ? static_cast<Display&>(*console_display) : *display;

  if (input_console) {
    std::function<void()> on_resize;
    if (output_console) {
      on_resize = [this] {
        console_display->Resized();
        console_display->Update(console->screen());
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
  return impl_->console_display ? impl_->console_display->error() : impl_->sink->error();
}

int TerminalColumns(int fd) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace corefit::console
