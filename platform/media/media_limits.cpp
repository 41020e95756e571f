/*
 * Hands the process-wide cap on any single FFmpeg allocation to libavutil's allocator.
 */
#include "platform/media/media_limits.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace morvex {

void limitMediaAllocations() { av_max_alloc(kMaximumMediaAllocation); }

}  // namespace morvex
