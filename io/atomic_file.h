// Files and descriptors: a file written whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "io/signals.h"
#include "io/unique_fd.h"

namespace corefit::io {

// A file, complete or absent. The constructor creates the file's content as an unnamed
// temporary file in the target's folder (or, where the file system has none, a temporary file
// with a unique name there), so that a path that cannot be written fails before any work is
// done; Write adds to the content as it is made, and Commit puts it in place by one rename. Until
// then the target is untouched, and an AtomicFile destroyed without Commit leaves nothing behind.
//
// What is replaced is the path's own entry: an existing regular file keeps its permission bits
// (and, where the program may set them, its owner and group) in the new file; a symbolic link is
// replaced by the file, and what it pointed to is left alone. A path the program could not
// replace is refused at once: a read-only file (as the shell's > refuses it), a file of another
// user in a folder with the sticky bit, an immutable or append-only file, a name longer than the
// file system takes. The temporary file's name is the target's, hidden and with a unique suffix,
// cut short where that would make it too long, so that any name the file system takes works.
//
// A path through a symbolic link of another user in a folder anyone may write to, with the
// sticky bit (/tmp), is refused as the kernel's protected-links rule refuses it, whether that
// rule is on or not, also for root: such a link may be a trap that leads to another user's
// device or FIFO.
//
// A path that names something other than a file is written through, as the shell's > writes:
// a character device (/dev/null, a terminal), a FIFO (the open waits for a reader, as the shell's
// does), and one of this process's own descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
// also through links to them), whose descriptor is then shared, offset included. Such a target
// receives the content as it is written, so nothing of it can be taken back. A socket and a
// block device are refused.
//
// With a SignalGuard, a named temporary file is removed when a signal ends the process, and the
// rename does not race with that end.
//
// Failures throw corefit::Error "cannot write WHAT 'PATH': reason": from the constructor with
// ExitStatus::kBadInput (nothing was done yet), from Write and Commit with
// ExitStatus::kCannotWrite.
class AtomicFile {
 public:
  // kNamed skips the unnamed file and goes straight to the named one, which is otherwise only
  // the fallback.
  enum class Temporary { kUnnamed, kNamed };
  // `what` names the file in messages: "report".
  AtomicFile(std::string path, std::string what, Temporary temporary = Temporary::kUnnamed,
             SignalGuard* signals = nullptr);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Adds `bytes` to the content.
  void Write(std::string_view bytes);
  // Puts the content in place (for a target written through: ends the writing).
  void Commit();
  // Write, then Commit.
  void Commit(std::string_view text);

  // Whether the target is written through rather than replaced.
  bool written_through() const { return through_; }

 private:
  [[noreturn]] void Fail(const std::string& reason, bool at_commit) const;
  void Discard();
  void Name(std::string name);

  std::string path_;
  std::string what_;
  std::string folder_;
  SignalGuard* signals_;
  std::string prefix_;                 // the start of the temporary file's name
  std::string temporary_;              // the named temporary file, empty while it has no name
  SignalGuard::Registration removal_;  // of temporary_ on a signal
  bool through_ = false;
  bool committed_ = false;
  UniqueFd fd_;
};

// Refuses `path` as the `what` file before any work (corefit::Error "cannot write WHAT 'PATH':
// reason", ExitStatus::kBadInput) when writing it would destroy what the run reads or writes:
// when it is the same file (device and inode, through links) as `input`, a descriptor the run
// reads from (-1 for none; `input_name` names it in the message: "the catalogue 'c.csv'"), when
// that is a regular file or a FIFO; or when it is the regular file that standard output or
// standard error goes to, which the new file would replace (the shell's > with the same name).
// Standard output named as itself (/dev/stdout, /proc/self/fd/1) is written through, after the
// text, and stays allowed, and so does a device that is also an input (/dev/null).
void RefuseOwnFiles(const std::string& path, const std::string& what, int input,
                    const std::string& input_name);

}  // namespace corefit::io
