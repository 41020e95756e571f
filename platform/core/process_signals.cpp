#include "platform/core/process_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace morvex {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only work: one byte into a socket that the event loop watches.
int wakeWriteEnd = -1;
std::atomic_flag requested = ATOMIC_FLAG_INIT;

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Writes of other threads (a preview copy) go on rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

void onTerminationSignal(int signal) {
  if (requested.test_and_set()) {
    // Asked again while quitting (an exit step that hangs): end now, as the signal does by default.
    // The signal is blocked while this handler runs, so it arrives as soon as the handler returns.
    setDisposition(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  const int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(wakeWriteEnd, &byte, 1);
  errno = saved;
}

}  // namespace

void reportFileSizeLimitAsWriteError() { setDisposition(SIGXFSZ, SIG_IGN); }

void quitOnTerminationRequest(std::function<void()> quit) {
  int ends[2];
  if (wakeWriteEnd >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends) != 0) return;
  wakeWriteEnd = ends[1];
  // Lives as long as the application object; the descriptors as long as the process.
  auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, quit = std::move(quit)] {
    char bytes[16];
    while (::read(static_cast<int>(notifier->socket()), bytes, sizeof bytes) > 0) {
    }
    notifier->setEnabled(false);  // one quit; a second request is the handler's own
    quit();
  });
  for (const int signal : kTerminationSignals) setDisposition(signal, &onTerminationSignal);
}

}  // namespace morvex
