/*
 * Reads and sets the flag under the lock; check() copies it out first, so the exception is thrown
 * after the lock is released.
 */
#include "engine/analysis_control.h"

#include "engine/errors.h"

namespace morvex {

bool AnalysisControl::isCancelled() const {
  std::lock_guard guard(lock_);
  return stopped_;
}

void AnalysisControl::cancel() {
  std::lock_guard guard(lock_);
  stopped_ = true;
}

void AnalysisControl::check() const {
  bool stopped;
  {
    std::lock_guard guard(lock_);
    stopped = stopped_;
  }
  if (stopped) throw AnalysisCancelled();
}

}  // namespace morvex
