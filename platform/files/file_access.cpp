#include "platform/files/file_access.h"

#include <QFile>

#include <mutex>
#include <unistd.h>

namespace morvex::files {

namespace {

std::mutex policyLock;

std::shared_ptr<const AccessPolicy>& currentPolicy() {
  static std::shared_ptr<const AccessPolicy> policy = std::make_shared<AccessPolicy>();
  return policy;
}

std::shared_ptr<const AccessPolicy> policy() {
  std::lock_guard guard(policyLock);
  return currentPolicy();
}

}  // namespace

bool AccessPolicy::isReadable(const QString& path) const {
  if (path.isEmpty()) return false;
  const QByteArray native = QFile::encodeName(path);
  return ::access(native.constData(), R_OK) == 0;
}

std::shared_ptr<const AccessPolicy> setAccessPolicy(std::shared_ptr<const AccessPolicy> replacement) {
  std::lock_guard guard(policyLock);
  auto previous = currentPolicy();
  currentPolicy() = replacement ? std::move(replacement) : std::make_shared<AccessPolicy>();
  return previous;
}

bool isReadableFile(const QString& path) { return policy()->isReadable(path); }

bool startAccessing(const QUrl& url) { return url.isLocalFile() && isReadableFile(url.toLocalFile()); }

void stopAccessing(const QUrl&) {
  // Nothing to release outside an application sandbox; the call keeps the pairing explicit.
}

}  // namespace morvex::files

#include "platform/core/error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace morvex::files {

QByteArray readWholeFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw PlatformError::fromErrno(errno, path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw PlatformError::fromErrno(errno, path);
  if (S_ISDIR(info.st_mode)) throw PlatformError::fromErrno(EISDIR, path);
  QByteArray bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<qsizetype>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw PlatformError::fromErrno(errno, path);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<qsizetype>(n));
  }
  return bytes;
}

}  // namespace morvex::files
