#include "platform/files/locked_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::files {

namespace {

constexpr long long kMillion = 1000000;

long long simulatedTick = 0;  // milliseconds; 0: the file system's own times

// The modification time as readers compare it: whole milliseconds, rounded down.
std::optional<long long> stampOf(const QByteArray& path) {
  struct stat status {};
  if (::stat(path.constData(), &status) != 0) return std::nullopt;
  return static_cast<long long>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / kMillion;
}

bool setStamp(const QByteArray& path, long long milliseconds) {
  long long seconds = milliseconds / 1000;
  long long rest = milliseconds % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(rest * kMillion)}};
  return ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// The start of the tick a time lies in, rounded down also before 1970.
long long tickStart(long long milliseconds, long long tick) {
  const long long rest = milliseconds % tick;
  return milliseconds - (rest < 0 ? rest + tick : rest);
}

}  // namespace

void simulateFileTimeTicks(long long milliseconds) { simulatedTick = milliseconds > 0 ? milliseconds : 0; }

LockedFile::LockedFile(const QString& path) : path_(QFile::encodeName(path)) {
  const QString folder = QFileInfo(path).absolutePath();
  QDir().mkpath(folder);  // as the settings make it for their first write
  const QByteArray lockPath = path_ + ".flock";
  lock_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_ >= 0) {
    // Through the descriptor, so that a restrictive umask leaves it openable by the next process.
    ::fchmod(lock_, 0600);
    while (::flock(lock_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      ::close(lock_);
      lock_ = -1;
      break;
    }
  }
  stamp_ = stampOf(path_);
}

LockedFile::~LockedFile() {
  if (lock_ >= 0) ::close(lock_);  // closing the last descriptor lets the lock go
}

bool LockedFile::rewritten() {
  const std::optional<long long> before = stamp_;
  if (simulatedTick > 0) {
    if (const auto written = stampOf(path_)) setStamp(path_, tickStart(*written, simulatedTick));
  }
  stamp_ = stampOf(path_);
  // A first version has nothing to be told apart from: readers always read a file they saw empty.
  if (!before || !stamp_ || *stamp_ > *before) return false;
  // One millisecond later is enough where times are finer; the larger steps serve coarser file systems.
  for (const long long step : {1LL, 10LL, 1000LL, 2000LL}) {
    if (!setStamp(path_, *before + step)) break;
    stamp_ = stampOf(path_);
    if (stamp_ && *stamp_ > *before) return true;
  }
  return true;
}

}  // namespace morvex::files
