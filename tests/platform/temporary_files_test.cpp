#include "platform/core/error.h"
#include "platform/files/temporary_files.h"
#include "tests/support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::files {
namespace {

QString userFolder(const test::ScopedTemporaryFolder& temporary) {
  return temporary.path() + QStringLiteral("/Morvex-") + QString::number(::getuid());
}

mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

void writeFile(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("audio");
}

TEST(TemporaryFiles, EachProcessHasALockedFolderInsideTheUsersPrivateFolder) {
  test::ScopedTemporaryFolder temporary;
  const QString folder = temporaryFolder();
  const QString user = userFolder(temporary);
  EXPECT_TRUE(folder.startsWith(user + QLatin1Char('/'))) << folder.toStdString();
  EXPECT_TRUE(folder.endsWith(QLatin1Char('/')));
  EXPECT_EQ(modeOf(user), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(temporaryFolder(), folder);
  // The lock is held: nobody else can take it while this process runs.
  const int lock = ::open(QFile::encodeName(folder + QStringLiteral("lock")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(lock);
  // Removed under our feet: a new one is made.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  const QString again = temporaryFolder();
  EXPECT_TRUE(QFileInfo(again).isDir());
  EXPECT_NE(again, folder);
}

TEST(TemporaryFiles, AHostilePreCreatedFolderIsRefused) {
  struct Case {
    const char* label;
    // False when this machine cannot make the case.
    std::function<bool(const QString& user, const QString& elsewhere)> plant;
    const char* reason;
    int code;
  };
  const Case cases[] = {
      {"a symbolic link to another folder",
       [](const QString& user, const QString& elsewhere) { return QFile::link(elsewhere, user); },
       "symbolic link", ELOOP},
      {"a dangling symbolic link",
       [](const QString& user, const QString& elsewhere) {
         return QFile::link(elsewhere + QStringLiteral("/absent"), user);
       },
       "symbolic link", ELOOP},
      {"a folder others may read",
       [](const QString& user, const QString&) {
         return QDir().mkdir(user) && ::chmod(QFile::encodeName(user).constData(), 0755) == 0;
       },
       "mode is 0755", EACCES},
      {"a folder everybody may write",
       [](const QString& user, const QString&) {
         return QDir().mkdir(user) && ::chmod(QFile::encodeName(user).constData(), 01777) == 0;
       },
       "mode is 1777", EACCES},
      {"a file",
       [](const QString& user, const QString&) {
         QFile file(user);
         return file.open(QIODevice::WriteOnly);
       },
       "not a folder", ENOTDIR},
      {"a folder of another user",
       [](const QString& user, const QString&) {
         // Only root can give a folder away.
         return ::geteuid() == 0 && QDir().mkdir(user) && ::chmod(QFile::encodeName(user).constData(), 0700) == 0 &&
                ::chown(QFile::encodeName(user).constData(), 65534, 65534) == 0;
       },
       "another user", EPERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::ScopedTemporaryFolder temporary;
    const QString user = userFolder(temporary);
    const QString elsewhere = temporary.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    if (!c.plant(user, elsewhere)) {
      std::printf("not made on this machine: %s\n", c.label);
      continue;
    }
    try {
      temporaryFolder();
      ADD_FAILURE() << "accepted";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), QStringLiteral("POSIX"));
      EXPECT_EQ(e.code(), c.code);
      EXPECT_TRUE(e.description().contains(user)) << e.description().toStdString();
      EXPECT_TRUE(e.description().contains(QString::fromUtf8(c.reason))) << e.description().toStdString();
    }
    // Nothing was made through it.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
  }
}

TEST(TemporaryFiles, FilesAreCreatedNewAndNeverThroughALink) {
  test::ScopedTemporaryFolder temporary;
  const QString folder = temporaryFolder();
  const QString path = folder + QStringLiteral("Trovane-channels-A.caf");
  const int fd = createTemporaryFile(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(modeOf(path), 0600u);
  ::close(fd);
  // A name that is taken, by a file or by a link to somewhere else, is not opened.
  const QString target = temporary.path() + QStringLiteral("/target");
  writeFile(target);
  const QString linked = folder + QStringLiteral("Trovane-channels-B.caf");
  ASSERT_TRUE(QFile::link(target, linked));
  for (const QString& taken : {path, linked}) {
    try {
      ::close(createTemporaryFile(taken));
      ADD_FAILURE() << "created " << taken.toStdString();
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), EEXIST);
    }
  }
  QFile check(target);
  ASSERT_TRUE(check.open(QIODevice::ReadOnly));
  EXPECT_EQ(check.readAll(), QByteArray("audio"));
  removeTemporaryFile(path);
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(TemporaryFiles, StartUpRemovesOnlyFoldersWhoseLockCanBeTaken) {
  test::ScopedTemporaryFolder temporary;
  const QString own = temporaryFolder();
  writeFile(own + QStringLiteral("Morvex-silence-own.caf"));
  const QString user = userFolder(temporary);
  auto plant = [&](const QString& name, bool withLock) {
    const QString folder = user + QLatin1Char('/') + name;
    EXPECT_TRUE(QDir().mkdir(folder));
    writeFile(folder + QStringLiteral("/Trovane-channels-x.caf"));
    if (withLock) writeFile(folder + QStringLiteral("/lock"));
    return folder;
  };
  const QString abandoned = plant(QStringLiteral("abandoned"), true);
  const QString beingMade = plant(QStringLiteral("being-made"), false);
  // Held by someone else (here another open file description, as another process holds it).
  const QString held = plant(QStringLiteral("held"), true);
  const int holder = ::open(QFile::encodeName(held + QStringLiteral("/lock")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // A link in the user's folder is never followed.
  const QString outside = temporary.path() + QStringLiteral("/outside");
  ASSERT_TRUE(QDir().mkdir(outside));
  writeFile(outside + QStringLiteral("/lock"));
  writeFile(outside + QStringLiteral("/keep.caf"));
  ASSERT_TRUE(QFile::link(outside, user + QStringLiteral("/link")));

  removeAbandonedTemporaryFolders();

  EXPECT_FALSE(QFileInfo::exists(abandoned));
  EXPECT_TRUE(QFileInfo::exists(beingMade + QStringLiteral("/Trovane-channels-x.caf")));
  EXPECT_TRUE(QFileInfo::exists(held + QStringLiteral("/Trovane-channels-x.caf")));
  EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("Morvex-silence-own.caf")));
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.caf")));
  ::close(holder);
}

}  // namespace
}  // namespace morvex::files
