// Files and descriptors: the operating system's side of them, the one place where Linux and
// Windows differ (system_posix.cpp, system_win32.cpp).
//
// Paths and arguments are UTF-8 on both. Failures give an errno value, so that messages name
// the cause in the same words on both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "io/unique_fd.h"

namespace corefit::io {

// The process's standard streams as the program needs them, before anything is read or
// written. On Windows they are put in binary mode: LF is written as LF and CR LF read as it
// comes, so pipes and files get the same bytes as on Linux. Nothing to do elsewhere.
void PrepareStandardStreams();

// The command-line arguments, argv[0] included, as UTF-8. On Windows they come from the UTF-16
// command line, since argv holds them in the ANSI code page; elsewhere argv is UTF-8 already.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Opens a file for reading; the descriptor is invalid and `error` set when it fails.
struct OpenedFile {
  UniqueFd fd;
  int error = 0;
};
OpenedFile OpenForReading(const std::string& path);

// Reads what is there, up to `size` bytes (read(2), EINTR retried): the count, 0 at the end of
// the input, -1 with errno set on failure.
long ReadSome(int fd, char* buffer, std::size_t size);

// True when `fd` is a terminal (on Windows a console) that a status line can be drawn on with
// CR and ESC [ K. On Windows this switches on the console's escape sequences, which stays so
// after the program (it only lets the console interpret them, as Windows Terminal does anyway);
// false when the console cannot take them.
bool StatusLineTerminal(int fd);

// Gives each of the standard descriptors that is closed a stand-in that fails every read and
// write with EBADF, as the closed descriptor would, so that no file the program opens later
// takes its number: a report opened while standard output is closed would otherwise become
// descriptor 1 and receive the text output. Call it first thing in main, before anything opens
// a file. A descriptor that cannot get a stand-in stays closed. Nothing to do on Windows, whose
// files never take the standard streams' numbers.
void ReserveStandardDescriptors();

// A reader of standard output that has gone makes writes fail with EPIPE instead of ending the
// process (SIGPIPE ignored). Nothing to do on Windows.
void IgnoreBrokenPipes();

// Keeps what each thread reserves of the address space small, so that the threads of a run fit
// under a limit of it (ulimit -v, prlimit --as) that the run's memory itself is far below. Call
// it first thing in main, before any thread is started. A thread's stack is then 1 MiB instead
// of the stack limit (8 MiB by default, 32 MiB without a limit), which is all the scans need;
// and under a limit of the address space or the data segment the malloc arenas, of which each
// thread may otherwise get one reserving 64 MiB, are kept to one per 512 MiB of the limit. A
// thread or an arena that cannot be had is no failure: the pool then runs on fewer threads, and
// malloc shares the arenas there are. Nothing to do on Windows, whose threads reserve 1 MiB and
// share one heap.
void FitThreadsToAddressSpace();

// Whether `fd` is a regular file, which a read never waits for.
bool IsRegularFile(int fd);

// Whether bytes are waiting to be read on `fd` now (a pipe, a terminal), so that a read would
// not wait. False where the system cannot tell without reading.
bool InputWaiting(int fd);

// What the atomic file (atomic_file.h) needs of the file system.
namespace file_system {

// What a path names, through any symbolic links: nothing (or a link to nothing), a file, a
// folder, something written through rather than replaced (a character device or a FIFO), or
// what a report can never go to (a socket, a block device).
enum class Kind { kNothing, kFile, kFolder, kThrough, kSocket, kBlockDevice };
Kind KindOf(const std::string& path);

// The descriptor of this process that `path` names, through symbolic links one at a time: an
// entry of /proc/PID/fd with this process's PID, which /dev/stdout, /dev/fd/N and /proc/self/fd/N
// lead to. -1 for any other path, and always on Windows.
int OwnDescriptor(const std::string& path);

// What makes a file the same file whatever path names it: its device and inode on Linux, its
// volume's serial number and file index on Windows. `regular`: a regular file (not a device, a
// FIFO, a folder).
struct Identity {
  unsigned long long device = 0, file = 0;
  bool regular = false;
  bool fifo = false;
  bool operator==(const Identity& other) const {
    return device == other.device && file == other.file;
  }
};
// The identity of what `path` names through symbolic links, or of what `fd` is open on;
// std::nullopt when there is nothing there (or it cannot be told).
std::optional<Identity> IdentityOf(const std::string& path);
std::optional<Identity> IdentityOf(int fd);

// ENAMETOOLONG when the last name of `path` is longer than its folder's file system takes
// (255 bytes on Linux's, 255 UTF-16 characters on Windows') or the whole path longer than the
// system takes, else 0. Known before anything is created, so that a name that can never be
// made is refused at once.
int NameFits(const std::string& path);

// Why a symbolic link that following `path` would pass is one the kernel's protected-links
// rule (fs.protected_symlinks) refuses to follow, or empty: a link in a folder that is sticky and
// writable by everyone, owned neither by this process's user nor by the folder's owner. Such a
// link may be another user's trap (a report on /tmp/r.html that leads to a device or a FIFO),
// and the rule is off on some systems, so the program applies it itself. `final`: whether the
// last name is followed too (it is written through) or only the folders on the way to it (the
// last name is replaced, not followed). Empty on Windows.
std::string UnsafeLink(const std::string& path, bool final);

// A copy of this process's descriptor `fd` for writing, sharing its offset (EBADF when `fd` is
// not open for writing).
OpenedFile ShareDescriptor(int fd);

// A device or FIFO opened for writing as the shell's > opens it (a FIFO waits for its reader).
OpenedFile OpenThrough(const std::string& path);

// Why the existing entry `path` in `folder` could not be replaced by a rename, or could not be
// written by the shell's >, as far as can be told before trying: a file of another user in a
// folder with the sticky bit, a read-only file, an immutable or append-only file. Empty when
// nothing stands in the way (or `path` does not exist).
std::string NotReplaceable(const std::string& path, const std::string& folder);

// Gives the new file `fd` the permission bits of the regular file at `path` (and its owner and
// group where the process may), so that replacing it keeps them; 0 or errno. Nothing when
// `path` is no regular file (a link is replaced by a new file of its own).
int KeepPermissions(int fd, const std::string& path);

// A file for scratch text in `folder`, open for reading and writing, that has no name (or loses
// it at once), so that it vanishes however the program ends.
OpenedFile CreateScratch(const std::string& folder);

// Reads up to `size` bytes at `offset`: the count, 0 at the end, -1 with errno set.
long ReadAt(int fd, char* buffer, std::size_t size, unsigned long long offset);

// Where the last folder separator of a path is: '/' on Linux; '/', '\\' or the ':' after a drive
// letter on Windows. std::string::npos when there is none.
std::size_t LastSeparator(const std::string& path);

bool IsDirectory(const std::string& path);

// An unnamed file in `folder`, open for writing, that vanishes unless given a name
// (Linux O_TMPFILE). Invalid with EOPNOTSUPP, EISDIR or EINVAL where the system or the file
// system has none, or where it could not be given a name at the end (no /proc to link it
// through, as in some containers, and no privilege to link it by its descriptor), so that the
// caller takes a named file instead.
OpenedFile CreateUnnamed(const std::string& folder);
// Gives an unnamed file a unique name that starts with `prefix` (the process id and a count
// follow, at most kUniqueSuffix bytes); 0 and the name in `path`, or errno.
int NameUnnamed(int fd, const std::string& prefix, std::string& path);

// A new file open for writing, named `prefix` and six characters that make the name unique,
// readable by others as any new file (the process's umask). `path` is the name it got.
OpenedFile CreateUnique(const std::string& prefix, std::string& path);

// The most bytes NameUnnamed and CreateUnique add to their prefix: a process id of up to 7
// digits, a point and a count of up to 4 digits.
inline constexpr std::size_t kUniqueSuffix = 12;

// The file's data on the disk (fsync); 0 or errno. A file system that cannot tell is no failure.
int Sync(int fd);
// Replaces `to` by `from` in one step (rename); 0 or errno.
int Replace(const std::string& from, const std::string& to);
void Remove(const std::string& path);

}  // namespace file_system

}  // namespace corefit::io
