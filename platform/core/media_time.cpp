/*
 * Implements MediaTime arithmetic with 128-bit intermediates, so that a 64-bit value times a
 * 32-bit timescale cannot overflow before the range checks. add, subtract, multiply and
 * multiplyByRatio first try an exact result over a common timescale. Otherwise they pass a
 * numerator/denominator pair to fromRational, which reduces it, rounds it or saturates it. Invalid
 * times propagate through every arithmetic operation, and all comparisons go through compare,
 * which cross-multiplies rather than converting to seconds.
 */
#include "platform/core/media_time.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>

namespace morvex {

namespace {

__extension__ typedef __int128 i128;

constexpr i128 kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr i128 kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr i128 kInt32Max = std::numeric_limits<std::int32_t>::max();

i128 abs128(i128 v) { return v < 0 ? -v : v; }

i128 gcd128(i128 a, i128 b) {
  a = abs128(a);
  b = abs128(b);
  while (b != 0) {
    i128 t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// n / d rounded to the nearest integer, halves away from zero; d > 0.
i128 divideRounded(i128 n, i128 d) {
  i128 q = n / d;
  i128 r = n % d;
  // For example, -7 / 2 gives q = -3 and r = -1; since 2 × 1 >= 2, q becomes -4, so -3.5 rounds to
  // -4.
  if (2 * abs128(r) >= d) q += (n < 0) ? -1 : 1;
  return q;
}

bool fitsInt64(i128 v) { return v >= kInt64Min && v <= kInt64Max; }

MediaTime saturated(i128 sign) {
  return sign < 0 ? MediaTime::negativeInfinity() : MediaTime::positiveInfinity();
}

// num / den seconds (den > 0) as a time: exact over a timescale that divides into 32 bits when one
// exists (preferring `preferred` when it is exact), else rounded to `preferred`.
MediaTime fromRational(i128 num, i128 den, std::int32_t preferred) {
  // Zero keeps the preferred timescale rather than reducing to 0/1.
  if (num == 0) return MediaTime(0, preferred);
  // Exact over the preferred timescale?
  i128 scaled = num * preferred;
  // For example, 1/3 s with preferred 600 gives scaled = 600, which 3 divides, so the result is
  // 200/600.
  if (scaled % den == 0) {
    i128 v = scaled / den;
    if (fitsInt64(v)) return MediaTime(static_cast<std::int64_t>(v), preferred);
  }
  i128 g = gcd128(num, den);
  i128 rn = num / g;
  i128 rd = den / g;
  if (rd <= kInt32Max) {
    // A common multiple of the reduced denominator and the preferred timescale keeps the result
    // readable next to its operands; fall back to the reduced denominator alone.
    i128 l = rd / gcd128(rd, preferred) * preferred;
    if (l <= kInt32Max) {
      i128 v = rn * (l / rd);
      if (fitsInt64(v)) return MediaTime(static_cast<std::int64_t>(v), static_cast<std::int32_t>(l));
    }
    if (fitsInt64(rn)) return MediaTime(static_cast<std::int64_t>(rn), static_cast<std::int32_t>(rd));
  }
  // No exact timescale fits in 32 bits, so the value is rounded to the preferred timescale; if
  // even that exceeds 64 bits, the numerator's sign picks the infinity.
  i128 v = divideRounded(scaled, den);
  if (!fitsInt64(v)) return saturated(num);
  return MediaTime(static_cast<std::int64_t>(v), preferred);
}

int sign(MediaTime t) {
  switch (t.kind) {
    case MediaTime::Kind::PositiveInfinity: return 1;
    case MediaTime::Kind::NegativeInfinity: return -1;
    case MediaTime::Kind::Numeric: return t.value > 0 ? 1 : (t.value < 0 ? -1 : 0);
    case MediaTime::Kind::Invalid: return 0;
  }
  return 0;
}

}  // namespace

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t preferredTimescale) {
  if (std::isnan(seconds) || preferredTimescale <= 0) return MediaTime::invalid();
  if (std::isinf(seconds)) return seconds > 0 ? positiveInfinity() : negativeInfinity();
  long double v = std::round(static_cast<long double>(seconds) * preferredTimescale);
  // 2^63 is not an int64, so it already saturates; -2^63 is an int64, so only values below it go
  // to negative infinity.
  if (v >= 9223372036854775808.0L) return positiveInfinity();
  if (v < -9223372036854775808.0L) return negativeInfinity();
  return MediaTime(static_cast<std::int64_t>(v), preferredTimescale);
}

double MediaTime::seconds() const {
  switch (kind) {
    case Kind::Numeric: return static_cast<double>(value) / static_cast<double>(timescale);
    case Kind::PositiveInfinity: return std::numeric_limits<double>::infinity();
    case Kind::NegativeInfinity: return -std::numeric_limits<double>::infinity();
    case Kind::Invalid: break;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

MediaTime add(MediaTime a, MediaTime b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  if (a.isInfinite() || b.isInfinite()) {
    // Opposite infinities have no sum; otherwise the infinite operand wins over any finite one.
    if (a.isInfinite() && b.isInfinite() && a.kind != b.kind) return MediaTime::invalid();
    return a.isInfinite() ? a : b;
  }
  const i128 ta = a.timescale, tb = b.timescale;
  if (ta == tb) {
    i128 v = static_cast<i128>(a.value) + b.value;
    if (fitsInt64(v)) return MediaTime(static_cast<std::int64_t>(v), a.timescale);
  } else {
    // The lcm of the timescales; for example, 1/2 + 1/3 gives l = 6 and v = 3 + 2, so the result
    // is 5/6.
    i128 l = ta / gcd128(ta, tb) * tb;
    if (l <= kInt32Max) {
      i128 v = static_cast<i128>(a.value) * (l / ta) + static_cast<i128>(b.value) * (l / tb);
      if (fitsInt64(v)) return MediaTime(static_cast<std::int64_t>(v), static_cast<std::int32_t>(l));
    }
  }
  // Not representable over the lcm: the exact sum may still reduce to a timescale that fits;
  // otherwise it is rounded to the larger timescale.
  const i128 num = static_cast<i128>(a.value) * tb + static_cast<i128>(b.value) * ta;
  const i128 den = ta * tb;
  const std::int32_t target = a.timescale > b.timescale ? a.timescale : b.timescale;
  return fromRational(num, den, target);
}

MediaTime operator-(MediaTime a) {
  switch (a.kind) {
    case MediaTime::Kind::PositiveInfinity: return MediaTime::negativeInfinity();
    case MediaTime::Kind::NegativeInfinity: return MediaTime::positiveInfinity();
    case MediaTime::Kind::Invalid: return a;
    case MediaTime::Kind::Numeric: break;
  }
  // For example, -2^63/2 negates to 2^62/1, which is exact; with an odd timescale there is no
  // exact halving, so the result saturates.
  if (a.value == std::numeric_limits<std::int64_t>::min()) {
    // -min does not fit in 64 bits; halve the timescale's precision instead of wrapping.
    if (a.timescale % 2 == 0) return MediaTime(-(a.value / 2), a.timescale / 2);
    return MediaTime::positiveInfinity();
  }
  return MediaTime(-a.value, a.timescale);
}

MediaTime subtract(MediaTime a, MediaTime b) {
  if (!a.isValid() || !b.isValid()) return MediaTime::invalid();
  // Negating b first could halve its precision or saturate; forming a − b as one fraction keeps it
  // exact when it can be.
  if (b.isNumeric() && b.value == std::numeric_limits<std::int64_t>::min()) {
    // Computed directly so that the negation cannot overflow.
    const i128 ta = a.isNumeric() ? a.timescale : 1;
    if (!a.isNumeric()) return a;
    const i128 tb = b.timescale;
    const i128 num = static_cast<i128>(a.value) * tb - static_cast<i128>(b.value) * ta;
    const std::int32_t preferred = a.timescale > b.timescale ? a.timescale : b.timescale;
    return fromRational(num, ta * tb, preferred);
  }
  return add(a, -b);
}

MediaTime operator+(MediaTime a, MediaTime b) { return add(a, b); }
MediaTime operator-(MediaTime a, MediaTime b) { return subtract(a, b); }

int compare(MediaTime a, MediaTime b) {
  if (!a.isValid() || !b.isValid()) {
    if (!a.isValid() && !b.isValid()) return 0;
    return a.isValid() ? -1 : 1;
  }
  // Negative infinity ranks below every number and positive infinity above; two infinities of the
  // same kind compare equal.
  auto rank = [](MediaTime t) {
    return t.kind == MediaTime::Kind::NegativeInfinity ? 0 : (t.kind == MediaTime::Kind::Numeric ? 1 : 2);
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b) ? -1 : 1;
  if (!a.isNumeric()) return 0;
  // Cross-multiplying compares exactly: 1/2 against 2/4 gives 1 × 4 == 2 × 2, so the result is 0.
  const i128 l = static_cast<i128>(a.value) * b.timescale;
  const i128 r = static_cast<i128>(b.value) * a.timescale;
  return l < r ? -1 : (l > r ? 1 : 0);
}

bool operator==(MediaTime a, MediaTime b) { return compare(a, b) == 0; }

std::strong_ordering operator<=>(MediaTime a, MediaTime b) {
  int c = compare(a, b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

// On a tie, a is returned, so a caller may get 2/4 where it passed 1/2 as b.
MediaTime maximum(MediaTime a, MediaTime b) { return compare(a, b) >= 0 ? a : b; }
MediaTime minimum(MediaTime a, MediaTime b) { return compare(a, b) <= 0 ? a : b; }

MediaTime multiply(MediaTime t, std::int32_t multiplier) {
  if (!t.isValid()) return t;
  if (t.isInfinite()) {
    if (multiplier == 0) return MediaTime::invalid();
    // The sign of the product picks the infinity; a negative multiplier turns positive infinity
    // into negative infinity.
    return saturated(static_cast<i128>(sign(t)) * multiplier);
  }
  i128 v = static_cast<i128>(t.value) * multiplier;
  if (fitsInt64(v)) return MediaTime(static_cast<std::int64_t>(v), t.timescale);
  // The overflowing product may reduce to a smaller timescale that fits; if not, fromRational
  // saturates it, because rounding to the same timescale cannot shrink it.
  return fromRational(v, t.timescale, t.timescale);
}

MediaTime multiplyByRatio(MediaTime t, std::int32_t multiplier, std::int32_t divisor) {
  if (!t.isValid() || divisor == 0) return MediaTime::invalid();
  if (t.isInfinite()) {
    if (multiplier == 0) return MediaTime::invalid();
    // The signs of both the multiplier and the divisor pick the infinity; for example, a divisor
    // of -2 turns positive infinity into negative infinity.
    return saturated(static_cast<i128>(sign(t)) * multiplier * divisor);
  }
  i128 num = static_cast<i128>(t.value) * multiplier;
  i128 den = static_cast<i128>(t.timescale) * divisor;
  // fromRational needs a positive denominator, so a negative divisor moves its sign onto the
  // numerator.
  if (den < 0) {
    num = -num;
    den = -den;
  }
  return fromRational(num, den, t.timescale);
}

}  // namespace morvex
