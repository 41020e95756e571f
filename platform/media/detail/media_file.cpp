/*
 * Opens a path as a read-only descriptor only when it names a regular file, returning a negated
 * errno on failure. Also reads, from an open descriptor, the device, inode, size and timestamps
 * that tell one version of a file from another.
 */
#include "platform/media/detail/media_file.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::media {

int openRegularFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  // An empty name is refused with -EINVAL before any system call. So is a name with an embedded
  // NUL, where open() would stop reading the path early.
  if (native.isEmpty() || native.contains('\0')) return -EINVAL;
  int fd;
  do {
    fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -errno;
  struct stat info {};
  // One code covers both failures here: fstat's errno, or EINVAL for anything but a regular file.
  // The shared branch below closes the descriptor in either case.
  int err = ::fstat(fd, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
  // Reads of a regular file never wait anyway; clear the flag so that nothing downstream sees EAGAIN.
  if (err == 0) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) err = errno;
  }
  if (err != 0) {
    ::close(fd);
    return -err;
  }
  return fd;
}

std::optional<FileVersion> versionOf(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
  return FileVersion{std::int64_t(info.st_dev), std::int64_t(info.st_ino), std::int64_t(info.st_size),
                     std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec),
                     std::int64_t(info.st_ctim.tv_sec), std::int64_t(info.st_ctim.tv_nsec)};
}

}  // namespace morvex::media
