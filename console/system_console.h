// The console of this process: stdin and stdout, each a terminal or not.
#pragma once

#include <memory>

#include "console/console.h"

namespace corefit::console {

// The console of this process. Keys come from stdin, read as a terminal in raw mode when it is
// one; the screen goes to stdout, drawn on the terminal when it is one and written as a plain
// transcript otherwise. A terminal on stdout smaller than 80 x 24 is refused with
// std::runtime_error before anything is drawn or changed.
//
// Linux (system_console.cpp): the terminal settings and the cursor are put back on destruction
// and on SIGTERM, SIGHUP, SIGQUIT, SIGINT and SIGTSTP; a reader of stdout that has gone ends the
// process by SIGPIPE, after the same restoration.
// Windows (system_console_win32.cpp): a Win32 console takes the place of the terminal; its modes
// and the cursor are put back on destruction and on the console's control events (Ctrl+Break,
// closing the window, logging off); a reader of stdout that has gone is a write error (EPIPE).
class SystemConsole {
 public:
  SystemConsole();
  ~SystemConsole();
  SystemConsole(const SystemConsole&) = delete;
  SystemConsole& operator=(const SystemConsole&) = delete;

  Console& console();
  // The errno value of a failed write of the screen (then nothing more was written), else 0.
  int OutputError() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The width in columns of the terminal on `fd`, or 0 when `fd` is no terminal or the terminal
// does not tell.
int TerminalColumns(int fd);

}  // namespace corefit::console
