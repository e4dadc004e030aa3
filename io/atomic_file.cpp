#include "io/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "io/system.h"
#include "io/write_all.h"
#include "text/error.h"

namespace corefit::io {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = file_system::LastSeparator(path);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string Base(const std::string& path) {
  const std::size_t slash = file_system::LastSeparator(path);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of a hidden temporary file's name beside the target: its folder as the path gives
// it, then "." and the target's name and ".".
std::string HiddenPrefix(const std::string& path) {
  const std::size_t slash = file_system::LastSeparator(path);
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, base) + "." + path.substr(base) + ".";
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
  if (file_system::IsDirectory(path_)) Fail(std::strerror(EISDIR), false);

  // An unnamed file vanishes by itself however the program ends, so nothing is left behind
  // even when it is killed during the search.
  if (temporary == Temporary::kUnnamed) {
    OpenedFile unnamed = file_system::CreateUnnamed(folder_);
    fd_ = std::move(unnamed.fd);
    if (fd_.valid()) return;
    if (unnamed.error != EOPNOTSUPP && unnamed.error != EISDIR && unnamed.error != EINVAL)
      Fail(std::strerror(unnamed.error), false);
  }

  // No unnamed files on this system or file system: a hidden temporary file beside the target.
  std::string name;
  OpenedFile named = file_system::CreateUnique(HiddenPrefix(path_), name);
  if (!named.fd.valid()) Fail(std::strerror(named.error), false);
  fd_ = std::move(named.fd);
  temporary_ = name;
}

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Discard() {
  fd_.Close();
  if (!temporary_.empty()) file_system::Remove(temporary_);
  temporary_.clear();
}

void AtomicFile::Commit(std::string_view text) {
  const auto fail = [this](int error) {
    Discard();
    Fail(std::strerror(error), true);
  };
  if (!fd_.valid()) Fail("the " + what_ + " was already written", true);
  if (const int error = WriteAll(fd_.get(), text)) fail(error);
  if (const int error = file_system::Sync(fd_.get())) fail(error);

  if (temporary_.empty()) {
    // Give the unnamed file a unique hidden name beside the target, then rename that.
    if (const int error = file_system::NameUnnamed(fd_.get(), HiddenPrefix(path_), temporary_))
      fail(error);
  }
  if (const int error = fd_.Close()) fail(error);
  if (const int error = file_system::Replace(temporary_, path_)) fail(error);
  temporary_.clear();
}

}  // namespace corefit::io
