#include "io/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

void AtomicFile::Fail(const std::string& reason, bool at_commit) const {
  throw Error("cannot write " + what_ + " '" + path_ + "': " + reason, {},
              at_commit ? ExitStatus::kCannotWrite : ExitStatus::kBadInput);
}

AtomicFile::AtomicFile(std::string path, std::string what, Temporary temporary)
    : path_(std::move(path)), what_(std::move(what)), folder_(Folder(path_)) {
  if (path_.empty()) Fail("the file name is empty", false);
  if (Base(path_).empty()) Fail(std::strerror(EISDIR), false);
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(std::strerror(EISDIR), false);

  // An unnamed file vanishes by itself however the program ends, so nothing is left behind
  // even when it is killed during the search.
  if (temporary == Temporary::kUnnamed) {
    fd_ = UniqueFd(open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (fd_.valid()) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      Fail(std::strerror(errno), false);
  }

  // No unnamed files on this file system: a hidden temporary file beside the target, made
  // readable like any new file (mkstemp creates it for the owner only).
  std::string name = folder_ + "/." + Base(path_) + ".XXXXXX";
  fd_ = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
  if (!fd_.valid()) Fail(std::strerror(errno), false);
  temporary_ = name;
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_.get(), 0666 & ~mask) != 0) {
    const int error = errno;
    Discard();
    Fail(std::strerror(error), false);
  }
}

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Discard() {
  fd_.Close();
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void AtomicFile::Commit(std::string_view text) {
  const auto fail = [this](int error) {
    Discard();
    Fail(std::strerror(error), true);
  };
  if (!fd_.valid()) Fail("the " + what_ + " was already written", true);
  if (const int error = WriteAll(fd_.get(), text)) fail(error);
  if (fsync(fd_.get()) != 0 && errno != EINVAL && errno != EROFS) fail(errno);

  if (temporary_.empty()) {
    // Give the unnamed file a unique hidden name beside the target, then rename that.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0;; ++attempt) {
      std::string name = folder_ + "/." + Base(path_) + "." + std::to_string(getpid()) + "." +
                         std::to_string(attempt);
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temporary_ = std::move(name);
        break;
      }
      if (errno != EEXIST || attempt > 1000) fail(errno);
    }
  }
  if (const int error = fd_.Close()) fail(error);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
  temporary_.clear();
}

}  // namespace corefit::io
