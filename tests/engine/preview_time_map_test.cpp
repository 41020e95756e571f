#include "engine/preview_time_map.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace morvex
