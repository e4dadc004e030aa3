// Files and descriptors on Linux (POSIX).
#include <fcntl.h>
#include <linux/fs.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "io/system.h"

namespace corefit::io {

void PrepareStandardStreams() {}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

OpenedFile OpenForReading(const std::string& path) {
  OpenedFile opened{UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC))};
  if (!opened.fd.valid()) opened.error = errno;
  return opened;
}

long ReadSome(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool StatusLineTerminal(int fd) {
  return isatty(fd) == 1;
}

// The stand-in is the root folder opened with O_PATH: it exists on every system, and a
// descriptor opened only for its path refuses read(2) and write(2) with EBADF. open(2) gives the
// lowest free number, so each closed descriptor is filled in turn.
void ReserveStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int stand_in = open("/", O_PATH | O_CLOEXEC);
    if (stand_in < 0) return;
    if (stand_in != fd) {
      dup3(stand_in, fd, O_CLOEXEC);
      close(stand_in);
    }
  }
}

void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

void FitThreadsToAddressSpace() {
  constexpr std::size_t kThreadStack = std::size_t{1} << 20;
  pthread_attr_t attributes;
  if (pthread_getattr_default_np(&attributes) == 0) {
    std::size_t stack = 0;
    if (pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > kThreadStack &&
        pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
      pthread_setattr_default_np(&attributes);
    }
    pthread_attr_destroy(&attributes);
  }
  // The smaller of the two limits that reservations count against, if any.
  rlim_t limit = RLIM_INFINITY;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && r.rlim_cur < limit) {
      limit = r.rlim_cur;
    }
  }
  if (limit == RLIM_INFINITY) return;
  constexpr rlim_t kPerArena = rlim_t{512} << 20;
  const rlim_t arenas = std::max<rlim_t>(1, limit / kPerArena);
  mallopt(M_ARENA_MAX, static_cast<int>(std::min<rlim_t>(arenas, std::numeric_limits<int>::max())));
}

bool IsRegularFile(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool InputWaiting(int fd) {
  pollfd readable = {fd, POLLIN, 0};
  return poll(&readable, 1, 0) > 0;
}

namespace file_system {

std::size_t LastSeparator(const std::string& path) {
  return path.rfind('/');
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string SelfLink(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the unnamed file `fd` the name `name`: through its link in /proc, or, where there is no
// /proc, by its descriptor (which needs the privilege to read any folder, as root has).
int LinkUnnamed(int fd, const std::string& name) {
  if (linkat(AT_FDCWD, SelfLink(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return 0;
  }
  if (errno != ENOENT) return errno;
  return linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

}  // namespace

OpenedFile CreateUnnamed(const std::string& folder) {
  OpenedFile opened{UniqueFd(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666))};
  if (!opened.fd.valid()) {
    opened.error = errno;
    return opened;
  }
  // The file is named at the end through /proc/self/fd, so without /proc it is of no use unless
  // the process may link it by its descriptor: found now, before any work, rather than at the
  // end. (Only root has that privilege on most systems, and a root without /proc is rare: the
  // named file is taken then too.)
  struct stat link {
  }, file{};
  if (stat(SelfLink(opened.fd.get()).c_str(), &link) != 0 || fstat(opened.fd.get(), &file) != 0 ||
      link.st_dev != file.st_dev || link.st_ino != file.st_ino) {
    return {UniqueFd(), EOPNOTSUPP};
  }
  return opened;
}

int NameUnnamed(int fd, const std::string& prefix, std::string& path) {
  for (int attempt = 0;; ++attempt) {
    std::string name = prefix + std::to_string(getpid()) + "." + std::to_string(attempt);
    const int error = LinkUnnamed(fd, name);
    if (error == 0) {
      path = std::move(name);
      return 0;
    }
    if (error != EEXIST || attempt >= 1000) return error;
  }
}

OpenedFile CreateUnique(const std::string& prefix, std::string& path) {
  path = prefix + "XXXXXX";
  OpenedFile opened{UniqueFd(mkostemp(path.data(), O_CLOEXEC))};
  if (!opened.fd.valid()) {
    opened.error = errno;
    return opened;
  }
  // mkstemp creates the file for its owner only.
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(opened.fd.get(), 0666 & ~mask) != 0) {
    opened.error = errno;
    opened.fd.Close();
    unlink(path.c_str());
  }
  return opened;
}

int Sync(int fd) {
  return fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
}

int Replace(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void Remove(const std::string& path) {
  unlink(path.c_str());
}

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.size() < 10 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

Kind KindOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Kind::kNothing;
  if (S_ISDIR(st.st_mode)) return Kind::kFolder;
  if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return Kind::kThrough;
  if (S_ISSOCK(st.st_mode)) return Kind::kSocket;
  if (S_ISBLK(st.st_mode)) return Kind::kBlockDevice;
  return Kind::kFile;
}

int OwnDescriptor(const std::string& start) {
  const std::string own = "/proc/" + std::to_string(getpid());
  std::string path = start;
  for (int step = 0; step < 40; ++step) {
    const std::string folder = FolderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (char* resolved = realpath(folder.c_str(), nullptr)) {
      const std::string real = resolved;
      std::free(resolved);
      const bool descriptors =
          real == own + "/fd" || (real.starts_with(own + "/task/") && real.ends_with("/fd"));
      if (descriptors && AllDigits(base)) return std::stoi(base);
    } else if (AllDigits(base) && (folder == "/proc/self/fd" || folder == "/proc/thread-self/fd" ||
                                   folder == own + "/fd" || folder == "/dev/fd")) {
      // Without /proc (a container that mounts none) these names lead nowhere, but they still
      // mean the process's own descriptor, as the shell takes them: never a file to make.
      return std::stoi(base);
    }
    struct stat entry {};
    if (lstat(path.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) return -1;
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return -1;
    const std::string next(target, static_cast<std::size_t>(n));
    path = next.front() == '/' ? next : folder + "/" + next;
  }
  return -1;
}

namespace {

Identity IdentityOfStat(const struct stat& st) {
  return {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
          S_ISREG(st.st_mode), S_ISFIFO(st.st_mode)};
}

}  // namespace

std::optional<Identity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

std::optional<Identity> IdentityOf(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return IdentityOfStat(st);
}

int NameFits(const std::string& path) {
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  const std::size_t slash = path.rfind('/');
  const std::size_t base = slash == std::string::npos ? path.size() : path.size() - slash - 1;
  if (base <= 14) return 0;  // the shortest limit POSIX allows
  errno = 0;
  const long most = pathconf(FolderOf(path).c_str(), _PC_NAME_MAX);
  const std::size_t limit = most > 0 ? static_cast<std::size_t>(most) : NAME_MAX;
  return base > limit ? ENAMETOOLONG : 0;
}

std::string UnsafeLink(const std::string& path, bool final) {
  // The names still to follow, the next one last; the folder reached so far.
  std::vector<std::string> rest;
  const auto push = [&rest](const std::string& text) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t slash = std::min(text.find('/', at), text.size());
      if (slash > at) names.push_back(text.substr(at, slash - at));
      at = slash + 1;
    }
    rest.insert(rest.end(), names.rbegin(), names.rend());
  };
  push(path);
  // The folder as the path gives it: "" for the current one, "/" for the root.
  std::string folder = path.starts_with('/') ? "/" : "";
  for (int links = 0; !rest.empty();) {
    const std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == ".") continue;
    std::string entry = folder;
    if (!entry.empty() && !entry.ends_with('/')) entry += '/';
    entry += name;
    struct stat st {};
    if (name == ".." || lstat(entry.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      // Not a link (or nothing there, which the file's own checks then meet).
      folder = entry;
      continue;
    }
    if (rest.empty() && !final) return "";
    struct stat parent {};
    const std::string holder = folder.empty() ? "." : folder;
    if (stat(holder.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 &&
        (parent.st_mode & S_IWOTH) != 0 && st.st_uid != geteuid() && st.st_uid != parent.st_uid) {
      return "the path leads through the symbolic link '" + entry +
             "', which belongs to another user and lies in a folder anyone may write to (with the "
             "sticky bit), so it may lead anywhere; corefit does not follow such a link, as the "
             "kernel's protected-links rule forbids: name the file itself instead";
    }
    char target[PATH_MAX];
    const ssize_t n = readlink(entry.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target || ++links > 40) return "";
    const std::string next(target, static_cast<std::size_t>(n));
    if (next.starts_with('/')) folder.assign(1, '/');
    push(next);
  }
  return "";
}

OpenedFile ShareDescriptor(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) {
    return {UniqueFd(), EBADF};
  }
  OpenedFile opened{UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 3))};
  if (!opened.fd.valid()) opened.error = errno;
  return opened;
}

OpenedFile OpenThrough(const std::string& path) {
  OpenedFile opened{UniqueFd(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC))};
  if (!opened.fd.valid()) opened.error = errno;
  return opened;
}

std::string NotReplaceable(const std::string& path, const std::string& folder) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return "";
  struct stat parent {};
  if (stat(folder.c_str(), &parent) == 0 && (parent.st_mode & S_ISVTX) != 0 && geteuid() != 0 &&
      entry.st_uid != geteuid() && parent.st_uid != geteuid()) {
    return "the file belongs to another user, and its folder (with the sticky bit) lets only the "
           "owner replace it";
  }
  if (!S_ISREG(entry.st_mode)) return "";  // a link is replaced, whatever it points to
  if (faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return "the file is read-only (" + std::string(std::strerror(errno)) + ")";
  }
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  int flags = 0;
  if (file.valid() && ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
    return "the file is immutable or append-only";
  }
  return "";
}

int KeepPermissions(int fd, const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return 0;
  if (fchmod(fd, entry.st_mode & 0777) != 0) return errno;
  // The owner only for a privileged process; the group where the process is a member. Neither
  // is a failure: the new file is then the process's own, as any new file.
  if (fchown(fd, entry.st_uid, entry.st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), entry.st_gid) != 0) {
    return 0;
  }
  return 0;
}

OpenedFile CreateScratch(const std::string& folder) {
  OpenedFile opened{UniqueFd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600))};
  if (opened.fd.valid()) return opened;
  std::string name = folder + "/.corefit-scratch.XXXXXX";
  opened.fd = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
  if (!opened.fd.valid()) {
    opened.error = errno;
    return opened;
  }
  unlink(name.c_str());
  return opened;
}

long ReadAt(int fd, char* buffer, std::size_t size, unsigned long long offset) {
  for (;;) {
    const ssize_t n = pread(fd, buffer, size, static_cast<off_t>(offset));
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

}  // namespace file_system

}  // namespace corefit::io
