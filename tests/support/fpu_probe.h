// A candidate whose evaluation shows the x87 precision, for the tests of the floating-point
// settings check (numeric/fpu.h): on Linux in fpu_test.cpp, on Windows under wine in
// fpu_check.cpp. Needs only the program's own headers.
#pragma once

#include <bit>
#include <cstdint>

#include "model/model.h"
#include "numeric/fpu.h"
#include "tests/support/support.h"

namespace corefit::testing {

// A ferrite candidate whose evaluation depends on the x87 precision: with 53 bits some sums
// round differently, and the fit error changes in its last bits. kSensitiveFitError is its fit
// error with 64 bits.
inline constexpr Candidate kSensitive{
    .Hc = 0x1.1b5196p+2f, .Br = 0x1.b9a802p-3f, .Bs = 0x1.4c9922p-2f};
inline constexpr std::uint32_t kSensitiveFitError = 0x3fde98b3;

// Keeps the compiler from computing across a change of the settings: `value` is taken to be
// read and changed here, in memory.
template <class T>
inline void Barrier(T& value) {
  asm volatile("" : "+m"(value) : : "memory");
}

// The bits of kSensitive's fit error with the settings in force now, for the ferrite data.
inline std::uint32_t SensitiveFitErrorNow() {
  EnteredData data = Enter(kFerrite);
  Candidate c = kSensitive;
  Barrier(data);
  Barrier(c);
  Stored fit_error = EvaluateCandidate(data, c).FitError;
  Barrier(fit_error);
  return std::bit_cast<std::uint32_t>(fit_error);
}

inline FpuControl WithX87Precision53(FpuControl c) {
  c.x87 = static_cast<std::uint16_t>((c.x87 & ~kX87PrecisionBits) | kX87Precision53);
  return c;
}

}  // namespace corefit::testing
