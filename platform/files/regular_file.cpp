#include "platform/files/regular_file.h"

#include "platform/core/error.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::files {

std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t limit) {
  const QByteArray native = QFile::encodeName(path);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, where nothing can cancel.
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw PlatformError::fromErrno(errno, path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw PlatformError::fromErrno(errno, path);
  if (S_ISDIR(info.st_mode)) throw PlatformError::fromErrno(EISDIR, path);
  if (!S_ISREG(info.st_mode)) throw PlatformError::fromErrno(EINVAL, path);
  if (limit < 0 || info.st_size > limit) return std::nullopt;

  // The recorded size may be stale (a file still being written), so the read itself is bounded too.
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
  qsizetype filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (static_cast<std::int64_t>(filled) > limit) return std::nullopt;
      const std::int64_t grown = std::min<std::int64_t>(limit + 1, static_cast<std::int64_t>(filled) * 2 + 65536);
      bytes.resize(static_cast<qsizetype>(grown));
    }
    const ssize_t n = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::fromErrno(errno, path);
    }
    if (n == 0) break;
    filled += static_cast<qsizetype>(n);
  }
  if (static_cast<std::int64_t>(filled) > limit) return std::nullopt;
  bytes.truncate(filled);
  return bytes;
}

bool isRegularFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace morvex::files
