// Files and descriptors: a file without a name that holds text on disk until it is read back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "io/unique_fd.h"

namespace corefit::io {

// Text that would take too much memory to keep, kept on disk instead: an unnamed temporary
// file in `folder` (or, where that cannot be or `folder` is empty, in $TMPDIR or /tmp), removed
// from its folder as soon as it is made, so that it vanishes however the program ends. Failures
// throw corefit::Error "cannot write the WHAT's scratch file: reason" with
// ExitStatus::kCannotWrite.
class ScratchFile {
 public:
  ScratchFile(const std::string& folder, std::string what);

  void Append(std::string_view bytes);
  // Gives everything appended so far, in order, a piece at a time.
  void ReadBack(const std::function<void(std::string_view)>& piece) const;
  bool empty() const { return size_ == 0; }

 private:
  [[noreturn]] void Fail(int error) const;

  std::string what_;
  UniqueFd fd_;
  std::size_t size_ = 0;
};

}  // namespace corefit::io
