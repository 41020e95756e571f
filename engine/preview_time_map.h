#pragma once

#include "engine/types.h"

#include <vector>

namespace morvex {

// Converts between original time (the unedited spine) and edited time (the kept ranges end to end).
// A boundary between two ranges belongs to the following range.
struct PreviewTimeMap {
  std::vector<Span> ranges;  // kept ranges in original time, as the cut delivers them

  PreviewTimeMap() = default;
  explicit PreviewTimeMap(std::vector<Span> ranges) : ranges(std::move(ranges)) {}

  double editedTime(double original) const;
  double originalTime(double edited) const;
};

}  // namespace morvex
