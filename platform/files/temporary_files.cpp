#include "platform/files/temporary_files.h"

#include "platform/core/deliverable.h"
#include "platform/core/error.h"
#include "platform/core/process_exit.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace morvex::files {

namespace {

constexpr char kLockName[] = "lock";
// A lock file is made under this name, locked, and only then renamed to kLockName: a folder's lock
// file is never seen unlocked while its process runs.
constexpr char kNewLockName[] = "lock.new";

// One folder of this process.
struct Session {
  QByteArray user;    // the user's folder it lies in
  QByteArray folder;  // without a trailing "/"
  int lock = -1;      // held locked for the life of the process
  dev_t device = 0;
  ino_t inode = 0;
};

// Never destroyed: the exit step runs after static destructors have begun when the process ends
// through exit().
struct Registry {
  std::mutex lock;
  std::vector<Session> sessions;
  std::set<QByteArray> files;  // native paths
  bool ending = false;
};

Registry& registry() {
  static Registry* instance = [] {
    auto* r = new Registry;
    addExitStep(&removeAllTemporaryFiles);
    return r;
  }();
  return *instance;
}

QString decoded(const QByteArray& native) { return QFile::decodeName(native); }

QByteArray userFolder() {
  return QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + deliverableName() + QLatin1Char('-') +
                           QString::number(::getuid()));
}

[[noreturn]] void refuse(int code, const QByteArray& path, const QString& reason) {
  throw PlatformError(QStringLiteral("POSIX"), code,
                      QStringLiteral("The temporary folder %1 is refused: %2. Remove it, or set TMPDIR to a "
                                     "folder of your own.")
                          .arg(decoded(path), reason));
}

// Empty when the folder is a real directory owned by the user with mode 0700; else why it is not.
std::optional<std::pair<int, QString>> unsafe(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return std::pair(ELOOP, QStringLiteral("it is a symbolic link"));
  if (!S_ISDIR(info.st_mode)) return std::pair(ENOTDIR, QStringLiteral("it is not a folder"));
  if (info.st_uid != ::geteuid()) return std::pair(EPERM, QStringLiteral("it belongs to another user"));
  if ((info.st_mode & 07777) != 0700)
    return std::pair(EACCES, QStringLiteral("its mode is %1, not 0700")
                                 .arg(QString::number(info.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
  return std::nullopt;
}

void makeUserFolder(const QByteArray& path) {
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) throw PlatformError::fromErrno(errno, decoded(path));
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) throw PlatformError::fromErrno(errno, decoded(path));
  if (auto problem = unsafe(info)) refuse(problem->first, path, problem->second);
}

bool alive(const Session& session) {
  struct stat info {};
  const QByteArray lock = session.folder + '/' + kLockName;
  return ::lstat(lock.constData(), &info) == 0 && info.st_dev == session.device && info.st_ino == session.inode;
}

Session makeSession(const QByteArray& user) {
  Session session;
  session.user = user;
  session.folder = user + '/' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  if (::mkdir(session.folder.constData(), 0700) != 0) throw PlatformError::fromErrno(errno, decoded(session.folder));
  const QByteArray fresh = session.folder + '/' + kNewLockName;
  const QByteArray lock = session.folder + '/' + kLockName;
  session.lock = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  struct stat info {};
  if (session.lock < 0 || ::flock(session.lock, LOCK_EX | LOCK_NB) != 0 ||
      ::rename(fresh.constData(), lock.constData()) != 0 || ::fstat(session.lock, &info) != 0) {
    const int failure = errno;
    if (session.lock >= 0) ::close(session.lock);
    ::unlink(fresh.constData());
    ::rmdir(session.folder.constData());
    throw PlatformError::fromErrno(failure, decoded(lock));
  }
  session.device = info.st_dev;
  session.inode = info.st_ino;
  return session;
}

// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<QByteArray> entries(int folder) {
  std::vector<QByteArray> names;
  const int copy = ::dup(folder);
  if (copy < 0) return names;
  DIR* listing = ::fdopendir(copy);
  if (!listing) {
    ::close(copy);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const QByteArray name(entry->d_name);
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Removes the folder `name` in `parent` when its lock can be taken.
void removeWhenAbandoned(int parent, const QByteArray& name) {
  const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  // A folder without its lock file is one whose process is still making it: it stays.
  const int lock = ::openat(folder, kLockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0) {
    for (const QByteArray& entry : entries(folder))
      if (entry != kLockName) ::unlinkat(folder, entry.constData(), 0);
    ::unlinkat(folder, kLockName, 0);
    ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
  }
  if (lock >= 0) ::close(lock);
  ::close(folder);
}

}  // namespace

QString temporaryFolder() {
  const QByteArray user = userFolder();
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (r.ending) throw PlatformError(QStringLiteral("POSIX"), ECANCELED, QStringLiteral("The program is ending."));
  makeUserFolder(user);
  for (Session& session : r.sessions) {
    if (session.user != user) continue;
    if (alive(session)) return decoded(session.folder) + QLatin1Char('/');
    // Removed under our feet (a cleaner of the temporary folder): start a new one.
    ::close(session.lock);
    session = makeSession(user);
    return decoded(session.folder) + QLatin1Char('/');
  }
  r.sessions.push_back(makeSession(user));
  return decoded(r.sessions.back().folder) + QLatin1Char('/');
}

int createTemporaryFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (r.ending) throw PlatformError(QStringLiteral("POSIX"), ECANCELED, QStringLiteral("The program is ending: ") + path);
  const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw PlatformError::fromErrno(errno, path);
  r.files.insert(native);
  return fd;
}

void removeTemporaryFile(const QString& path) {
  const QByteArray native = QFile::encodeName(path);
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  ::unlink(native.constData());
  r.files.erase(native);
}

void removeAbandonedTemporaryFolders() {
  const QByteArray user = userFolder();
  const int folder = ::open(user.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  struct stat info {};
  if (::fstat(folder, &info) == 0 && !unsafe(info)) {
    for (const QByteArray& name : entries(folder)) removeWhenAbandoned(folder, name);
  }
  ::close(folder);
}

void removeAllTemporaryFiles() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  r.ending = true;
  for (const QByteArray& file : r.files) ::unlink(file.constData());
  r.files.clear();
  for (const Session& session : r.sessions) {
    if (!alive(session)) continue;
    const int folder = ::open(session.folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) continue;
    // Anything unknown that is left keeps the folder and its lock for the next start-up to remove.
    const std::vector<QByteArray> left = entries(folder);
    if (left.size() == 1 && left.front() == kLockName) {
      ::unlinkat(folder, kLockName, 0);
      ::rmdir(session.folder.constData());
    }
    ::close(folder);
  }
}

}  // namespace morvex::files
