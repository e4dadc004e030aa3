// Four bytes as the bit pattern of a stored real: a finite value prints as at most 24
// characters of the number alphabet and reads back as the same stored real (both zeros as +0);
// an infinity or NaN has no text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size != sizeof(std::uint32_t)) return -1;  // not a bit pattern: keep it out of the corpus
  std::uint32_t pattern = 0;
  std::memcpy(&pattern, data, sizeof pattern);
  if (const char* fault = corefit::testing::RoundTripFault(pattern)) {
    std::fprintf(stderr, "%s for the bit pattern 0x%08X\n", fault, static_cast<unsigned>(pattern));
    std::abort();
  }
  return 0;
}
