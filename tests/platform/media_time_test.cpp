/*
 * Tests MediaTime, a time held as a 64-bit value over a 32-bit timescale, plus invalid and
 * infinite kinds. The cases expect addition and subtraction to be exact over the least common
 * multiple of the two timescales. When that multiple cannot hold the result, they expect rounding
 * over the larger timescale, or saturation to an infinity instead of wrap-around. They also cover
 * value comparison, scaling by an integer or a ratio, and conversion from and to seconds. Table
 * cases carry labels through SCOPED_TRACE so a failure names its row.
 */
#include "platform/core/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace morvex {
namespace {

// These bounds probe overflow edges; kMin64 has no positive counterpart in 64 bits.
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// Same value and same timescale, not just equal by value.
void expectExactly(MediaTime actual, std::int64_t value, std::int32_t timescale) {
  // Checked first so an invalid or infinite result fails here instead of being judged on its
  // numeric fields.
  EXPECT_TRUE(actual.isNumeric());
  EXPECT_EQ(actual.value, value);
  EXPECT_EQ(actual.timescale, timescale);
}

// One labelled row: the two operands and the exact value and timescale the result must have.
struct BinaryCase {
  const char* what;
  MediaTime a, b;
  std::int64_t value;
  std::int32_t timescale;
};

TEST(MediaTime, AddIsExactOverTheLeastCommonMultiple) {
  // Worked example for row two: the lcm of 24 and 30 is 120, so the sum is 5/120 + 4/120 = 9/120.
  const BinaryCase cases[] = {
      {"same timescale", MediaTime(1, 600), MediaTime(2, 600), 3, 600},
      {"lcm of 24 and 30", MediaTime(1, 24), MediaTime(1, 30), 9, 120},
      {"ntsc frame plus a second", MediaTime(1001, 30000), MediaTime(1, 1), 31001, 30000},
      {"negative operand", MediaTime(-3, 2), MediaTime(1, 3), -7, 6},
      {"zero keeps the other's timescale", MediaTime(0, 1), MediaTime(5, 48000), 5, 48000},
      {"large but representable", MediaTime(kMax64 - 1, 1), MediaTime(1, 1), kMax64, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectExactly(add(c.a, c.b), c.value, c.timescale);
    // The free function and the operator must agree on every row.
    expectExactly(c.a + c.b, c.value, c.timescale);
  }
}

TEST(MediaTime, SubtractIsExact) {
  const BinaryCase cases[] = {
      {"same timescale", MediaTime(5, 600), MediaTime(2, 600), 3, 600},
      {"lcm", MediaTime(1, 24), MediaTime(1, 30), 1, 120},
      {"to negative", MediaTime(1, 2), MediaTime(3, 2), -2, 2},
      {"minimum value subtracted", MediaTime(-1, 1), MediaTime(kMin64, 1), kMax64, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectExactly(subtract(c.a, c.b), c.value, c.timescale);
  }
}

// p equals kMax32, the larger timescale, so results land over p whichever operand comes first.
TEST(MediaTime, RoundsToTheLargerTimescaleWhenTheLcmDoesNotFit) {
  // Two large primes: the lcm exceeds 32 bits and the exact sum reduces to nothing smaller.
  const std::int32_t p = 2147483647, q = 2147483629;
  // 1/p + 1/q over p is (p + q) / q = 2.0000000084..., rounded to 2.
  expectExactly(add(MediaTime(1, p), MediaTime(1, q)), 2, p);
  expectExactly(add(MediaTime(1, q), MediaTime(1, p)), 2, p);
  // An exact value that overflows 64 bits over the lcm still fits over the larger timescale.
  expectExactly(add(MediaTime(kMax64 / 4, 1000), MediaTime(1, 999)), kMax64 / 4 + 1, 1000);
}

TEST(MediaTime, KeepsAnExactResultEvenWhenTheLcmDoesNotFit) {
  // 1/2p + 1/2q = (p + q) / 2pq = 40002 / pq: the lcm 2pq needs 32 bits unsigned, pq does not.
  const std::int32_t p = 40001, q = 40003;
  // p * q is 1600160003, below kMax32, so the expected timescale itself does not overflow int32.
  expectExactly(add(MediaTime(1, 2 * p), MediaTime(1, 2 * q)), 40002, p * q);
}

TEST(MediaTime, SaturatesInsteadOfWrapping) {
  const MediaTime big(kMax64, 1);
  EXPECT_EQ(add(big, MediaTime(1, 1)).kind, MediaTime::Kind::PositiveInfinity);
  EXPECT_EQ(add(MediaTime(kMin64, 1), MediaTime(-1, 1)).kind, MediaTime::Kind::NegativeInfinity);
  EXPECT_EQ(subtract(MediaTime(kMin64, 1), MediaTime(1, 1)).kind, MediaTime::Kind::NegativeInfinity);
  EXPECT_EQ(multiply(big, 2).kind, MediaTime::Kind::PositiveInfinity);
  EXPECT_EQ(multiply(big, -2).kind, MediaTime::Kind::NegativeInfinity);
  // kMax64 times kMax32 cannot fit any finite value.
  EXPECT_EQ(multiplyByRatio(big, kMax32, 1).kind, MediaTime::Kind::PositiveInfinity);
  // No timescale holds this sum, so the expected result is infinity, not a rounded finite value.
  EXPECT_EQ(add(MediaTime(kMax64, 1000), MediaTime(kMax64, 999)).kind, MediaTime::Kind::PositiveInfinity);
}

TEST(MediaTime, ComparesByValue) {
  EXPECT_EQ(MediaTime(1, 2), MediaTime(2, 4));
  EXPECT_EQ(compare(MediaTime(1, 2), MediaTime(2, 4)), 0);
  EXPECT_LT(MediaTime(1001, 30000), MediaTime(1, 29));
  EXPECT_GT(MediaTime(-1, 3), MediaTime(-1, 2));
  // Equal numerators, so the smaller timescale is larger. The cross products here exceed 64 bits.
  EXPECT_LT(MediaTime(kMax64, kMax32), MediaTime(kMax64, kMax32 - 1));
  EXPECT_LT(MediaTime::negativeInfinity(), MediaTime(kMin64, 1));
  EXPECT_GT(MediaTime::positiveInfinity(), MediaTime(kMax64, 1));
  // Invalid times equal each other and order after everything else.
  EXPECT_EQ(compare(MediaTime::invalid(), MediaTime::invalid()), 0);
  EXPECT_EQ(compare(MediaTime::invalid(), MediaTime::positiveInfinity()), 1);
  EXPECT_EQ(compare(MediaTime(1, 1), MediaTime::invalid()), -1);
  // The winning operand comes back with its own timescale, 2, not converted to a common one.
  expectExactly(maximum(MediaTime(1, 2), MediaTime(1, 3)), 1, 2);
  expectExactly(minimum(MediaTime(1, 2), MediaTime(1, 3)), 1, 3);
}

TEST(MediaTime, Multiplies) {
  expectExactly(multiply(MediaTime(1001, 30000), 3), 3003, 30000);
  expectExactly(multiply(MediaTime(5, 2), -2), -10, 2);
  // A zero product keeps the operand's timescale.
  expectExactly(multiply(MediaTime(5, 2), 0), 0, 2);
  EXPECT_FALSE(multiply(MediaTime::invalid(), 2).isValid());
  EXPECT_EQ(multiply(MediaTime::positiveInfinity(), -1).kind, MediaTime::Kind::NegativeInfinity);
  // Infinity times zero has no value, so the result is invalid rather than zero.
  EXPECT_FALSE(multiply(MediaTime::positiveInfinity(), 0).isValid());
}

TEST(MediaTime, MultipliesByRatio) {
  struct Case {
    const char* what;
    MediaTime t;
    std::int32_t multiplier, divisor;
    std::int64_t value;
    std::int32_t timescale;
  };
  const Case cases[] = {
      {"1001/1000 conform of an ntsc frame stays exact", MediaTime(1001, 30000), 1001, 1000, 1002001, 30000000},
      {"1000/1001 back, kept on its own timescale", MediaTime(1002001, 30000000), 1000, 1001, 1001000, 30000000},
      {"exact over the own timescale", MediaTime(30, 30), 1, 2, 15, 30},
      {"negative divisor", MediaTime(3, 1), 1, -3, -1, 1},
      {"one second at 25/24", MediaTime(24, 24), 25, 24, 25, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expectExactly(multiplyByRatio(c.t, c.multiplier, c.divisor), c.value, c.timescale);
  }
  // A zero divisor yields invalid instead of a division fault.
  EXPECT_FALSE(multiplyByRatio(MediaTime(1, 1), 1, 0).isValid());
}

TEST(MediaTime, RoundsHalvesAwayFromZeroWhenNotRepresentable) {
  // Halving needs timescale 2 x kMax32, which does not fit; kMax64 / 2 over kMax32 is x.5.
  const MediaTime odd(kMax64, kMax32);
  const MediaTime half = multiplyByRatio(odd, 1, 2);
  // kMax64 is odd, so kMax64 / 2 truncates; rounding the half away from zero adds one.
  expectExactly(half, kMax64 / 2 + 1, kMax32);
  const MediaTime negativeHalf = multiplyByRatio(MediaTime(-kMax64, kMax32), 1, 2);
  expectExactly(negativeHalf, -(kMax64 / 2 + 1), kMax32);
}

TEST(MediaTime, FromSeconds) {
  struct Case {
    double seconds;
    std::int32_t timescale;
    std::int64_t value;
  };
  // Both 2.5 and -2.5 round away from zero to 3 and -3. -0.0004 * 1000 is -0.4, which rounds to a
  // plain 0.
  const Case cases[] = {{1.5, 600, 900}, {0.0, 1, 0}, {2.5, 1, 3}, {-2.5, 1, -3}, {1.0 / 3.0, 3, 1}, {-0.0004, 1000, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    expectExactly(MediaTime::fromSeconds(c.seconds, c.timescale), c.value, c.timescale);
  }
  EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), 600).isValid());
  EXPECT_FALSE(MediaTime::fromSeconds(1, 0).isValid());
  EXPECT_EQ(MediaTime::fromSeconds(INFINITY, 600).kind, MediaTime::Kind::PositiveInfinity);
  // -1e300 is outside the 64-bit range, so it saturates to negative infinity.
  EXPECT_EQ(MediaTime::fromSeconds(-1e300, 600).kind, MediaTime::Kind::NegativeInfinity);
  EXPECT_DOUBLE_EQ(MediaTime(1001, 30000).seconds(), 1001.0 / 30000.0);
}

TEST(MediaTime, InvalidAndInfinity) {
  // A default-constructed time is invalid, like one with a zero or negative timescale.
  EXPECT_FALSE(MediaTime().isValid());
  EXPECT_FALSE(MediaTime(1, 0).isValid());
  EXPECT_FALSE(MediaTime(1, -5).isValid());
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_EQ(MediaTime::positiveInfinity().seconds(), INFINITY);
  EXPECT_EQ(MediaTime::negativeInfinity().seconds(), -INFINITY);
  EXPECT_FALSE(add(MediaTime::invalid(), MediaTime(1, 1)).isValid());
  // Opposite infinities cancel to invalid, much as they give NaN in floating point.
  EXPECT_FALSE(add(MediaTime::positiveInfinity(), MediaTime::negativeInfinity()).isValid());
  EXPECT_EQ(add(MediaTime::positiveInfinity(), MediaTime(-5, 1)).kind, MediaTime::Kind::PositiveInfinity);
  EXPECT_EQ(subtract(MediaTime(5, 1), MediaTime::positiveInfinity()).kind, MediaTime::Kind::NegativeInfinity);
  EXPECT_FALSE(subtract(MediaTime::positiveInfinity(), MediaTime::positiveInfinity()).isValid());
  // Unary negation flips the value and keeps the timescale.
  expectExactly(-MediaTime(3, 4), -3, 4);
}

}  // namespace
}  // namespace morvex
