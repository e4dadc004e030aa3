// The --report option's file, written whole or not at all.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace corefit {

// "cannot write report 'PATH': reason".
class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The report file, complete or absent. The constructor creates the file's content as an
// unnamed temporary file in the target's folder (or, where the file system has none, a
// temporary file with a unique name there), so that a path that cannot be written fails before
// any work is done; Commit writes the text and puts it in place by one rename. Until then the
// target is untouched, and a ReportFile destroyed without Commit leaves nothing behind. Both
// throw ReportError.
class ReportFile {
 public:
  // kNamed skips the unnamed file and goes straight to the named one, which is otherwise only
  // the fallback.
  enum class Temporary { kUnnamed, kNamed };
  explicit ReportFile(std::string path, Temporary temporary = Temporary::kUnnamed);
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  void Commit(std::string_view text);

 private:
  [[noreturn]] void Fail(const std::string& reason) const;
  void Discard();

  std::string path_;
  std::string folder_;
  std::string temporary_;  // the named temporary file, empty while it has no name
  int fd_ = -1;
};

}  // namespace corefit
