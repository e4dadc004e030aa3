#include "io/atomic_file.h"

#include <cerrno>
#include <cstring>
#include <optional>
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
// it, then "." and the target's name and ".", with as much of the name as leaves room for the
// unique suffix within the file system's limits (whole UTF-8 characters), so that a name the
// file system takes always has a temporary name it takes too. Empty when even without the
// target's name there is no room (a path at the limit of a path's length).
std::string HiddenPrefix(const std::string& path) {
  const std::size_t slash = file_system::LastSeparator(path);
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = path.substr(0, start);
  std::string name = path.substr(start);
  for (;;) {
    std::string prefix = folder + "." + name + ".";
    if (file_system::NameFits(prefix + std::string(file_system::kUniqueSuffix, '0')) == 0) {
      return prefix;
    }
    if (name.empty()) return "";
    // Drop the last character: its continuation bytes (10xxxxxx), then the byte that starts it.
    while (name.size() > 1 && (static_cast<unsigned char>(name.back()) & 0xC0) == 0x80) {
      name.pop_back();
    }
    name.pop_back();
  }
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
  if (const int error = file_system::NameFits(path_)) {
    Fail(std::string(std::strerror(error)) + " (give the " + what_ + " a shorter name)", false);
  }
  const file_system::Kind kind = file_system::KindOf(path_);
  if (const std::string why = file_system::UnsafeLink(path_, kind == file_system::Kind::kThrough);
      !why.empty()) {
    Fail(why, false);
  }
  switch (kind) {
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
  prefix_ = HiddenPrefix(path_);
  if (prefix_.empty()) {
    Fail(std::string(std::strerror(ENAMETOOLONG)) + " (the path leaves no room for the " + what_ +
             "'s temporary file beside it; give a shorter path)",
         false);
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
    OpenedFile named = file_system::CreateUnique(prefix_, name);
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
    if (const int error = file_system::NameUnnamed(fd_.get(), prefix_, name)) {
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

namespace corefit::io {

void RefuseOwnFiles(const std::string& path, const std::string& what, int input,
                    const std::string& input_name) {
  const std::optional<file_system::Identity> target = file_system::IdentityOf(path);
  if (!target) return;
  const auto refuse = [&](const std::string& reason) {
    throw Error("cannot write " + what + " '" + path + "': " + reason + "; give the " + what +
                    " another name",
                {}, ExitStatus::kBadInput);
  };
  if (input >= 0 && (target->regular || target->fifo)) {
    if (const auto read = file_system::IdentityOf(input); read && *read == *target) {
      refuse("it is " + input_name + ", which this run reads");
    }
  }
  // Standard output and standard error named as themselves (/dev/stdout) are shared, not
  // replaced; only a regular file that a new file would take the place of is lost.
  if (!target->regular || file_system::OwnDescriptor(path) >= 0) return;
  const struct {
    int fd;
    const char* name;
  } outputs[] = {{1, "standard output"}, {2, "standard error"}};
  for (const auto& o : outputs) {
    if (const auto written = file_system::IdentityOf(o.fd); written && *written == *target) {
      refuse(std::string("it is the file ") + o.name + " goes to, which the " + what +
             " would replace, losing what is written there");
    }
  }
}

}  // namespace corefit::io
