#include "io/scratch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "io/write_all.h"
#include "text/error.h"

namespace corefit::io {
namespace {

// An unnamed file in `folder`, or a named one removed at once where the file system has no
// unnamed ones.
UniqueFd Unnamed(const std::string& folder) {
  UniqueFd fd(open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) return fd;
  std::string name = folder + "/.corefit-scratch.XXXXXX";
  fd = UniqueFd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.valid()) unlink(name.c_str());
  return fd;
}

}  // namespace

ScratchFile::ScratchFile(const std::string& folder, std::string what) : what_(std::move(what)) {
  const char* tmpdir = std::getenv("TMPDIR");
  for (const std::string& place :
       {folder, std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp"),
        std::string("/tmp")}) {
    if (place.empty()) continue;
    fd_ = Unnamed(place);
    if (fd_.valid()) return;
  }
  Fail(errno);
}

void ScratchFile::Fail(int error) const {
  throw Error("cannot write the " + what_ + "'s scratch file: " + std::strerror(error), {},
              ExitStatus::kCannotWrite);
}

void ScratchFile::Append(std::string_view bytes) {
  if (const int error = WriteAll(fd_.get(), bytes)) Fail(error);
  size_ += bytes.size();
}

void ScratchFile::ReadBack(const std::function<void(std::string_view)>& piece) const {
  char buffer[65536];
  for (std::size_t at = 0; at < size_;) {
    const ssize_t n = pread(fd_.get(), buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail(n < 0 ? errno : EIO);
    piece(std::string_view(buffer, static_cast<std::size_t>(n)));
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace corefit::io
