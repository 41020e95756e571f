#include "platform/files/locked_file.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::files {
namespace {

struct stat statusOf(const QString& path) {
  struct stat status {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
  return status;
}

long long milliseconds(const timespec& time) { return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1000000; }

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  file.write(bytes);
}

// Whether another open of the lock file could take the lock now (as another process would open it).
bool freeToTake(const QString& lockPath) {
  const int probe = ::open(QFile::encodeName(lockPath).constData(), O_RDONLY | O_CLOEXEC);
  if (probe < 0) return false;
  const bool taken = ::flock(probe, LOCK_EX | LOCK_NB) == 0;
  EXPECT_TRUE(taken || errno == EWOULDBLOCK) << errno;
  ::close(probe);
  return taken;
}

TEST(LockedFile, HoldsALockFileOfItsOwnBesideTheFileForItsLife) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  // The settings' folder is not there before the first write; a restrictive umask does not reach the mode.
  const QString path = root.filePath(QStringLiteral("Morvex/Morvex.conf"));
  // The umask leaves the folder without read permission for its owner; it is given back before the
  // temporary folder is removed, or the removal could not list it.
  struct Readable {
    QByteArray folder;
    ~Readable() { ::chmod(folder.constData(), 0700); }
  } readable{QFile::encodeName(root.filePath(QStringLiteral("Morvex")))};
  const mode_t umask = ::umask(0477);
  {
    LockedFile file(path);
    ::umask(umask);
    EXPECT_TRUE(file.locked());
    EXPECT_EQ(statusOf(path + QStringLiteral(".flock")).st_mode & 07777, 0600u);
    EXPECT_FALSE(freeToTake(path + QStringLiteral(".flock")));
  }
  EXPECT_TRUE(freeToTake(path + QStringLiteral(".flock")));
  EXPECT_FALSE(QFile::exists(path));  // taking the lock writes nothing into the file itself
}

// The settings re-read their file only when its size or its time in milliseconds changed.
TEST(LockedFile, ARewriteOfOneSizeWithinOneMillisecondIsSeenByTheSettings) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString path = root.filePath(QStringLiteral("defaults.ini"));
  writeFile(path, "[General]\nk=A1\n");
  QSettings reader(path, QSettings::IniFormat);
  ASSERT_EQ(reader.value(QStringLiteral("k")).toString(), QStringLiteral("A1"));
  const timespec before = statusOf(path).st_mtim;
  {
    LockedFile file(path);
    // Another window's rewrite, stamped by the kernel within the same millisecond.
    writeFile(path, "[General]\nk=B1\n");
    const timespec times[2] = {{0, UTIME_OMIT}, before};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
    EXPECT_TRUE(file.rewritten());
  }
  EXPECT_GT(milliseconds(statusOf(path).st_mtim), milliseconds(before));
  reader.sync();
  EXPECT_EQ(reader.value(QStringLiteral("k")).toString(), QStringLiteral("B1"));
}

TEST(LockedFile, GoesOnUnlockedWhereNoLockFileCanBeMade) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  writeFile(root.filePath(QStringLiteral("file")), "x");
  LockedFile file(root.filePath(QStringLiteral("file/defaults.ini")));
  EXPECT_FALSE(file.locked());
  EXPECT_FALSE(file.rewritten());
}

}  // namespace
}  // namespace morvex::files
