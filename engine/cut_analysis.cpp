/*
 * Keeps the replaceable silence analysis in one atomic function pointer, null until setForTesting
 * stores another.
 */
#include "engine/cut_analysis.h"

#include <atomic>

namespace morvex::cut_analysis {

namespace {
std::atomic<Silences> testSilences{nullptr};
}

void setForTesting(Silences silences) { testSilences.store(silences); }
Silences forTesting() { return testSilences.load(std::memory_order_relaxed); }

}  // namespace morvex::cut_analysis
