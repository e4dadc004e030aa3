// Exact arithmetic: stored and extended reals, powers, ln, atan, comparisons, counted loops.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

namespace corefit {

// Every variable is a single-precision "stored real"; every intermediate result of an
// expression is an x87 80-bit "extended real". A statement evaluates in Extended and rounds
// once, with Store, when it assigns.
using Stored = float;
using Extended = long double;

static_assert(std::numeric_limits<Extended>::digits == 64,
              "corefit needs long double to be the 80-bit x87 extended format with a 64-bit "
              "significand (x86-64 Linux with g++ or clang++)");
static_assert(std::numeric_limits<Stored>::is_iec559 && std::numeric_limits<Stored>::digits == 24,
              "corefit needs float to be IEEE 754 single precision");

// The two constants with a fraction are double-precision values that enter an expression
// unrounded (0.05 is not first rounded to single precision).
inline constexpr Extended kPointZeroFive = static_cast<Extended>(0.05);
inline constexpr Extended kFourE7 = static_cast<Extended>(4e-7);

// Rounds an extended real once to the nearest stored real, ties to even. The conversion goes
// straight from the 80-bit format to single precision, never through double.
inline Stored Store(Extended x) {
  return static_cast<Stored>(x);
}

inline constexpr Extended kNaN = std::numeric_limits<Extended>::quiet_NaN();
inline constexpr Extended kInfinity = std::numeric_limits<Extended>::infinity();

// Whole-number powers by square-and-multiply, most significant exponent bit first. A zero base
// keeps its sign, so (-0)^2 = -0; any base to the power 0 is 1.
template <int N>
inline Extended Power(Extended x) {
  static_assert(N >= 0 && N < 65536, "only non-negative whole exponents below 65536");
  if constexpr (N == 0) {
    return 1;
  } else {
    if (x == 0) return x;
    Extended r = x;
    int top = 0;
    while ((N >> (top + 1)) != 0) ++top;
    for (int bit = top - 1; bit >= 0; --bit) {
      r = r * r;
      if ((N >> bit) & 1) r = r * x;
    }
    return r;
  }
}

// Natural logarithm as ln(2) * log2(x) in one x87 FYL2X. Zero, negatives, both infinities and
// NaN give NaN (the logarithm of 0 is not -inf, that of +inf not +inf).
inline Extended Ln(Extended x) {
  if (!(x > 0 && x < kInfinity)) return kNaN;
  Extended result;
  asm("fldln2\n\t"
      "fxch\n\t"
      "fyl2x"
      : "=t"(result)
      : "0"(x)
      : "st(1)");
  return result;
}

// pi/4 rounded to the 64-bit significand: 0xC90FDAA22168C235 * 2^-64.
inline constexpr Extended kQuarterPi = 0xC90FDAA22168C235p-64L;

// Arctangent; at +-1 it is exactly +-kQuarterPi.
inline Extended Atan(Extended x) {
  if (x == 1) return kQuarterPi;
  if (x == -1) return -kQuarterPi;
  if (x == 0) return x;
  return atanl(x);
}

// The only two comparisons of the program. Greater-than is false when an operand is NaN;
// less-than is TRUE then, unlike C++'s <.
inline bool Gt(Extended left, Extended right) {
  return left > right;
}
inline bool Lt(Extended left, Extended right) {
  return !(left >= right);
}

// A counted loop with a real counter. The limit, then the step, then the start are stored
// once on entry; the body runs while counter <= limit (step with sign bit 0) or
// counter >= limit (sign bit 1), the test coming before every pass; after each pass the
// counter becomes step + counter, stored once.
//
// A pass whose increment leaves the stored counter unchanged (a step of +-0, a step too small
// to move the counter, or a counter that has become NaN) is the last one, so a collapsed range
// is visited once at its single value and no loop can run forever.
//
// Body is called with no arguments and reads the counter through the variable it refers to.
template <class Body>
inline void CountedLoop(Stored& counter, Extended start, Extended limit, Extended step,
                        Body&& body) {
  const Stored limit_copy = Store(limit);
  const Stored step_copy = Store(step);
  counter = Store(start);
  const bool downward = std::signbit(step_copy);
  while (downward ? !Gt(limit_copy, counter) : !Lt(limit_copy, counter)) {
    body();
    const Stored next = Store(static_cast<Extended>(step_copy) + counter);
    const bool advanced = next != counter && !std::isnan(next);
    counter = next;
    if (!advanced) break;
  }
}

// A fixed array indexed as the dialogue and the model name its elements: PointB(1) .. PointB(3),
// PointH(4) .. PointH(6). Indexing outside First .. First + Count - 1 is a programming error.
template <class T, int First, std::size_t Count>
struct Indexed {
  T element[Count] = {};
  constexpr T& operator()(int i) { return element[i - First]; }
  constexpr const T& operator()(int i) const { return element[i - First]; }
  friend constexpr bool operator==(const Indexed&, const Indexed&) = default;
};

}  // namespace corefit
