#include "platform/files/temporary_files.h"

#include "platform/core/deliverable.h"
#include "platform/core/error.h"
#include "platform/core/process_exit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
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

// The user's folder in the system's temporary folder; none when there is no such folder. The system's
// answer is empty when TMPDIR names a folder that does not exist: the root is never taken instead.
std::optional<QByteArray> userFolder() {
  QString system = QDir::tempPath();
  if (system.isEmpty() || !QDir::isAbsolutePath(system) || !QFileInfo(system).isDir()) return std::nullopt;
  if (!system.endsWith(QLatin1Char('/'))) system += QLatin1Char('/');
  return QFile::encodeName(system + deliverableName() + QLatin1Char('-') + QString::number(::getuid()));
}

QByteArray requiredUserFolder() {
  if (auto folder = userFolder()) return *folder;
  const QString named = qEnvironmentVariable("TMPDIR");
  const QString reason = named.isEmpty() ? QStringLiteral("/tmp does not exist")
                                         : QStringLiteral("TMPDIR names \"%1\", which is not an existing folder").arg(named);
  throw PlatformError(QStringLiteral("POSIX"), ENOENT,
                      QStringLiteral("The temporary folder is refused: %1. Set TMPDIR to a folder of your own.")
                          .arg(reason));
}

[[noreturn]] void refuse(int code, const QByteArray& path, const QString& reason) {
  throw PlatformError(QStringLiteral("POSIX"), code,
                      QStringLiteral("The temporary folder %1 is refused: %2. Remove it, or set TMPDIR to a "
                                     "folder of your own.")
                          .arg(decoded(path), reason));
}

// A folder this process has just made gets mode 0700 whatever the umask took from it (mkdir honours
// the umask, and a folder of mode 0600 would be refused, or be of no use). Under a umask such as 0477
// the new folder cannot be read, so it is not opened to change its mode: the mode is changed by name,
// never through a link, and the caller then checks what the name holds. False with errno set.
bool restrictToOwner(const QByteArray& folder) {
  return ::fchmodat(AT_FDCWD, folder.constData(), 0700, AT_SYMLINK_NOFOLLOW) == 0;
}

// A file this process has just created gets mode 0600 through its descriptor: under a umask such as
// 0477 it would come out 0200, which the preview cannot read back nor a later sweep open to lock.
bool restrictToOwner(int file) { return ::fchmod(file, 0600) == 0; }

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

// Empty when the folder at `path` is private (see `unsafe`); else the errno and why it is not.
std::optional<std::pair<int, QString>> unsafeAt(const QByteArray& path) {
  struct stat info {};
  if (::lstat(path.constData(), &info) != 0) return std::pair(errno, QString::fromLocal8Bit(std::strerror(errno)));
  return unsafe(info);
}

void makeUserFolder(const QByteArray& path) {
  if (::mkdir(path.constData(), 0700) == 0) {
    if (!restrictToOwner(path)) throw PlatformError::fromErrno(errno, decoded(path));
  } else if (errno != EEXIST) {
    throw PlatformError::fromErrno(errno, decoded(path));
  }
  // One found there keeps its mode, and is refused unless that is 0700.
  if (auto problem = unsafeAt(path)) refuse(problem->first, path, problem->second);
}

bool alive(const Session& session) {
  struct stat info {};
  const QByteArray lock = session.folder + '/' + kLockName;
  return ::lstat(lock.constData(), &info) == 0 && info.st_dev == session.device && info.st_ino == session.inode;
}

// One attempt; errno tells why it failed.
std::optional<Session> tryMakeSession(const QByteArray& user) {
  Session session;
  session.user = user;
  session.folder = user + '/' + QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
  if (::mkdir(session.folder.constData(), 0700) != 0) return std::nullopt;
  const QByteArray fresh = session.folder + '/' + kNewLockName;
  const QByteArray lock = session.folder + '/' + kLockName;
  struct stat info {};
  bool made = restrictToOwner(session.folder);
  if (const auto problem = made ? unsafeAt(session.folder) : std::nullopt) {
    made = false;
    errno = problem->first;
  }
  if (made) {
    session.lock = ::open(fresh.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (session.lock >= 0 && restrictToOwner(session.lock) && ::flock(session.lock, LOCK_EX | LOCK_NB) == 0 &&
        ::rename(fresh.constData(), lock.constData()) == 0 && ::fstat(session.lock, &info) == 0) {
      session.device = info.st_dev;
      session.inode = info.st_ino;
      return session;
    }
  }
  const int failure = errno;
  if (session.lock >= 0) ::close(session.lock);
  ::unlink(fresh.constData());
  ::rmdir(session.folder.constData());
  errno = failure;
  return std::nullopt;
}

Session makeSession(const QByteArray& user) {
  // Another instance's start-up may take a folder that is still being made for abandoned (it is empty,
  // or its new lock not yet locked) and remove it: a new folder is then made, a few times at most.
  for (int attempt = 1;; ++attempt) {
    if (auto session = tryMakeSession(user)) return *session;
    const int failure = errno;
    if (attempt == 3 || (failure != ENOENT && failure != EWOULDBLOCK))
      throw PlatformError::fromErrno(failure, decoded(user));
  }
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

// How deep the sweep goes into an abandoned folder: the preview makes no subfolders, so this only bounds
// what something else left there. A deeper tree stays, with the lock that marks it abandoned.
constexpr int kDeepestSwept = 32;

// Removes everything in `folder` but the entry `kept`, subfolders whole; links are removed, never
// followed. True when nothing else is left.
bool removeContents(int folder, const char* kept, int depth) {
  bool all = true;
  for (const QByteArray& entry : entries(folder)) {
    if (kept && entry == kept) continue;
    struct stat info {};
    if (::fstatat(folder, entry.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      const int inner = depth < kDeepestSwept
                            ? ::openat(folder, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)
                            : -1;
      const bool emptied = inner >= 0 && removeContents(inner, nullptr, depth + 1);
      if (inner >= 0) ::close(inner);
      all = emptied && ::unlinkat(folder, entry.constData(), AT_REMOVEDIR) == 0 && all;
    } else {
      all = ::unlinkat(folder, entry.constData(), 0) == 0 && all;
    }
  }
  return all;
}

// Takes the lock file `lockName` of `folder` when it is there and no one holds it; -1 otherwise. A lock
// that an older start left unreadable under a restrictive umask is given back its mode first.
int takeLock(int folder, const char* lockName) {
  int lock = ::openat(folder, lockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0 && errno == EACCES && ::fchmodat(folder, lockName, 0600, AT_SYMLINK_NOFOLLOW) == 0)
    lock = ::openat(folder, lockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (lock < 0) return -1;
  if (::flock(lock, LOCK_EX | LOCK_NB) == 0) return lock;
  ::close(lock);
  return -1;
}

// Removes the folder `name` in `parent` when it is abandoned: its lock (or, when its process ended
// between making the lock and renaming it, its new lock) can be taken. The lock goes last, so that a
// folder whose contents could not all be removed is still known as abandoned at the next start. A
// folder with neither lock may be another process's being made: it goes only when it is empty.
void removeWhenAbandoned(int parent, const QByteArray& name) {
  const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return;
  bool anyLock = false;
  for (const char* lockName : {kLockName, kNewLockName}) {
    struct stat info {};
    if (::fstatat(folder, lockName, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    anyLock = true;
    const int lock = takeLock(folder, lockName);
    if (lock < 0) break;  // held: its process runs
    if (removeContents(folder, lockName, 0) && ::unlinkat(folder, lockName, 0) == 0)
      ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
    ::close(lock);
    break;
  }
  if (!anyLock) ::unlinkat(parent, name.constData(), AT_REMOVEDIR);
  ::close(folder);
}

}  // namespace

QString temporaryFolder() {
  const QByteArray user = requiredUserFolder();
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
  if (!restrictToOwner(fd)) {
    const int failure = errno;
    ::close(fd);
    ::unlink(native.constData());
    throw PlatformError::fromErrno(failure, path);
  }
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
  const std::optional<QByteArray> user = userFolder();
  if (!user) return;
  const int folder = ::open(user->constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
