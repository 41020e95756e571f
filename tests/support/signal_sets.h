#pragma once

// The signal sets that the kernel reports for a running process in /proc/PID/status: "SigCgt" those
// it catches, "SigIgn" those it ignores, "ShdPnd" those sent to it and not yet taken. Header only, for
// the probe programs too.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <csignal>

namespace morvex::test {

// `pid` 0 is the calling process.
inline quint64 signalSet(qint64 pid, const QByteArray& field) {
  QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field + ':')) return line.mid(field.size() + 1).trimmed().toULongLong(nullptr, 16);
  return 0;
}

inline bool holds(quint64 set, int signal) { return (set >> (signal - 1)) & 1u; }

// Whether a SIGTERM, SIGINT or SIGHUP was sent to the process and not yet taken.
inline bool terminationPending(qint64 pid) {
  const quint64 pending = signalSet(pid, "ShdPnd");
  return holds(pending, SIGTERM) || holds(pending, SIGINT) || holds(pending, SIGHUP);
}

}  // namespace morvex::test
