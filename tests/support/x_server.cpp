#include "tests/support/x_server.h"

#include "tests/support/event_loop.h"

#include <QDeadlineTimer>
#include <QFile>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>

namespace morvex::test {

XServer::XServer(QSize screen) {
  ensureApplication();
  // -displayfd: the server itself takes the first display number whose sockets are free and writes it
  // there once it listens; no number is chosen beforehand that another server could take first.
  process_.setProgram(QStringLiteral("Xvfb"));
  process_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                         QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                         QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
  // Its messages (many keymap warnings) go to a file, so that no unread pipe ever stops it.
  process_.setStandardErrorFile(log_.filePath(QStringLiteral("Xvfb.log")));
  // A test that crashes leaves no server behind.
  process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
  process_.start();
  QDeadlineTimer limit(60000);
  QByteArray reported;
  while (!reported.contains('\n') && process_.state() != QProcess::NotRunning && !limit.hasExpired()) {
    process_.waitForReadyRead(int(std::min<qint64>(limit.remainingTime(), 1000)));
    reported += process_.readAllStandardOutput();
  }
  bool number = false;
  const int n = reported.trimmed().toInt(&number);
  if (reported.contains('\n') && number && n >= 0) display_ = QStringLiteral(":%1").arg(n);
}

XServer::~XServer() { end(); }

QString XServer::failure() const {
  QFile log(log_.filePath(QStringLiteral("Xvfb.log")));
  const QString said = log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
  return QStringLiteral("Xvfb did not start (%1): %2").arg(process_.errorString(), said);
}

QProcessEnvironment XServer::environment() const {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("DISPLAY"), display_);
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
  // libxkbcommon-x11 reads the server's keymap names with strndup past their end, which the
  // sanitizer's strict string checks report; that library's reading is not ours to check.
  if (environment.contains(QStringLiteral("ASAN_OPTIONS")))
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0"));
  return environment;
}

void XServer::end() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(20000)) {
    process_.kill();
    process_.waitForFinished();
  }
}

}  // namespace morvex::test
