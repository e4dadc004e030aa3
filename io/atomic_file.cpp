#include "io/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "error/error.h"
#include "io/system.h"
#include "io/write_all.h"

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

AtomicFile::AtomicFile(std::string path, std::string what, Temporary temporary,
                       SignalGuard* signals)
    : path_(std::move(path)), what_(std::move(what)), folder_(Folder(path_)), signals_(signals) {
  if (path_.empty()) Fail("the file name is empty", false);

  // One of the program's own descriptors: shared, as the shell's > /dev/stdout shares it.
  if (const int own = file_system::OwnDescriptor(path_); own >= 0) {
    OpenedFile shared = file_system::ShareDescriptor(own);
    if (!shared.fd.valid()) Fail(std::strerror(shared.error), false);
    fd_ = std::move(shared.fd);
    through_ = true;
    return;
  }
  if (Base(path_).empty()) Fail(std::strerror(EISDIR), false);
  switch (file_system::KindOf(path_)) {
    case file_system::Kind::kFolder:
      Fail(std::strerror(EISDIR), false);
    case file_system::Kind::kThrough: {
      OpenedFile through = file_system::OpenThrough(path_);
      if (!through.fd.valid()) Fail(std::strerror(through.error), false);
      fd_ = std::move(through.fd);
      through_ = true;
      return;
    }
    case file_system::Kind::kSocket:
      Fail("it is a socket; the " + what_ + " goes to a file, a character device or a FIFO", false);
    case file_system::Kind::kBlockDevice:
      Fail("it is a block device; the " + what_ + " goes to a file, a character device or a FIFO",
           false);
    case file_system::Kind::kNothing:
    case file_system::Kind::kFile:
      break;
  }
  if (const std::string why = file_system::NotReplaceable(path_, folder_); !why.empty()) {
    Fail(why, false);
  }

  // An unnamed file vanishes by itself however the program ends, so nothing is left behind
  // even when it is killed during the search.
  if (temporary == Temporary::kUnnamed) {
    OpenedFile unnamed = file_system::CreateUnnamed(folder_);
    fd_ = std::move(unnamed.fd);
    if (!fd_.valid() && unnamed.error != EOPNOTSUPP && unnamed.error != EISDIR &&
        unnamed.error != EINVAL) {
      Fail(std::strerror(unnamed.error), false);
    }
  }
  if (!fd_.valid()) {
    // No unnamed files on this system or file system: a hidden temporary file beside the
    // target, which a signal that ends the process removes.
    const SignalGuard::Lock lock = signals_ ? signals_->Hold() : SignalGuard::Lock();
    std::string name;
    OpenedFile named = file_system::CreateUnique(HiddenPrefix(path_), name);
    if (!named.fd.valid()) Fail(std::strerror(named.error), false);
    fd_ = std::move(named.fd);
    Name(std::move(name));
  }
  // The new file takes the place of the old one, with its permissions.
  if (const int error = file_system::KeepPermissions(fd_.get(), path_)) {
    Discard();
    Fail(std::strerror(error), false);
  }
}

void AtomicFile::Name(std::string name) {
  temporary_ = std::move(name);
  if (signals_ != nullptr) {
    removal_ = signals_->OnSignal([name = temporary_] { file_system::Remove(name); });
  }
}

AtomicFile::~AtomicFile() {
  Discard();
}

void AtomicFile::Discard() {
  fd_.Close();
  if (!temporary_.empty()) file_system::Remove(temporary_);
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
  if (const int error = file_system::Sync(fd_.get())) fail(error);

  const SignalGuard::Lock lock = signals_ ? signals_->Hold() : SignalGuard::Lock();
  if (temporary_.empty()) {
    // Give the unnamed file a unique hidden name beside the target, then rename that.
    std::string name;
    if (const int error = file_system::NameUnnamed(fd_.get(), HiddenPrefix(path_), name)) {
      fail(error);
    }
    Name(std::move(name));
  }
  if (const int error = fd_.Close()) fail(error);
  if (const int error = file_system::Replace(temporary_, path_)) fail(error);
  temporary_.clear();
  removal_ = {};
}

}  // namespace corefit::io
