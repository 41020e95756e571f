#pragma once

// moc cannot parse <compare>; it never needs the ordering types.
#ifndef Q_MOC_RUN
#include <compare>
#endif
#include <cstdint>

namespace morvex {

// A rational time: a signed 64-bit value over a positive 32-bit timescale, worth value / timescale
// seconds. Arithmetic is exact whenever the exact result can be represented (the common timescale is
// the least common multiple of the operands'); otherwise the result is rounded, halves away from zero,
// to the larger of the operands' timescales. A result that does not fit even then saturates to an
// infinity; nothing ever wraps. Comparison is by value: 1/2 equals 2/4.
struct MediaTime {
  enum class Kind : std::uint8_t { Invalid, Numeric, PositiveInfinity, NegativeInfinity };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  Kind kind = Kind::Invalid;

  constexpr MediaTime() = default;
  constexpr MediaTime(std::int64_t v, std::int32_t ts)
      : value(v), timescale(ts), kind(ts > 0 ? Kind::Numeric : Kind::Invalid) {
    if (ts <= 0) { value = 0; timescale = 0; }
  }

  static constexpr MediaTime zero() { return MediaTime(0, 1); }
  static constexpr MediaTime invalid() { return MediaTime(); }
  static constexpr MediaTime positiveInfinity() {
    MediaTime t; t.kind = Kind::PositiveInfinity; return t;
  }
  static constexpr MediaTime negativeInfinity() {
    MediaTime t; t.kind = Kind::NegativeInfinity; return t;
  }
  // value = seconds × preferredTimescale, rounded halves away from zero; not-a-number gives an invalid
  // time, an infinity or a value beyond 64 bits gives the infinity of that sign.
  static MediaTime fromSeconds(double seconds, std::int32_t preferredTimescale);

  constexpr bool isValid() const { return kind != Kind::Invalid; }
  constexpr bool isNumeric() const { return kind == Kind::Numeric; }
  constexpr bool isInfinite() const {
    return kind == Kind::PositiveInfinity || kind == Kind::NegativeInfinity;
  }

  // value / timescale in double precision; NaN when invalid, ±infinity for the infinities.
  double seconds() const;

  friend MediaTime operator+(MediaTime a, MediaTime b);
  friend MediaTime operator-(MediaTime a, MediaTime b);
  friend MediaTime operator-(MediaTime a);
  friend bool operator==(MediaTime a, MediaTime b);
  friend std::strong_ordering operator<=>(MediaTime a, MediaTime b);
};

MediaTime add(MediaTime a, MediaTime b);
MediaTime subtract(MediaTime a, MediaTime b);
// -1, 0 or 1. Invalid times equal each other and order after every other time.
int compare(MediaTime a, MediaTime b);
MediaTime maximum(MediaTime a, MediaTime b);
MediaTime minimum(MediaTime a, MediaTime b);
// time × multiplier, keeping the timescale.
MediaTime multiply(MediaTime t, std::int32_t multiplier);
// time × multiplier / divisor, exact when representable; a zero divisor gives an invalid time.
MediaTime multiplyByRatio(MediaTime t, std::int32_t multiplier, std::int32_t divisor);

}  // namespace morvex
