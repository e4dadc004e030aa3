// A quantity byte and any bytes as a value with a unit: the reader never crashes, gives a finite
// stored real or a reason, gives exactly the dialogue's stored value for a number without a
// unit, and reads the shortest text of what it gave back to the same bits.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/fuzz/require.h"
#include "text/number_text.h"
#include "text/units.h"

namespace {

using corefit::Store;
using corefit::text::Quantity;
using corefit::text::ReadValue;
using corefit::text::ValueReading;

using corefit::fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto quantity = static_cast<Quantity>(data[0] % 7);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const ValueReading r = ReadValue(text, quantity);
  if (!r.value) {
    Require(!r.error.empty(), "a refusal without a reason", text);
    return 0;
  }
  Require(r.error.empty(), "a value with a reason", text);
  Require(std::isfinite(*r.value), "a value that is not finite", text);

  // A whole text that is one number is the dialogue's value for it.
  const std::size_t start = text.find_first_not_of(" \t");
  const std::size_t end = text.find_last_not_of(" \t");
  const std::string_view trimmed = text.substr(start, end - start + 1);
  const corefit::text::NumberPrefix number = corefit::text::ParseNumberPrefix(trimmed);
  if (number.length == trimmed.size()) {
    Require(std::bit_cast<std::uint32_t>(*r.value) ==
                std::bit_cast<std::uint32_t>(Store(corefit::text::ParseNumber(trimmed))),
            "a plain number stored unlike the dialogue", text);
  }

  const std::string shortest = corefit::text::ShortestNumber(*r.value);
  const ValueReading back = ReadValue(shortest, quantity);
  Require(back.value &&
              std::bit_cast<std::uint32_t>(*back.value) == std::bit_cast<std::uint32_t>(*r.value),
          "the shortest text does not read back", text);
  return 0;
}
