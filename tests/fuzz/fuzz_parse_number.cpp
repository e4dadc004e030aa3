// Any bytes as a typed line: ParseNumber never crashes and never yields a NaN or an infinity;
// the caller's store overflows to an infinity only for a magnitude beyond the stored range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "tests/fuzz/require.h"
#include "tests/support/support.h"
#include "text/number_text.h"

namespace {

using corefit::Extended;
using corefit::Store;
using corefit::testing::SameExtended;
using corefit::text::ParseNumber;

// The midpoint between the largest stored real and 2^128: from here on a store overflows.
constexpr Extended kStoreOverflow = 0x1.ffffffp127L;

using corefit::fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Extended value = ParseNumber(text);
  Require(!std::isnan(value), "NaN", text);
  Require(std::isfinite(value), "an infinite extended result", text);
  Require(std::isinf(Store(value)) == (std::fabs(value) >= kStoreOverflow),
          "a store that overflows below the stored range, or not beyond it", text);

  // The radix forms give whole numbers of 16 bits.
  const std::size_t start = text.find_first_not_of(' ');
  if (start != std::string_view::npos && text[start] == '&') {
    Require(value == std::trunc(value) && value >= -32768 && value <= 32767,
            "a radix form outside the signed 16-bit range", text);
  }

  // The number's length: the same value, and the text up to it reads as the whole text does.
  const corefit::text::NumberPrefix prefix = corefit::text::ParseNumberPrefix(text);
  Require(SameExtended(prefix.value, value), "the prefix reading differs", text);
  Require(prefix.length <= text.size(), "a length beyond the text", text);
  Require(prefix.length > 0 || value == 0, "no length for a number that is not 0", text);
  Require(SameExtended(ParseNumber(text.substr(0, prefix.length)), value),
          "the number's own text reads otherwise", text);

  // Leading blanks are skipped, however many there are.
  const std::string indented = "  " + std::string(text);
  Require(SameExtended(ParseNumber(indented), value), "leading blanks change the value", text);
  return 0;
}
