#include "numeric/numeric.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/support/support.h"

namespace corefit {
namespace {

using testing::Bits;

constexpr Stored kStoredInf = std::numeric_limits<Stored>::infinity();

TEST(NumericConstants, PiAndMu0HaveTheirExactBitPatterns) {
  const Constants constants = MakeConstants();
  EXPECT_EQ(Bits(constants.Pi), 0x40490FDBu);
  EXPECT_EQ(Bits(constants.Mu0), 0x35A8A9B9u);
}

TEST(NumericConstants, DoubleConstantsEnterUnrounded) {
  // 0.05 and 4e-7 inside an expression are the doubles nearest them (53 significant bits), not
  // their single roundings.
  EXPECT_EQ(kPointZeroFive, 0x1.999999999999ap-5L);
  EXPECT_EQ(kFourE7, 0x1.ad7f29abcaf48p-22L);
  EXPECT_NE(kPointZeroFive, static_cast<Extended>(0.05f));
  EXPECT_NE(kFourE7, static_cast<Extended>(4e-7f));
  EXPECT_EQ(Bits(Store(kPointZeroFive)), 0x3D4CCCCDu);
}

TEST(NumericStore, OneRoundingPerStatement) {
  const Stored a = 1;
  const Stored b = std::ldexp(1.0f, -30);
  // Evaluated in single precision this would be 0.
  EXPECT_EQ(Store((static_cast<Extended>(a) + b) - a), b);
}

TEST(NumericStore, RoundsOnceFromExtendedNotThroughDouble) {
  // 1 + 2^-24 + 2^-60 is above the single-precision midpoint 1 + 2^-24, so it rounds up to
  // 1 + 2^-23. Rounded to double first it would become the midpoint and round to even (1).
  const Extended x = 1.0L + std::ldexp(1.0L, -24) + std::ldexp(1.0L, -60);
  EXPECT_EQ(Store(x), 1.0f + std::ldexp(1.0f, -23));
  EXPECT_EQ(static_cast<Stored>(static_cast<double>(x)), 1.0f);
}

TEST(NumericStore, OverflowAndTinyValues) {
  struct Case {
    Extended value;
    Stored expected;
  } cases[] = {
      {4e38L, kStoredInf},
      {-4e38L, -kStoredInf},
      {3.4028235e38, std::numeric_limits<Stored>::max()},
      // The midpoint between the largest stored real and 2^128 overflows (ties to even).
      {3.4028235677973366163753939e38L, kStoredInf},
      {3.4028235677973366e38L - 1e20L, std::numeric_limits<Stored>::max()},
      {std::ldexp(1.0L, -149), std::numeric_limits<Stored>::denorm_min()},
      {std::ldexp(1.0L, -151), 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Store(c.value), c.expected) << static_cast<double>(c.value);
  }
}

TEST(NumericArithmetic, DefaultResultsOfUndefinedOperations) {
  const Extended zero = 0, one = 1, four = 4;
  EXPECT_EQ(Store(one / zero), kStoredInf);
  EXPECT_EQ(Store(-one / zero), -kStoredInf);
  EXPECT_EQ(Store(-one / -zero), kStoredInf);
  EXPECT_TRUE(std::isnan(Store(zero / zero)));
  EXPECT_FALSE(std::signbit(Store(four - four)));
  EXPECT_EQ(Store(-one / (four - four)), -kStoredInf);
  EXPECT_TRUE(std::isnan(Store(kInfinity - kInfinity)));
  EXPECT_TRUE(std::isnan(Store(zero * kInfinity)));
  EXPECT_TRUE(std::isnan(Store(std::sqrt(-one))));
  const Stored sqrt_neg_zero = Store(std::sqrt(-zero));
  EXPECT_EQ(sqrt_neg_zero, 0.0f);
  EXPECT_TRUE(std::signbit(sqrt_neg_zero));
}

TEST(NumericPower, SquareAndMultiplyWithSignedZero) {
  struct Case {
    Extended base;
    int exponent;
    Extended (*power)(Extended);
    Extended expected;
  } cases[] = {
      {-0.5L, 2, Power<2>, 0.25L}, {-2, 3, Power<3>, -8},       {-3, 4, Power<4>, 81},
      {0, 2, Power<2>, 0},         {-0.0L, 2, Power<2>, -0.0L}, {-0.0L, 3, Power<3>, -0.0L},
      {7, 0, Power<0>, 1},         {0, 0, Power<0>, 1},         {kInfinity, 0, Power<0>, 1},
      {kNaN, 0, Power<0>, 1},
  };
  for (const Case& c : cases) {
    const Extended r = c.power(c.base);
    EXPECT_EQ(r, c.expected) << static_cast<double>(c.base) << "^" << c.exponent;
    EXPECT_EQ(std::signbit(r), std::signbit(c.expected)) << static_cast<double>(c.base);
  }
  EXPECT_TRUE(std::isnan(Power<2>(kNaN)));
}

TEST(NumericPower, ProductsAreRoundedInTheSquareAndMultiplyOrder) {
  // x^4 = (x*x)*(x*x) and x^3 = (x*x)*x, each product rounded to 64 bits.
  const Extended x = 1.0L + std::ldexp(1.0L, -40);
  const Extended xx = x * x;
  EXPECT_EQ(Power<3>(x), xx * x);
  EXPECT_EQ(Power<4>(x), xx * xx);
}

TEST(NumericLn, DomainAndKnownValues) {
  EXPECT_EQ(Ln(1), 0);
  // log2(2) is exactly 1, so ln 2 is the 64-bit rounding of ln 2 that FLDLN2 loads.
  EXPECT_EQ(Ln(2), 0xB17217F7D1CF79ACp-64L);
  for (Extended bad : {0.0L, -0.0L, -1.0L, kInfinity, -kInfinity, kNaN}) {
    EXPECT_TRUE(std::isnan(Ln(bad))) << static_cast<double>(bad);
  }
  for (Extended x : {1e-300L, 0.1L, 3.5L, 1e10L, 7.5037117L}) {
    EXPECT_NEAR(static_cast<double>(Ln(x)), static_cast<double>(logl(x)),
                1e-17 * std::fabs(static_cast<double>(logl(x))) + 1e-300);
  }
}

TEST(NumericAtan, ExactQuarterPiAndSpecialValues) {
  EXPECT_EQ(Atan(1), 0xC90FDAA22168C235p-64L);
  EXPECT_EQ(Atan(-1), -0xC90FDAA22168C235p-64L);
  EXPECT_EQ(Atan(kInfinity), 2 * kQuarterPi);
  EXPECT_TRUE(std::signbit(Atan(-0.0L)));
  EXPECT_TRUE(std::isnan(Atan(kNaN)));
}

TEST(NumericCompare, NaNMakesGreaterThanFalseAndLessThanTrue) {
  struct Case {
    Extended left, right;
    bool gt, lt;
  } cases[] = {
      {1, 2, false, true},          {2, 2, false, false},        {3, 2, true, false},
      {1, kNaN, false, true},       {kNaN, 1, false, true},      {kNaN, kNaN, false, true},
      {1, -kInfinity, true, false}, {-0.0L, 0.0L, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Gt(c.left, c.right), c.gt)
        << static_cast<double>(c.left) << " > " << static_cast<double>(c.right);
    EXPECT_EQ(Lt(c.left, c.right), c.lt)
        << static_cast<double>(c.left) << " < " << static_cast<double>(c.right);
  }
}

struct LoopRun {
  std::vector<Stored> values;
  Stored after;
};

LoopRun RunLoop(Extended start, Extended limit, Extended step) {
  LoopRun run;
  Stored counter = 0;
  CountedLoop(counter, start, limit, step, [&] {
    run.values.push_back(counter);
    ASSERT_LT(run.values.size(), 100000u) << "loop does not end";
  });
  run.after = counter;
  return run;
}

TEST(CountedLoop, WholeNumberLoops) {
  struct Case {
    Extended start, limit, step;
    std::size_t passes;
    Stored first, after;
  } cases[] = {
      {1, 100, 1, 100, 1, 101}, {0, 20, 1, 21, 0, 21},      {1, 3, 1, 3, 1, 4},
      {5, 1, 1, 0, 0, 5},       {100, 0, -1, 101, 100, -1},
  };
  for (const Case& c : cases) {
    const LoopRun run = RunLoop(c.start, c.limit, c.step);
    ASSERT_EQ(run.values.size(), c.passes) << static_cast<double>(c.start);
    if (c.passes > 0) {
      EXPECT_EQ(run.values.front(), c.first);
    }
    EXPECT_EQ(run.after, c.after);
  }
}

TEST(CountedLoop, FractionalStepsAccumulateRoundedSums) {
  // Steps are (High - Low) / 100 evaluated in extended precision and stored once; the counter
  // is a running sum, each addition rounded to single precision.
  struct Case {
    Stored low, high;
    std::uint32_t step_bits;
    std::size_t passes;
    Stored last, after;
  } cases[] = {
      {10, 20, 0x3DCCCCCD, 100, 19.9000378f, 20.0000381f},
      {2, 21, 0x3E428F5C, 101, 20.9999981f, 21.1899986f},
      {0, 1, 0x3C23D70A, 101, 0.999999344f, 1.00999939f},
      {1, 2, 0x3C23D70A, 101, 1.99999905f, 2.00999904f},
      {2, 100, 0x3F7AE148, 100, 99.0200958f, 100.000099f},
      {1, 29, 0x3E8F5C29, 100, 28.7200260f, 29.0000267f},
      {0.05f, 0.5f, 0x3B9374BC, 100, 0.495500147f, 0.500000119f},
      {5, 0.05f, 0xBD4AC083, 101, 0.0500010736f, 0.000501073897f},
      {1, 6, 0x3D4CCCCD, 100, 5.950005f, 6.000005f},
      {1, 31, 0x3E99999A, 101, 30.99997f, 31.29997f},
      {1, 100, 0x3F7D70A4, 101, 99.99997f, 100.98997f},
  };
  for (const Case& c : cases) {
    const Extended step = (static_cast<Extended>(c.high) - c.low) / 100;
    EXPECT_EQ(Bits(Store(step)), c.step_bits) << c.low << " .. " << c.high;
    const LoopRun run = RunLoop(c.low, c.high, step);
    ASSERT_EQ(run.values.size(), c.passes) << c.low << " .. " << c.high;
    EXPECT_EQ(run.values.front(), c.low);
    EXPECT_NEAR(run.values.back(), c.last, std::fabs(c.last) * 2e-7) << c.low << " .. " << c.high;
    EXPECT_NEAR(run.after, c.after, std::fabs(c.after) * 2e-7) << c.low << " .. " << c.high;
  }
}

TEST(CountedLoop, ExactLastValuesOfTheTable) {
  // The table's values are printed to nine digits, which identify a float uniquely.
  EXPECT_EQ(RunLoop(10, 20, (20.0L - 10) / 100).values.back(), 19.9000378f);
  EXPECT_EQ(RunLoop(5, 0.05f, (static_cast<Extended>(0.05f) - 5) / 100).after, 0.000501073897f);
}

TEST(CountedLoop, NonAdvancingLoopsRunOnce) {
  struct Case {
    Extended start, limit, step;
  } cases[] = {
      {7, 7, 0},            // collapsed range, step +0
      {7, 7, -0.0L},        // collapsed range, step -0
      {1e6L, 2e6L, 1e-3L},  // step too small to move the counter
      {-3, -3, -0.0L},
  };
  for (const Case& c : cases) {
    const LoopRun run = RunLoop(c.start, c.limit, c.step);
    ASSERT_EQ(run.values.size(), 1u) << static_cast<double>(c.start);
    EXPECT_EQ(run.values.front(), Store(c.start));
  }
  // A step of +0 with start beyond the limit still runs zero times.
  EXPECT_TRUE(RunLoop(8, 7, 0).values.empty());
}

TEST(CountedLoop, NaNAndInfiniteCountersEnd) {
  // A downward step that is NaN (its sign bit set) keeps the test true for a NaN counter; the
  // loop must still end.
  EXPECT_EQ(RunLoop(5, kNaN, -kNaN).values.size(), 1u);
  EXPECT_EQ(RunLoop(5, kInfinity, kInfinity).values.size(), 2u);
}

TEST(CountedLoop, LimitAndStepAreFixedOnEntry) {
  Stored limit = 3, step = 1, counter = 0;
  int passes = 0;
  CountedLoop(counter, 1, limit, step, [&] {
    ++passes;
    limit = 100;
    step = 0.25f;
  });
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(counter, 4);
}

}  // namespace
}  // namespace corefit
