/*
 * Parses and writes FCPXML rational time texts. time() splits the text before its trailing "s" at
 * a single slash and reads each part with the strict decimal parsers. It refuses any time whose
 * seconds reach a billion either way. readBack applies the same range check to a time already
 * held, and xmlTime writes value/timescale unreduced.
 */
#include "engine/fcpxml_time.h"

#include "engine/errors.h"
#include "engine/refusals.h"

#include <cmath>
#include <limits>

namespace morvex {

std::optional<std::int64_t> parseDecimalInteger64(QStringView text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
    negative = text[i] == u'-';
    ++i;
  }
  // A lone sign or an empty text has no digits and is refused.
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the 64-bit minimum reads too.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c < u'0' || c > u'9') return std::nullopt;
    const int digit = c - u'0';
    // Checked before multiplying so that value * 10 - digit stays at or above the minimum: from
    // -922337203685477580, digit 8 gives exactly the minimum, while digit 9 is refused.
    if (value < (kMin + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so "+9223372036854775808" fails here.
    if (value == kMin) return std::nullopt;
    value = -value;
  }
  return value;
}

std::optional<std::int32_t> parseDecimalInteger32(QStringView text) {
  auto v = parseDecimalInteger64(text);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

namespace {

// The seconds a time text may hold, either way.
bool withinRange(std::int64_t value, std::int32_t scale) {
  return std::fabs(static_cast<double>(value) / static_cast<double>(scale)) < 1'000'000'000.0;
}

}  // namespace

MediaTime time(const std::optional<QString>& text) {
  if (!text || text->isEmpty() || !text->endsWith(QLatin1Char('s')))
    throw CutError(refusal::timeUnreadable);
  // A text without the trailing "s" is unreadable; every later malformed or oversized part, such
  // as "1/2/3s", throws this one.
  const CutError outOfRange(refusal::timeOutOfRange);
  const QStringView body = QStringView(*text).chopped(1);
  const qsizetype slash = body.indexOf(u'/');
  QStringView valueText = body;
  QStringView scaleText = u"1";
  if (slash >= 0) {
    if (body.indexOf(u'/', slash + 1) >= 0) throw outOfRange;
    valueText = body.left(slash);
    scaleText = body.mid(slash + 1);
  }
  const auto value = parseDecimalInteger64(valueText);
  if (!value) throw outOfRange;
  const auto scale = parseDecimalInteger32(scaleText);
  // A zero or negative timescale is refused, so withinRange never divides by zero.
  if (!scale || *scale <= 0) throw outOfRange;
  if (!withinRange(*value, *scale)) throw outOfRange;
  return MediaTime(*value, *scale);
}

MediaTime readBack(MediaTime t) {
  // Only a numeric time has a positive timescale, the one thing besides the range that the text of
  // any other time fails on.
  if (!t.isNumeric() || !withinRange(t.value, t.timescale)) throw CutError(refusal::timeOutOfRange);
  return t;
}

QString xmlTime(MediaTime t) {
  return QString::number(t.value) + QLatin1Char('/') + QString::number(t.timescale) + QLatin1Char('s');
}

}  // namespace morvex
