// The processor's floating-point settings that the exact arithmetic relies on, checked and set.
#pragma once

#include <cstdint>

namespace corefit {

// Every extended-real operation runs on the x87 unit, whose control word chooses the precision
// and the rounding of each result; the SSE unit (MXCSR) does the double and float work of the
// number texts. A process normally starts with what the arithmetic needs, but not always: the
// Windows x64 convention starts threads with 53-bit x87 precision, and a runtime or a loaded
// DLL may change either register. With 53 bits every sum and product is rounded differently
// and the search finds another result.
//
// x87 control word (16 bits):
//   bits 0-5   exception masks (invalid, denormal, zero divide, overflow, underflow, precision)
//   bits 8-9   precision control: 00 = 24 bits, 10 = 53 bits, 11 = 64 bits
//   bits 10-11 rounding control: 00 = to nearest, ties to even
// MXCSR (32 bits):
//   bit 6      denormals are zero          bits 7-12  exception masks
//   bits 13-14 rounding control (00 = to nearest)      bit 15  flush to zero
struct FpuControl {
  std::uint16_t x87 = 0;
  std::uint32_t mxcsr = 0;
  friend bool operator==(const FpuControl&, const FpuControl&) = default;
};

inline constexpr std::uint16_t kX87ExceptionMasks = 0x003F;
inline constexpr std::uint16_t kX87PrecisionBits = 0x0300;
inline constexpr std::uint16_t kX87Precision64 = 0x0300;
inline constexpr std::uint16_t kX87Precision53 = 0x0200;
inline constexpr std::uint16_t kX87RoundingBits = 0x0C00;
inline constexpr std::uint32_t kMxcsrExceptionMasks = 0x1F80;
inline constexpr std::uint32_t kMxcsrDenormalsAreZero = 0x0040;
inline constexpr std::uint32_t kMxcsrRoundingBits = 0x6000;
inline constexpr std::uint32_t kMxcsrFlushToZero = 0x8000;

// The "memory" clobbers keep the compiler from moving loads, stores and the arithmetic that
// depends on them across a read or a change of the settings.
inline FpuControl ReadFpuControl() {
  FpuControl c;
  asm volatile("fnstcw %0" : "=m"(c.x87) : : "memory");
  asm volatile("stmxcsr %0" : "=m"(c.mxcsr) : : "memory");
  return c;
}

inline void WriteFpuControl(const FpuControl& c) {
  asm volatile("fldcw %0" : : "m"(c.x87) : "memory");
  asm volatile("ldmxcsr %0" : : "m"(c.mxcsr) : "memory");
}

// The settings of `c` with what the arithmetic needs: 64-bit x87 precision, rounding to nearest
// on both units, every exception masked (IEEE default results, no traps), subnormal numbers
// kept. The other bits (the MXCSR status flags) stay.
constexpr FpuControl ExactArithmetic(FpuControl c) {
  c.x87 = static_cast<std::uint16_t>((c.x87 & ~(kX87PrecisionBits | kX87RoundingBits)) |
                                     kX87Precision64 | kX87ExceptionMasks);
  c.mxcsr = (c.mxcsr & ~(kMxcsrRoundingBits | kMxcsrFlushToZero | kMxcsrDenormalsAreZero)) |
            kMxcsrExceptionMasks;
  return c;
}

// Checks this thread's settings and sets them when they differ from ExactArithmetic; true when
// it had to. Called at the start of the program and of every job a worker thread runs, before
// any arithmetic there. Two register reads when nothing is to be done.
inline bool EnsureExactArithmetic() {
  const FpuControl now = ReadFpuControl();
  const FpuControl needed = ExactArithmetic(now);
  if (now == needed) return false;
  WriteFpuControl(needed);
  return true;
}

}  // namespace corefit
