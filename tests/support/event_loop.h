#pragma once

// An application object and a way to let queued work run, for tests of objects that live on the main
// thread and hear from background jobs through its event loop.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace morvex::test {

// Makes the process's QCoreApplication when there is none yet (it stays until the process ends).
void ensureApplication();

// Runs the event loop until `condition` holds; false when it still does not after a generous safety
// limit (a fault, not a timing: nothing in a passing test waits for it).
bool waitUntil(const std::function<bool()>& condition);

// Lets every event already posted (and those they post) run.
void drainEvents();

// Points the system's temporary folder (and so the deliverable's) at a folder of this test, so that
// tests running side by side never see each other's files. Restores the previous value when gone.
class ScopedTemporaryFolder {
 public:
  ScopedTemporaryFolder();
  ~ScopedTemporaryFolder();
  QString path() const { return dir_.path(); }
  // The names of the deliverable's temporary files that are there now.
  QStringList previewFiles() const;

 private:
  QTemporaryDir dir_;
  QByteArray previous_;
  bool hadPrevious_;
};

}  // namespace morvex::test
