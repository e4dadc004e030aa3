/*
 * Spills text to a temporary file and hands it back in pieces. The constructor keeps the first
 * descriptor it can get, Append writes through it and counts the bytes in size_, and ReadBack
 * reads by offset up to that count.
 */
#include "io/scratch_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error/error.h"
#include "io/system.h"
#include "io/write_all.h"

namespace corefit::io {

ScratchFile::ScratchFile(const std::string& folder, std::string what) : what_(std::move(what)) {
  const char* tmpdir = std::getenv("TMPDIR");
  int error = ENOENT;
  for (const std::string& place :
       {folder, std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp"),
        std::string("/tmp")}) {
    if (place.empty()) continue;
    OpenedFile scratch = file_system::CreateScratch(place);
    if (scratch.fd.valid()) {
      fd_ = std::move(scratch.fd);
      return;
    }
    // A later failure overwrites an earlier one, so when no folder works the error names the
    // reason for /tmp, tried last.
    error = scratch.error;
  }
  Fail(error);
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
    const long n = file_system::ReadAt(fd_.get(), buffer, sizeof buffer, at);
    // Reading 0 bytes before size_ is reached means the file is shorter than what was appended;
    // errno is not set then, hence EIO.
    if (n <= 0) Fail(n < 0 ? errno : EIO);
    piece(std::string_view(buffer, static_cast<std::size_t>(n)));
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace corefit::io
