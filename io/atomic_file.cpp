#include "io/atomic_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "io/write_all.h"
#include "text/error.h"

namespace corefit::io {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor of this process that `path` names, following symbolic links one at a time:
// an entry of /proc/PID/fd (or /proc/PID/task/TID/fd) with this process's PID, which is what
// /dev/stdout, /dev/fd/N and /proc/self/fd/N lead to.
std::optional<int> OwnDescriptor(std::string path) {
  const std::string own = "/proc/" + std::to_string(getpid());
  for (int step = 0; step < 40; ++step) {
    const std::string folder = Folder(path);
    const std::string base = Base(path);
    if (char* resolved = realpath(folder.c_str(), nullptr)) {
      const std::string real = resolved;
      std::free(resolved);
      const bool descriptors =
          real == own + "/fd" || (real.starts_with(own + "/task/") && real.ends_with("/fd"));
      if (descriptors && AllDigits(base) && base.size() < 10) return std::stoi(base);
    }
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return std::nullopt;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
    const std::string next(target, static_cast<std::size_t>(n));
    path = next.front() == '/' ? next : folder + "/" + next;
  }
  return std::nullopt;
}

}  // namespace

void AtomicFile::Fail(const std::string& reason, bool at_commit) const {
  throw Error("cannot write " + what_ + " '" + path_ + "': " + reason, {},
              at_commit ? ExitStatus::kCannotWrite : ExitStatus::kBadInput);
}

AtomicFile::AtomicFile(std::string path, std::string what, Temporary temporary,
                       SignalGuard* signals)
    : path_(std::move(path)), what_(std::move(what)), folder_(Folder(path_)), signals_(signals) {
  if (path_.empty()) Fail("the file name is empty", false);

  // One of the program's own descriptors: shared, as the shell's > /dev/stdout shares it.
  if (const std::optional<int> own = OwnDescriptor(path_)) {
    const int flags = fcntl(*own, F_GETFL);
    if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
      Fail(std::strerror(EBADF), false);
    }
    fd_ = UniqueFd(fcntl(*own, F_DUPFD_CLOEXEC, 3));
    if (!fd_.valid()) Fail(std::strerror(errno), false);
    through_ = true;
    return;
  }
  if (Base(path_).empty()) Fail(std::strerror(EISDIR), false);
  struct stat target {};
  if (stat(path_.c_str(), &target) == 0) {
    if (S_ISDIR(target.st_mode)) Fail(std::strerror(EISDIR), false);
    if (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode)) {
      fd_ = UniqueFd(open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
      if (!fd_.valid()) Fail(std::strerror(errno), false);
      through_ = true;
      return;
    }
    if (S_ISSOCK(target.st_mode)) {
      Fail("it is a socket; the " + what_ + " goes to a file, a character device or a FIFO", false);
    }
    if (S_ISBLK(target.st_mode)) {
      Fail("it is a block device; the " + what_ + " goes to a file, a character device or a FIFO",
           false);
    }
  }
  struct stat entry {};
  const bool exists = lstat(path_.c_str(), &entry) == 0;
  if (exists) CheckReplaceable(entry);

  // An unnamed file vanishes by itself however the program ends, so nothing is left behind
  // even when it is killed during the search.
  if (temporary == Temporary::kUnnamed) {
    fd_ = UniqueFd(open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd_.valid() && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      Fail(std::strerror(errno), false);
    }
  }
  if (!fd_.valid()) {
    // No unnamed files on this file system: a hidden temporary file beside the target, made
    // readable like any new file (mkstemp creates it for the owner only).
    std::string name = folder_ + "/." + Base(path_) + ".XXXXXX";
    const SignalGuard::Lock lock = signals_ ? signals_->Hold() : SignalGuard::Lock();
    fd_ = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd_.valid()) Fail(std::strerror(errno), false);
    Name(std::move(name));
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_.get(), 0666 & ~mask) != 0) {
      const int error = errno;
      Discard();
      Fail(std::strerror(error), false);
    }
  }
  // The new file takes the place of the old one, with its permissions; its owner and group only
  // where the system lets the program give them.
  if (exists && S_ISREG(entry.st_mode)) {
    if (fchmod(fd_.get(), entry.st_mode & 0777) != 0) {
      const int error = errno;
      Discard();
      Fail(std::strerror(error), false);
    }
    if (fchown(fd_.get(), entry.st_uid, entry.st_gid) != 0) {
      (void)fchown(fd_.get(), static_cast<uid_t>(-1), entry.st_gid);
    }
  }
}

// Whether rename(2) could put a new file in place of the existing entry, and whether the shell's
// > could write it, as far as the program can tell before it does so.
void AtomicFile::CheckReplaceable(const struct ::stat& entry) {
  struct stat folder {};
  if (stat(folder_.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
      entry.st_uid != geteuid() && folder.st_uid != geteuid()) {
    Fail(
        "the file belongs to another user, and its folder (with the sticky bit) lets only the "
        "owner replace it",
        false);
  }
  if (!S_ISREG(entry.st_mode)) return;  // a link is replaced, whatever it points to
  if (faccessat(AT_FDCWD, path_.c_str(), W_OK, AT_EACCESS) != 0) {
    Fail("the file is read-only (" + std::string(std::strerror(errno)) + ")", false);
  }
  const UniqueFd file(open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  int flags = 0;
  if (file.valid() && ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
    Fail("the file is immutable or append-only", false);
  }
}

// The temporary file has a name now, which a signal that ends the process removes.
void AtomicFile::Name(std::string name) {
  temporary_ = std::move(name);
  if (signals_ != nullptr) {
    removal_ = signals_->OnSignal([name = temporary_] { unlink(name.c_str()); });
  }
}

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Discard() {
  fd_.Close();
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
  removal_ = {};
}

void AtomicFile::Write(std::string_view bytes) {
  if (committed_ || !fd_.valid()) Fail("the " + what_ + " was already written", true);
  if (const int error = WriteAll(fd_.get(), bytes)) {
    Discard();
    Fail(std::strerror(error), true);
  }
}

void AtomicFile::Commit(std::string_view text) {
  Write(text);
  Commit();
}

void AtomicFile::Commit() {
  const auto fail = [this](int error) {
    Discard();
    Fail(std::strerror(error), true);
  };
  if (committed_ || !fd_.valid()) Fail("the " + what_ + " was already written", true);
  committed_ = true;
  if (through_) {
    if (const int error = fd_.Close()) Fail(std::strerror(error), true);
    return;
  }
  if (fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) fail(errno);

  const SignalGuard::Lock lock = signals_ ? signals_->Hold() : SignalGuard::Lock();
  if (temporary_.empty()) {
    // Give the unnamed file a unique hidden name beside the target, then rename that.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0;; ++attempt) {
      std::string name = folder_ + "/." + Base(path_) + "." + std::to_string(getpid()) + "." +
                         std::to_string(attempt);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        Name(std::move(name));
        break;
      }
      if (errno != EEXIST || attempt > 1000) fail(errno);
    }
  }
  if (const int error = fd_.Close()) fail(error);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
  temporary_.clear();
  removal_ = {};
}

}  // namespace corefit::io
