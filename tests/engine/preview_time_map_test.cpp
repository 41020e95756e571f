#include "engine/preview_time_map.h"
#include "platform/core/media_time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvex {
namespace {

TEST(PreviewTimeMap, ConvertsBetweenOriginalAndEditedTime) {
  const PreviewTimeMap map({{1, 3}, {5, 6}});
  const std::pair<double, double> edited[] = {{0, 0}, {2, 1}, {3, 2}, {4, 2}, {5.5, 2.5}, {7, 3}, {6, 3}, {1, 0}};
  for (auto [original, expected] : edited) EXPECT_DOUBLE_EQ(map.editedTime(original), expected) << original;
  const std::pair<double, double> original[] = {{-1, 1}, {0, 1}, {1, 2}, {2, 5}, {2.5, 5.5}, {3, 6}, {10, 6}};
  for (auto [editedTime, expected] : original) EXPECT_DOUBLE_EQ(map.originalTime(editedTime), expected) << editedTime;
}

TEST(PreviewTimeMap, EmptyAndNotANumber) {
  const PreviewTimeMap empty;
  EXPECT_EQ(empty.editedTime(5), 0);
  EXPECT_EQ(empty.originalTime(5), 0);
  const PreviewTimeMap map({{1, 3}, {5, 6}});
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_DOUBLE_EQ(map.editedTime(nan), 3);    // the total
  EXPECT_DOUBLE_EQ(map.originalTime(nan), 6);  // the last range's end
}

// The player lands a seek on an output sample, and the cumulative ends are sums of doubles: the start
// of a kept range can come back a fraction of a sample below its cumulative end, and must still map
// to the start of that range, not to the end of the one before.
TEST(PreviewTimeMap, ATimeLessThanOneSampleBelowACumulativeEndBelongsToTheNextRange) {
  // Seeking to 12.5 s, inside the removed 11.48-14.28: the edited sum is 7.6400000000000015, the
  // player lands on frame 366,720 and reports exactly 7.64.
  PreviewTimeMap removed({{0, 1.68}, {4.96, 7.84}, {8.16, 8.88}, {9.12, 11.48}, {14.28, 16}});
  removed.boundaryTolerance = 1.0 / 48000;
  const double target = removed.editedTime(12.5);
  EXPECT_GT(target, 7.64);
  const double landed = MediaTime(std::llround(target * 48000), 48000).seconds();
  EXPECT_DOUBLE_EQ(removed.originalTime(landed), 14.28);
  removed.boundaryTolerance = 0;
  EXPECT_DOUBLE_EQ(removed.originalTime(landed), 11.48);  // what happens without it

  // Cuts on 29.97 fps frames: kept (0, a) and (b, c), a boundary at frame n lands a fraction of a
  // sample below it at both output rates.
  const double frame = 1001.0 / 30000;
  int below = 0;
  for (const int rate : {48000, 44100}) {
    for (const int n : {2, 7, 12, 101, 4321}) {
      const double a = n * frame, b = (n + 30) * frame, c = (n + 90) * frame;
      PreviewTimeMap map({{0, a}, {b, c}});
      map.boundaryTolerance = 1.0 / rate;
      const double landed = MediaTime(std::llround(map.editedTime(b) * rate), rate).seconds();
      below += landed < a;
      EXPECT_GE(map.originalTime(landed), b) << rate << " " << n;
      EXPECT_NEAR(map.originalTime(landed), b + std::max(landed - a, 0.0), 1e-9) << rate << " " << n;
      // Beyond one sample below, the plain arithmetic holds.
      EXPECT_DOUBLE_EQ(map.originalTime(a - 1.5 / rate), a - 1.5 / rate) << rate << " " << n;
      EXPECT_NEAR(map.originalTime(a + 2.0 / rate), b + 2.0 / rate, 1e-9) << rate << " " << n;
    }
  }
  EXPECT_GE(below, 4);
  // The table of the plain arithmetic still holds with a tolerance of one sample.
  PreviewTimeMap map({{1, 3}, {5, 6}});
  map.boundaryTolerance = 1.0 / 44100;
  const std::pair<double, double> original[] = {{-1, 1}, {0, 1}, {1, 2}, {2, 5}, {2.5, 5.5}, {3, 6}, {10, 6}};
  for (auto [editedTime, expected] : original) EXPECT_DOUBLE_EQ(map.originalTime(editedTime), expected) << editedTime;
}

}  // namespace
}  // namespace morvex
