// The floating-point settings check: what it sets, and that a candidate evaluated with 53-bit x87
// precision comes out as with 64 bits once the check has run.
#include "numeric/fpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "search/pool.h"
#include "search/search.h"
#include "tests/support/fpu_probe.h"

namespace corefit {
namespace {

using testing::kSensitiveFitError;
using testing::SensitiveFitErrorNow;
using testing::WithX87Precision53;

// Puts this thread's settings back however the test ends.
class FpuGuard {
 public:
  FpuGuard() : saved_(ReadFpuControl()) {}
  ~FpuGuard() { WriteFpuControl(saved_); }
  FpuGuard(const FpuGuard&) = delete;
  FpuGuard& operator=(const FpuGuard&) = delete;
  const FpuControl& saved() const { return saved_; }

 private:
  FpuControl saved_;
};

TEST(FpuControl, ExactArithmeticSetsPrecisionRoundingAndMasks) {
  const struct {
    std::uint16_t x87;
    std::uint32_t mxcsr;
    std::uint16_t x87_needed;
    std::uint32_t mxcsr_needed;
  } cases[] = {
      {0x037F, 0x1F80, 0x037F, 0x1F80},  // what Linux and mingw-w64 start with: nothing to do
      {0x027F, 0x1F80, 0x037F, 0x1F80},  // 53 bits, as Windows starts a thread
      {0x007F, 0x1F80, 0x037F, 0x1F80},  // 24 bits
      {0x0F7F, 0x1F80, 0x037F, 0x1F80},  // rounding toward zero
      {0x0372, 0x1F80, 0x037F, 0x1F80},  // zero divide, overflow, invalid unmasked
      {0x037F, 0x9FC0, 0x037F, 0x1F80},  // flush to zero, denormals are zero
      {0x037F, 0x7F80, 0x037F, 0x1F80},  // SSE rounding toward zero
      {0x037F, 0x0000, 0x037F, 0x1F80},  // SSE exceptions unmasked
      {0x037F, 0x1FBF, 0x037F, 0x1FBF},  // the status flags stay
  };
  for (const auto& c : cases) {
    const FpuControl needed = ExactArithmetic({.x87 = c.x87, .mxcsr = c.mxcsr});
    EXPECT_EQ(needed.x87, c.x87_needed) << std::hex << c.x87;
    EXPECT_EQ(needed.mxcsr, c.mxcsr_needed) << std::hex << c.mxcsr;
  }
}

TEST(FpuControl, A53BitPrecisionIsPutRightBeforeTheCandidateIsEvaluated) {
  const FpuGuard guard;
  ASSERT_EQ(guard.saved(), ExactArithmetic(guard.saved())) << "the test starts with 64 bits";
  EXPECT_EQ(SensitiveFitErrorNow(), kSensitiveFitError);

  WriteFpuControl(WithX87Precision53(guard.saved()));
  EXPECT_NE(SensitiveFitErrorNow(), kSensitiveFitError) << "the candidate shows the precision";

  EXPECT_TRUE(EnsureExactArithmetic());
  EXPECT_EQ(ReadFpuControl().x87 & kX87PrecisionBits, kX87Precision64);
  EXPECT_EQ(SensitiveFitErrorNow(), kSensitiveFitError);
  EXPECT_FALSE(EnsureExactArithmetic()) << "nothing left to do";
}

TEST(FpuControl, WorkerThreadsCheckBeforeEachJob) {
  const FpuGuard guard;
  // Threads made now start with 53 bits where they inherit the settings (Linux), as Windows
  // starts every thread.
  WriteFpuControl(WithX87Precision53(guard.saved()));
  WorkerPool pool(2);
  std::mutex mutex;
  std::vector<std::uint16_t> seen;
  std::atomic<int> entered = 0;
  pool.Start([&] {
    const std::uint16_t x87 = ReadFpuControl().x87;
    const std::lock_guard lock(mutex);
    seen.push_back(x87);
    ++entered;
  });
  while (entered.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pool.Finish();
  WriteFpuControl(guard.saved());
  ASSERT_FALSE(seen.empty());
  for (const std::uint16_t x87 : seen) EXPECT_EQ(x87 & kX87PrecisionBits, kX87Precision64);
}

}  // namespace
}  // namespace corefit
