// The console of this process: stdin and stdout, each a terminal or not.
#pragma once

#include <memory>

#include "console/console.h"

namespace corefit::console {

// The console of this process. Keys come from stdin, read as a terminal in raw mode when it is
// one; the screen goes to stdout, drawn on the terminal when it is one and written as a plain
// transcript otherwise. A terminal on stdout smaller than 80 x 24 is refused with
// std::runtime_error before anything is drawn or changed. The terminal settings and the cursor
// are put back on destruction and on SIGTERM, SIGHUP, SIGQUIT, SIGINT and SIGTSTP; a reader of
// stdout that has gone ends the process by SIGPIPE, after the same restoration.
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
