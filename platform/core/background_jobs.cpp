#include "platform/core/background_jobs.h"

#include <QRunnable>
#include <QThreadPool>

namespace morvex {

namespace {

// Never destroyed: QThreadPool's destructor waits for its jobs, and the global pool is waited for when
// the application object goes away. Its threads simply end with the process.
QThreadPool& pool() {
  static QThreadPool* instance = [] {
    auto* p = new QThreadPool;
    p->setMaxThreadCount(4);
    p->setExpiryTimeout(30000);
    return p;
  }();
  return *instance;
}

}  // namespace

void submitBackgroundJob(std::function<void()> job) {
  pool().start(QRunnable::create(std::move(job)));
}

void waitForBackgroundJobs() { pool().waitForDone(); }

}  // namespace morvex
