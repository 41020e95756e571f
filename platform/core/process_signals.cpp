#include "platform/core/process_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

namespace morvex {

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The handler's only work: one byte into a socket that the event loop watches.
int wakeWriteEnd = -1;

// A closed terminal sends SIGHUP twice (the shell passes on the one it had, the kernel follows as the
// terminal goes away) and a logout TERM then HUP: those come while the quit runs and are absorbed. Only
// an exit path still running this long after the first signal (an exit step that hangs) is ended by a
// further one.
constexpr std::int64_t kPatienceNanoseconds = 5'000'000'000;

// When the first signal came, on the monotonic clock; 0 before it.
std::atomic<std::int64_t> firstSignalAt{0};
static_assert(std::atomic<std::int64_t>::is_always_lock_free, "read and written in a signal handler");

std::int64_t monotonicNow() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
  // Never 0, which means "no signal yet".
  return std::max<std::int64_t>(1, std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec);
}

void setDisposition(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Writes of other threads (a preview copy) go on rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

void onTerminationSignal(int signal) {
  const int saved = errno;
  const std::int64_t now = monotonicNow();
  std::int64_t first = 0;
  if (firstSignalAt.compare_exchange_strong(first, now)) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(wakeWriteEnd, &byte, 1);
  } else if (now - first >= kPatienceNanoseconds) {
    // End now, as the signal does by default. The signal is blocked while this handler runs, so it
    // arrives as soon as the handler returns.
    setDisposition(signal, SIG_DFL);
    ::raise(signal);
  }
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
    notifier->setEnabled(false);  // one quit; later requests are the handler's own
    quit();
  });
  for (const int signal : kTerminationSignals) setDisposition(signal, &onTerminationSignal);
}

}  // namespace morvex
