/*
 * Checks cutCount against a table of kept spans in a 10 s clip with half-second frames. Removing
 * half a frame, or a removal that is not a number, gives no cut. Otherwise each gap at the start,
 * between spans or at the end counts once, an end within half a frame of the clip's end leaves no
 * gap, and removed time with no visible gap still makes one cut.
 */
#include "engine/cut_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace morvex {
namespace {

// Frames of half a second keep the half-frame boundaries exact in double precision.
constexpr double kFrame = 0.5;
constexpr double kClip = 10;

TEST(CutCount, CountsTheGapsTheKeptRangesLeave) {
  struct Case {
    const char* name;
    std::vector<Span> keep;
    double removed;
    int cuts;
  };
  const std::vector<Case> cases = {
      {"half a frame removed is no cut", {{1, 10}}, 0.25, 0},
      {"a little more than half a frame is one", {{0.26, 10}}, 0.26, 1},
      {"one gap inside", {{0, 3}, {5, 10}}, 2, 1},
      {"gaps at start, inside and end", {{1, 3}, {5, 8}}, 5, 3},
      {"start and end only", {{2, 8}}, 4, 2},
      {"an end within half a frame reaches the clip's end", {{0, 3}, {5, 9.75}}, 2.25, 1},
      {"an end further off is a gap", {{0, 3}, {5, 9.5}}, 2.5, 2},
      {"nothing kept is one cut", {}, kClip, 1},
      {"removed time with no visible gap still counts one", {{0, 10}}, 1, 1},
      {"a removal that is not a number is no cut", {}, std::nan(""), 0},
  };
  // Each row is reported by its name, so a failure points at the case in the table.
  for (const Case& c : cases) EXPECT_EQ(cutCount(c.keep, kClip, c.removed, kFrame), c.cuts) << c.name;
}

}  // namespace
}  // namespace morvex
