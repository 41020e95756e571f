/*
 * Keeps the progress throttle's clock override in an atomic pointer; now() calls it when set, else
 * the steady clock.
 */
#include "engine/cut_clock.h"

#include <atomic>

namespace morvex::cut_clock {

namespace {
std::atomic<Now> testClock{nullptr};
}

void setForTesting(Now now) { testClock.store(now); }

std::chrono::steady_clock::time_point now() {
  const Now hook = testClock.load(std::memory_order_relaxed);
  return hook ? hook() : std::chrono::steady_clock::now();
}

}  // namespace morvex::cut_clock
