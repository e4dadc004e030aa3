// The check of a fuzz target: a failed one says what broke and how long the input was, then aborts,
// so that libFuzzer reports the input as a finding.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace corefit::fuzz {

inline void Require(bool condition, const char* what, std::size_t input_size) {
  if (condition) return;
  std::fprintf(stderr, "%s for a text of %zu bytes\n", what, input_size);
  std::abort();
}

inline void Require(bool condition, const char* what, std::string_view text) {
  Require(condition, what, text.size());
}

}  // namespace corefit::fuzz
