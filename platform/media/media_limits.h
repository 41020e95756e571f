#pragma once

#include <cstddef>

namespace morvex {

// The largest single block FFmpeg may allocate. Reading, playing and previewing need a few MB at a time
// (packets, frames, the sample index of a day-long video is some 100 MB); a damaged header that asks
// for gigabytes (a WAV tag that claims 1.7 GB) fails at once instead of taking the memory and seconds.
inline constexpr std::size_t kMaximumMediaAllocation = std::size_t{512} << 20;

// Sets the media libraries' process-wide limits. Call once at start, before any media is opened.
void limitMediaAllocations();

}  // namespace morvex
