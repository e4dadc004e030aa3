// Files and descriptors on Linux (POSIX).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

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

namespace file_system {

std::size_t LastSeparator(const std::string& path) {
  return path.rfind('/');
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

OpenedFile CreateUnnamed(const std::string& folder) {
  OpenedFile opened{UniqueFd(open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666))};
  if (!opened.fd.valid()) opened.error = errno;
  return opened;
}

int NameUnnamed(int fd, const std::string& prefix, std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0;; ++attempt) {
    std::string name = prefix + std::to_string(getpid()) + "." + std::to_string(attempt);
    if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      path = std::move(name);
      return 0;
    }
    if (errno != EEXIST || attempt > 1000) return errno;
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

}  // namespace file_system

}  // namespace corefit::io
