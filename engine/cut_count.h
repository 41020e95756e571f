#pragma once

#include "engine/types.h"

#include <vector>

namespace morvex {

// The cuts one clip adds to the cut's total, from its kept ranges (clip time, in order), its length
// and the time removed from it, all in seconds, and the sequence's frame duration in seconds.
// A clip from which half a frame or less was removed adds none; one from which more was removed adds
// at least one, else one per gap the kept ranges leave, at the clip's start and end included.
int cutCount(const std::vector<Span>& keep, double clipSeconds, double removedSeconds, double frameSeconds);

}  // namespace morvex
