#include "engine/cut_count.h"

#include <algorithm>

namespace morvex {

namespace {

// Rounding kept ranges to frames alone may shave up to half a frame off a clip: removing that little
// is no cut.
constexpr double kUncountedRemovalFrames = 0.5;
// A last kept range ending within half a frame of the clip's end reaches it: no cut after it.
constexpr double kEndReachedFrames = 0.5;

}  // namespace

int cutCount(const std::vector<Span>& keep, double clipSeconds, double removedSeconds, double frameSeconds) {
  if (!(removedSeconds > frameSeconds * kUncountedRemovalFrames)) return 0;
  int gaps = 0;
  if (!keep.empty()) gaps = static_cast<int>(keep.size() - 1) + (keep.front().start > 0 ? 1 : 0);
  const double lastEnd = keep.empty() ? 0 : keep.back().end;
  if (lastEnd < clipSeconds - frameSeconds * kEndReachedFrames) gaps += 1;
  return std::max(gaps, 1);
}

}  // namespace morvex
