// The one error type every command ends with, and the program's exit statuses.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace corefit {

// Exit statuses of every command (documented in --help and the README).
// kReaderGone: the reader of standard output went away (a pipe closed early, as `| head -1`
// does): the run ends quietly with 128 + SIGPIPE, the status a shell shows for grep there.
enum class ExitStatus : int {
  kSuccess = 0,
  kNotFitted = 1,
  kBadInput = 2,
  kCannotWrite = 3,
  kReaderGone = 141,
};

// The one exception a command ends with: what went wrong, naming the input (what()); the hint
// that says how to fix it (may be empty); the exit status. kBadInput is for what is found before
// any work is done, kCannotWrite for output or a report that could not be written at the end.
class Error : public std::runtime_error {
 public:
  explicit Error(std::string message, std::string hint = {},
                 ExitStatus status = ExitStatus::kBadInput)
      : std::runtime_error(std::move(message)), hint_(std::move(hint)), status_(status) {}

  const std::string& hint() const noexcept { return hint_; }
  ExitStatus status() const noexcept { return status_; }

 private:
  std::string hint_;
  ExitStatus status_;
};

}  // namespace corefit
