#pragma once

// An X server (Xvfb) of one test alone. The server picks a display number that no running server
// listens on and reports it once it accepts connections, so that servers started at the same moment by
// tests running side by side, and those already on the machine, never meet.

#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

namespace morvex::test {

class XServer {
 public:
  // Starts a server with one screen of `screen` points at 24 bits and waits until it accepts clients.
  explicit XServer(QSize screen);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool running() const { return process_.state() == QProcess::Running && !display_.isEmpty(); }
  // ":N"; empty when the server did not start.
  QString display() const { return display_; }
  // What the server said when it did not start.
  QString failure() const;
  // The system environment for a program shown on this server (Qt's X11 platform).
  QProcessEnvironment environment() const;
  // Ends the server under its clients, as a logout does, and waits until it is gone.
  void end();

 private:
  QTemporaryDir log_;
  QProcess process_;
  QString display_;
};

}  // namespace morvex::test
