#pragma once

#include <functional>

namespace morvex {

// Runs a job on a pool of the process that quitting never waits for: a job that cannot be cancelled
// (a preview copy of a long file) must not hold the program open after its window closed. Results go
// back to the main thread with a queued invocation on a context object the job holds weakly.
void submitBackgroundJob(std::function<void()> job);

// Waits until every submitted job has finished (tests and benchmarks only).
void waitForBackgroundJobs();

}  // namespace morvex
