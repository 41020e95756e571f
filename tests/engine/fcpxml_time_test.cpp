/*
 * Tests the FCPXML time reader `time`, the writer `xmlTime` and `readBack`. `time` reads "Ns" or
 * "N/Ds" into a MediaTime and keeps the fraction exactly as written, without reducing it. Every
 * refusal is a CutError carrying one of two messages. Text that is absent, or that does not end in
 * a lowercase "s", is unreadable. Text that ends in "s" but has a malformed number part, a
 * timescale outside 1 to 2147483647, or a magnitude of one billion seconds or more is out of
 * range.
 */
#include "engine/errors.h"
#include "engine/fcpxml_time.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

const QString kUnreadable = QStringLiteral("XMLの時間情報を読み取れません。");
const QString kOutOfRange = QStringLiteral("XMLの時間情報が範囲外です。");

// Folds either result into one string: "read as v/t" on success, or the refusal's message. A
// success and a refusal can then be compared with a single `EXPECT_EQ`.
QString failureOf(const std::optional<QString>& text) {
  try {
    const MediaTime t = time(text);
    return QStringLiteral("read as %1/%2").arg(t.value).arg(t.timescale);
  } catch (const CutError& e) {
    return e.message;
  }
}

TEST(FcpxmlTime, ReadsExactlyAsWritten) {
  struct Case {
    const char* text;
    std::int64_t value;
    std::int32_t timescale;
  };
  // These are the edges that are accepted. 999999999s is the largest count of whole seconds.
  // 1999999999/2 is 999999999.5 s. 2147483600000000000/2147483647 is about 999999968.9 s, which is
  // still under one billion seconds.
  const Case cases[] = {
      {"0s", 0, 1},
      {"3600s", 3600, 1},
      {"1001/30000s", 1001, 30000},
      {"2/4s", 2, 4},
      {"+5/+2s", 5, 2},
      {"-3s", -3, 1},
      {"999999999s", 999999999, 1},
      {"-999999999s", -999999999, 1},
      {"1999999999/2s", 1999999999, 2},
      {"2147483600000000000/2147483647s", 2147483600000000000LL, 2147483647},
      {"-2147483600000000001/2147483647s", -2147483600000000001LL, 2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const MediaTime t = time(QString::fromLatin1(c.text));
    EXPECT_TRUE(t.isNumeric());
    EXPECT_EQ(t.value, c.value);
    EXPECT_EQ(t.timescale, c.timescale);
  }
}

TEST(FcpxmlTime, RefusesWithTheTwoMessages) {
  struct Case {
    std::optional<QString> text;
    // Each message is held by reference to the file-scope constants, which outlive the table.
    const QString& message;
  };
  // Note that "5s " is unreadable while " 5s" is out of range: only the last character decides
  // which message applies. 2000000000/2 is exactly one billion seconds, which is why it is
  // refused.
  const Case cases[] = {
      {std::nullopt, kUnreadable},
      {QString(), kUnreadable},
      {QStringLiteral("10"), kUnreadable},
      {QStringLiteral("1/2"), kUnreadable},
      {QStringLiteral("5s "), kUnreadable},
      {QStringLiteral("5sx"), kUnreadable},
      {QStringLiteral("5S"), kUnreadable},
      {QStringLiteral("s"), kOutOfRange},
      {QStringLiteral("/2s"), kOutOfRange},
      {QStringLiteral("1/s"), kOutOfRange},
      {QStringLiteral("/s"), kOutOfRange},
      {QStringLiteral("1/2/3s"), kOutOfRange},
      {QStringLiteral("1//2s"), kOutOfRange},
      {QStringLiteral("1.5s"), kOutOfRange},
      {QStringLiteral("1e3s"), kOutOfRange},
      {QStringLiteral(" 5s"), kOutOfRange},
      {QStringLiteral("5 s"), kOutOfRange},
      {QStringLiteral("1/ 2s"), kOutOfRange},
      {QStringLiteral("+s"), kOutOfRange},
      {QStringLiteral("1/+s"), kOutOfRange},
      {QStringLiteral("--5s"), kOutOfRange},
      {QStringLiteral("0x10s"), kOutOfRange},
      {QStringLiteral("１s"), kOutOfRange},  // a full-width digit is not 0 to 9
      {QStringLiteral("1/0s"), kOutOfRange},
      {QStringLiteral("1/-5s"), kOutOfRange},
      {QStringLiteral("1/2147483648s"), kOutOfRange},
      {QStringLiteral("9223372036854775808s"), kOutOfRange},
      {QStringLiteral("-9223372036854775809/1000000000s"), kOutOfRange},
      {QStringLiteral("1000000000s"), kOutOfRange},
      {QStringLiteral("-1000000000s"), kOutOfRange},
      {QStringLiteral("2000000000/2s"), kOutOfRange},
      {QStringLiteral("9223372036854775807s"), kOutOfRange},
      {QStringLiteral("-9223372036854775808/2147483647s"), kOutOfRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or(QStringLiteral("<absent>")).toStdString());
    EXPECT_EQ(failureOf(c.text), c.message);
  }
}

// `xmlTime` always writes the slash form, so 3600/1 keeps its "/1", and 2/4 is written unreduced;
// the text must then read back to the same value and timescale.
TEST(FcpxmlTime, WritesUnreducedAndReadsBack) {
  struct Case {
    MediaTime t;
    const char* text;
  };
  const Case cases[] = {
      {MediaTime(1001, 30000), "1001/30000s"},
      {MediaTime(0, 1), "0/1s"},
      {MediaTime(-5, 2), "-5/2s"},
      {MediaTime(3600, 1), "3600/1s"},
      {MediaTime(2, 4), "2/4s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(xmlTime(c.t), QString::fromLatin1(c.text));
    const MediaTime back = time(xmlTime(c.t));
    EXPECT_EQ(back.value, c.t.value);
    EXPECT_EQ(back.timescale, c.t.timescale);
  }
}

// A computed time is judged as its written text would be read: the same value, or the same refusal.
TEST(FcpxmlTime, ReadBackIsWhatTheWrittenTextReads) {
  // Each value is compared as `readBack` judges it against how its written text reads, and this
  // includes the infinities and the invalid time.
  const MediaTime cases[] = {
      MediaTime(999'999'999, 1),       MediaTime(1'000'000'000, 1),  MediaTime(-999'999'999, 1),
      MediaTime(-1'000'000'000, 1),    MediaTime(1'999'999'999, 2),  MediaTime(2'000'000'000, 2),
      MediaTime(1001, 30000),          MediaTime(0, 1),              MediaTime(INT64_MAX, 1),
      MediaTime(INT64_MIN, 2'147'483'647), MediaTime::positiveInfinity(), MediaTime::negativeInfinity(),
      MediaTime::invalid(),
  };
  for (const MediaTime& t : cases) {
    SCOPED_TRACE(xmlTime(t).toStdString());
    const QString written = failureOf(xmlTime(t));
    QString computed;
    try {
      const MediaTime back = readBack(t);
      computed = QStringLiteral("read as %1/%2").arg(back.value).arg(back.timescale);
    } catch (const CutError& e) {
      computed = e.message;
    }
    EXPECT_EQ(computed, written);
  }
  // One billion seconds is written without complaint, but reading that text refuses it: `xmlTime`
  // does not apply the reader's bound.
  EXPECT_EQ(failureOf(xmlTime(MediaTime(1'000'000'000, 1))), kOutOfRange);
  EXPECT_EQ(failureOf(xmlTime(MediaTime(999'999'999, 1))), QStringLiteral("read as 999999999/1"));
}

}  // namespace
}  // namespace morvex
