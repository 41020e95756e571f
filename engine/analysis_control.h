#pragma once

#include <functional>
#include <mutex>

namespace morvex {

// The cancellation flag and progress callback of one analysis run, shared by the owner (main thread)
// and the job. The lock guards `stopped` alone and is never held while calling out. `onProgress` is
// read by the job without the lock, so set it before the job starts and leave it alone afterwards.
class AnalysisControl final {
 public:
  AnalysisControl() = default;
  AnalysisControl(const AnalysisControl&) = delete;
  AnalysisControl& operator=(const AnalysisControl&) = delete;

  bool isCancelled() const;
  void cancel();
  // Throws AnalysisCancelled once cancel() was called.
  void check() const;

  std::function<void(double)> onProgress;

 private:
  mutable std::mutex lock_;
  bool stopped_ = false;
};

}  // namespace morvex
