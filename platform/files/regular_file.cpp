#include "platform/files/regular_file.h"

#include "platform/core/error.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::files {

RegularFileReader::RegularFileReader(const QString& path) : path_(path) {
  const QByteArray native = QFile::encodeName(path);
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, where nothing can cancel.
  fd_ = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) throw PlatformError::fromErrno(errno, path);
  struct stat info {};
  int failure = 0;
  if (::fstat(fd_, &info) != 0) failure = errno;
  else if (S_ISDIR(info.st_mode)) failure = EISDIR;
  else if (!S_ISREG(info.st_mode)) failure = EINVAL;
  if (failure != 0) {
    ::close(fd_);
    throw PlatformError::fromErrno(failure, path);
  }
  recordedSize_ = static_cast<std::int64_t>(info.st_size);
}

RegularFileReader::~RegularFileReader() { ::close(fd_); }

std::int64_t RegularFileReader::read(char* buffer, std::int64_t size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(size));
    if (n >= 0) return n;
    if (errno != EINTR) throw PlatformError::fromErrno(errno, path_);
  }
}

std::optional<QByteArray> RegularFileReader::readWhole(std::int64_t limit) {
  if (limit < 0 || recordedSize_ > limit) return std::nullopt;
  // The recorded size may be stale (a file still being written), so the read itself is bounded too.
  QByteArray bytes;
  bytes.resize(static_cast<qsizetype>(recordedSize_) + 1);
  qsizetype filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (static_cast<std::int64_t>(filled) > limit) return std::nullopt;
      const std::int64_t grown = std::min<std::int64_t>(limit + 1, static_cast<std::int64_t>(filled) * 2 + 65536);
      bytes.resize(static_cast<qsizetype>(grown));
    }
    const ssize_t n = ::pread(fd_, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled), filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::fromErrno(errno, path_);
    }
    if (n == 0) break;
    filled += static_cast<qsizetype>(n);
  }
  if (static_cast<std::int64_t>(filled) > limit) return std::nullopt;
  bytes.truncate(filled);
  return bytes;
}

PlatformError RegularFileReader::changedWhileRead() const {
  return PlatformError(QStringLiteral("POSIX"), ESTALE,
                       reasonWithPath(QStringLiteral("The file was changed while it was read"), path_));
}

std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t limit) {
  RegularFileReader file(path);
  return file.readWhole(limit);
}

bool isRegularFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  return ::stat(native.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

void writeFileAtomically(const QString& path, const QByteArray& bytes) {
  if (path.isEmpty()) throw PlatformError::fromErrno(ENOENT, path);
  const QFileInfo info(path);
  const QString target = info.isSymLink() && !info.canonicalFilePath().isEmpty() ? info.canonicalFilePath() : path;
  const QByteArray native = QFile::encodeName(target);
  // The new file lies in the folder of the file written (a link's target's), under a short name of
  // its own: a name of the target's length plus a suffix would outgrow the 255 bytes a name may have.
  const qsizetype slash = native.lastIndexOf('/');
  const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : native.left(slash);
  const QByteArray fresh = folder + "/.morvex-" + QUuid::createUuid().toByteArray(QUuid::Id128) + ".tmp";
  // Mode 0666 less the umask, as a new file gets; an existing file's mode is kept below.
  const int fd = ::open(fresh.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) throw PlatformError::fromErrno(errno, path);
  int failure = 0;
  struct stat existing {};
  if (::stat(native.constData(), &existing) == 0 && S_ISREG(existing.st_mode) &&
      ::fchmod(fd, existing.st_mode & 07777) != 0)
    failure = errno;
  // A short write is no success: the file-size limit and a full disk first cut a write short.
  for (qsizetype done = 0; failure == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n > 0) {
      done += n;
    } else if (n == 0 || errno != EINTR) {
      failure = n == 0 ? EIO : errno;
    }
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(fresh.constData(), native.constData()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(fresh.constData());
    throw PlatformError::fromErrno(failure, path);
  }
  // The new name on disk too, so that a crash of the machine right after the save keeps it. The file
  // has taken its place already: a folder that cannot be synced is no failed save.
  const int synced = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (synced >= 0) {
    ::fsync(synced);
    ::close(synced);
  }
}

}  // namespace morvex::files
