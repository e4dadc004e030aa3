// Four bytes as the bit pattern of a stored real: a finite value prints as at most 24
// characters of the number alphabet and reads back as the same stored real (both zeros as +0);
// an infinity or NaN has no text.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "console/number_text.h"

namespace {

using corefit::Store;
using corefit::Stored;
using corefit::console::FormatNumber;
using corefit::console::ParseNumber;

void Require(bool condition, const char* what, std::uint32_t pattern) {
  if (condition) return;
  std::fprintf(stderr, "%s for the bit pattern 0x%08X\n", what, static_cast<unsigned>(pattern));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size != sizeof(std::uint32_t)) return -1;  // not a bit pattern: keep it out of the corpus
  std::uint32_t pattern = 0;
  std::memcpy(&pattern, data, sizeof pattern);
  const Stored value = std::bit_cast<Stored>(pattern);

  const std::optional<std::string> text = FormatNumber(value);
  if (!std::isfinite(value)) {
    Require(!text.has_value(), "a text for a value that is not finite", pattern);
    return 0;
  }
  Require(text.has_value(), "no text for a finite value", pattern);
  Require(text->size() <= 24, "a text longer than 24 characters", pattern);
  Require(text->find_first_not_of(" -.0123456789E+") == std::string::npos,
          "a character outside the number alphabet", pattern);
  const std::uint32_t expected = value == 0 ? 0 : pattern;
  Require(std::bit_cast<std::uint32_t>(Store(ParseNumber(*text))) == expected,
          "the text reads back as another stored real", pattern);
  return 0;
}
