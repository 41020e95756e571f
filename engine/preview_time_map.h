#pragma once

#include "engine/types.h"

#include <vector>

namespace morvex {

// Converts between original time (the unedited spine) and edited time (the kept ranges end to end).
// A boundary between two ranges belongs to the following range.
struct PreviewTimeMap {
  std::vector<Span> ranges;  // kept ranges in original time, as the cut delivers them
  // An edited time less than this below a range's cumulative end already belongs to the following
  // range. The player lands a seek on an output sample, and the cumulative ends are sums of doubles:
  // the start of a kept range can come back a fraction of a sample early. The player's sample period.
  double boundaryTolerance = 0;

  PreviewTimeMap() = default;
  explicit PreviewTimeMap(std::vector<Span> ranges) : ranges(std::move(ranges)) {}

  double editedTime(double original) const;
  double originalTime(double edited) const;
};

}  // namespace morvex
