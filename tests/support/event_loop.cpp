/*
 * Gives tests one process-wide QCoreApplication, ways to pump its event queue, and a scoped
 * override of TMPDIR. waitUntil and drainEvents each call ensureApplication first, so no test has
 * to create the application itself. ScopedTemporaryFolder restores the variable in its destructor,
 * so nested instances must end in reverse order for each restore to bring back the right value.
 */
#include "tests/support/event_loop.h"

#include "platform/core/deliverable.h"
#include "platform/files/temporary_files.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace morvex::test {

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  // Static because QCoreApplication keeps references to argc and argv, so they must outlive it.
  static int argc = 1;
  static char name[] = "morvex-tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);  // lives as long as the process
  QCoreApplication::setApplicationName(deliverableName());
}

bool waitUntil(const std::function<bool()>& condition) {
  ensureApplication();
  // Sixty seconds in all; processEvents waits at most 5 ms per pass, so the condition is rechecked
  // often.
  QDeadlineTimer limit(60000);
  while (!condition()) {
    if (limit.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents();
    QThread::yieldCurrentThread();
  }
  return true;
}

void drainEvents() {
  ensureApplication();
  // Five passes also run events posted by handlers of earlier passes; work chained deeper than
  // that may still be queued.
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

ScopedTemporaryFolder::ScopedTemporaryFolder()
    : previous_(qgetenv("TMPDIR")), hadPrevious_(qEnvironmentVariableIsSet("TMPDIR")) {
  // dir_ is the first declared member, so it is already constructed and its path exists when this
  // body runs.
  qputenv("TMPDIR", QFile::encodeName(dir_.path()));
}

ScopedTemporaryFolder::~ScopedTemporaryFolder() {
  if (hadPrevious_) {
    qputenv("TMPDIR", previous_);
  } else {
    qunsetenv("TMPDIR");
  }
}

// Lists only the files matching the two name patterns in the folder files::temporaryFolder()
// reports, not anything else the test put there.
QStringList ScopedTemporaryFolder::previewFiles() const {
  QDir folder(files::temporaryFolder());
  return folder.entryList({QStringLiteral("Morvex-silence-*"), QStringLiteral("Trovane-channels-*")}, QDir::Files);
}

}  // namespace morvex::test
