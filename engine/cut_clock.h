#pragma once

#include <chrono>

namespace morvex::cut_clock {

// The monotonic clock that throttles the cut's progress reports. Tests replace it so that they can
// watch the throttle without waiting; nothing else should.
using Now = std::chrono::steady_clock::time_point (*)();

// nullptr restores std::chrono::steady_clock::now. Set it before a cut starts, not during one.
void setForTesting(Now now);
std::chrono::steady_clock::time_point now();

}  // namespace morvex::cut_clock
