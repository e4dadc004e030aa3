#include "app/html_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace corefit {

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

void ReportFile::Fail(const std::string& reason) const {
  throw ReportError("cannot write report '" + path_ + "': " + reason);
}

ReportFile::ReportFile(std::string path, Temporary temporary)
    : path_(std::move(path)), folder_(Folder(path_)) {
  if (path_.empty()) Fail("the file name is empty");
  if (Base(path_).empty()) Fail(std::strerror(EISDIR));
  struct stat st {};
  if (stat(path_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Fail(std::strerror(EISDIR));

  // An unnamed file vanishes by itself however the program ends, so nothing is left behind
  // even when it is killed during the search.
  if (temporary == Temporary::kUnnamed) {
    fd_ = open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail(std::strerror(errno));
  }

  // No unnamed files on this file system: a hidden temporary file beside the target, made
  // readable like any new file (mkstemp creates it for the owner only).
  std::string name = folder_ + "/." + Base(path_) + ".XXXXXX";
  fd_ = mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) Fail(std::strerror(errno));
  temporary_ = name;
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd_, 0666 & ~mask) != 0) {
    const int error = errno;
    Discard();
    Fail(std::strerror(error));
  }
}

ReportFile::~ReportFile() {
  Discard();
}

void ReportFile::Discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) unlink(temporary_.c_str());
  temporary_.clear();
}

void ReportFile::Commit(std::string_view text) {
  const auto fail = [this](int error) {
    Discard();
    Fail(std::strerror(error));
  };
  if (fd_ < 0) Fail("the report was already written");
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) fail(errno);

  if (temporary_.empty()) {
    // Give the unnamed file a unique hidden name beside the target, then rename that.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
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
  if (close(fd_) != 0) {
    fd_ = -1;
    fail(errno);
  }
  fd_ = -1;
  if (rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno);
  temporary_.clear();
}

}  // namespace corefit
