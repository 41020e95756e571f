/*
 * createBookmark turns a local folder URL into a canonical path with realpath and records the
 * folder's device and inode from stat. It stores these with QDataStream after a magic number and
 * version. resolveBookmark reads the blob back, stats the stored path again, and compares the
 * identity to set the stale flag. The folder must exist as a directory both times.
 */
#include "platform/files/bookmarks.h"

#include "platform/core/error.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace morvex::files {

namespace {

constexpr quint32 kMagic = 0x4D564246;  // "MVBF"
constexpr quint8 kVersion = 1;

struct Identity {
  quint64 device = 0;
  quint64 inode = 0;
};

// The folder's identity, or the errno that says why there is none.
std::optional<Identity> folderIdentity(const QByteArray& path, int* err) {
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) {
    *err = errno;
    return std::nullopt;
  }
  if (!S_ISDIR(info.st_mode)) {
    *err = ENOTDIR;
    return std::nullopt;
  }
  return Identity{quint64(info.st_dev), quint64(info.st_ino)};
}

}  // namespace

QByteArray createBookmark(const QUrl& folder) {
  const QString path = folder.isLocalFile() ? folder.toLocalFile() : QString();
  // A non-local URL, or one with an empty path, fails with EINVAL.
  if (path.isEmpty()) throw PlatformError::fromErrno(EINVAL, folder.toString());
  const QByteArray native = QFile::encodeName(path);
  char resolved[PATH_MAX];
  // realpath resolves symlinks and dot segments, and fails with errno when any part is missing.
  if (::realpath(native.constData(), resolved) == nullptr) throw PlatformError::fromErrno(errno, path);
  const QByteArray canonical(resolved);
  int err = 0;
  const auto identity = folderIdentity(canonical, &err);
  if (!identity) throw PlatformError::fromErrno(err, path);

  QByteArray data;
  QDataStream out(&data, QIODevice::WriteOnly);
  // A fixed stream version keeps the encoding of these fields independent of the running Qt's
  // default.
  out.setVersion(QDataStream::Qt_6_0);
  // The layout is magic, version, device, inode, then the path with its length prefix;
  // resolveBookmark reads back in exactly this order.
  out << kMagic << kVersion << identity->device << identity->inode << canonical;
  return data;
}

std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& data) {
  QDataStream in(data);
  in.setVersion(QDataStream::Qt_6_0);
  quint32 magic = 0;
  quint8 version = 0;
  Identity stored;
  QByteArray canonical;
  in >> magic >> version;
  // The header is checked before anything else is read, so a foreign blob is rejected early.
  if (in.status() != QDataStream::Ok || magic != kMagic || version != kVersion) return std::nullopt;
  in >> stored.device >> stored.inode >> canonical;
  // Trailing bytes, an empty path or an embedded NUL reject the blob; a NUL would cut the C string
  // handed to stat.
  if (in.status() != QDataStream::Ok || !in.atEnd() || canonical.isEmpty() || canonical.contains('\0'))
    return std::nullopt;
  int err = 0;
  const auto now = folderIdentity(canonical, &err);
  // A missing path or a non-folder gives nothing; the errno is not reported.
  if (!now) return std::nullopt;
  // For example, a folder removed and made again at the same path gets a new inode: the URL is
  // still returned, marked stale.
  const bool stale = now->device != stored.device || now->inode != stored.inode;
  return ResolvedBookmark{QUrl::fromLocalFile(QFile::decodeName(canonical)), stale};
}

}  // namespace morvex::files
