// Prints every finite stored real, reads the text back and checks that the same stored real
// returns (zero of either sign as +0) and that the text has at most 24 characters. Covers all
// 2^32 bit patterns on every hardware thread; run on demand, it takes minutes.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/number_text.h"

namespace {

using corefit::Store;
using corefit::Stored;
using corefit::text::FormatNumber;
using corefit::text::ParseNumber;

constexpr std::uint64_t kPatterns = std::uint64_t{1} << 32;
// kPatterns is a whole multiple of this, 4096 chunks, so the inner loop needs no check against the
// end of the range.
constexpr std::uint64_t kChunk = std::uint64_t{1} << 20;
constexpr std::size_t kShown = 10;

struct Mismatch {
  std::uint32_t pattern;
  std::string text;
};

}  // namespace

int main() {
  const auto started = std::chrono::steady_clock::now();
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());

  std::atomic<std::uint64_t> next_chunk{0};
  std::atomic<std::uint64_t> mismatches{0};
  std::atomic<std::uint64_t> finite{0};
  std::mutex shown_lock;
  std::vector<Mismatch> shown;

  const auto work = [&] {
    std::uint64_t local_mismatches = 0;
    std::uint64_t local_finite = 0;
    for (;;) {
      // The atomic add hands each chunk to one thread only; a thread stops once its claim starts
      // at or beyond kPatterns.
      const std::uint64_t first = next_chunk.fetch_add(kChunk);
      if (first >= kPatterns) break;
      // The counter is 64 bits wide because the last chunk ends at 2^32, which a 32-bit counter
      // would wrap to 0 and never reach.
      for (std::uint64_t p = first; p < first + kChunk; ++p) {
        const auto pattern = static_cast<std::uint32_t>(p);
        const Stored value = std::bit_cast<Stored>(pattern);
        if (!std::isfinite(value)) continue;
        ++local_finite;
        const std::optional<std::string> text = FormatNumber(value);
        // Minus zero, 0x80000000, also compares equal to 0, so both zeros expect pattern 0.
        const std::uint32_t expected = value == 0 ? 0 : pattern;
        // The bits are compared, not the values, since == would accept -0 for +0. A missing text
        // counts as a mismatch and is never dereferenced.
        if (text.has_value() && text->size() <= 24 &&
            std::bit_cast<std::uint32_t>(Store(ParseNumber(*text))) == expected) {
          continue;
        }
        ++local_mismatches;
        const std::lock_guard<std::mutex> lock(shown_lock);
        shown.push_back({pattern, text.value_or("(none)")});
        std::sort(shown.begin(), shown.end(),
                  [](const Mismatch& a, const Mismatch& b) { return a.pattern < b.pattern; });
        // Dropping the largest pattern after each sort leaves the ten lowest mismatches, whichever
        // thread found them first.
        if (shown.size() > kShown) shown.pop_back();
      }
    }
    // Adding the local counts once per thread keeps the shared atomics out of the inner loop.
    mismatches += local_mismatches;
    finite += local_finite;
  };

  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
  // After the joins no worker can touch shown, so it is read below without the lock.
  for (std::thread& t : pool) t.join();

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::printf("%llu finite values checked on %u threads in %.1f s\n",
              static_cast<unsigned long long>(finite.load()), threads, seconds);
  std::printf("%llu mismatches\n", static_cast<unsigned long long>(mismatches.load()));
  for (const Mismatch& m : shown) std::printf("  0x%08X [%s]\n", m.pattern, m.text.c_str());
  return mismatches == 0 ? 0 : 1;
}
