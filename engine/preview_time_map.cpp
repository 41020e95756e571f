/*
 * Both conversions walk the kept ranges in order, summing their lengths. An empty map gives 0
 * either way. Times past the last range clamp to the edited total or to the last range's end.
 */
#include "engine/preview_time_map.h"

namespace morvex {

double PreviewTimeMap::editedTime(double t) const {
  if (ranges.empty()) return 0;
  double sum = 0;
  for (const Span& range : ranges) {
    if (t < range.end) return sum + (t - range.start >= 0 ? t - range.start : 0);
    sum += range.end - range.start;
  }
  return sum;
}

double PreviewTimeMap::originalTime(double x) const {
  if (ranges.empty()) return 0;
  double cumulative = 0;
  for (const Span& range : ranges) {
    const double end = cumulative + (range.end - range.start);
    if (end - boundaryTolerance > x) return range.start + (x - cumulative >= 0 ? x - cumulative : 0);
    cumulative = end;
  }
  return ranges.back().end;
}

}  // namespace morvex
