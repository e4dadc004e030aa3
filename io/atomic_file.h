// Files and descriptors: a file written whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "io/unique_fd.h"

namespace corefit::io {

// A file, complete or absent. The constructor creates the file's content as an unnamed
// temporary file in the target's folder (or, where the file system has none, a temporary file
// with a unique name there), so that a path that cannot be written fails before any work is
// done; Commit writes the text and puts it in place by one rename. Until then the target is
// untouched, and an AtomicFile destroyed without Commit leaves nothing behind.
// Failures throw corefit::Error "cannot write WHAT 'PATH': reason": from the constructor with
// ExitStatus::kBadInput (nothing was done yet), from Commit with ExitStatus::kCannotWrite.
class AtomicFile {
 public:
  // kNamed skips the unnamed file and goes straight to the named one, which is otherwise only
  // the fallback.
  enum class Temporary { kUnnamed, kNamed };
  // `what` names the file in messages: "report".
  AtomicFile(std::string path, std::string what, Temporary temporary = Temporary::kUnnamed);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  void Commit(std::string_view text);

 private:
  [[noreturn]] void Fail(const std::string& reason, bool at_commit) const;
  void Discard();

  std::string path_;
  std::string what_;
  std::string folder_;
  std::string temporary_;  // the named temporary file, empty while it has no name
  UniqueFd fd_;
};

}  // namespace corefit::io
