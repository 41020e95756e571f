#include "tests/support/desktop_registered.h"

#include "platform/desktop/desktop_registration.h"

#include <QByteArray>
#include <QFileInfo>

namespace morvex::test {

void registerBeforeStart(const QString& dataHome, const QString& program) {
  const bool had = qEnvironmentVariableIsSet("XDG_DATA_HOME");
  const QByteArray previous = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", dataHome.toLocal8Bit());
  // The program registers the path it runs from, with its links resolved.
  const QString canonical = QFileInfo(program).canonicalFilePath();
  desktop::registerApplication(canonical.isEmpty() ? program : canonical, false);
  if (had) {
    qputenv("XDG_DATA_HOME", previous);
  } else {
    qunsetenv("XDG_DATA_HOME");
  }
}

}  // namespace morvex::test
