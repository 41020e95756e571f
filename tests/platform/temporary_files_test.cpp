/*
 * Tests the per-process temporary folder and the sweep of folders left by earlier runs.
 * temporaryFolder makes a 0700 folder inside a 0700 per-user folder under the scoped base, holds
 * an exclusive flock on a lock file there, and throws a POSIX PlatformError when the per-user path
 * is a link, a file, has another mode or owner, or TMPDIR names no folder. createTemporaryFile
 * makes new 0600 files and refuses names that exist. removeAbandonedTemporaryFolders deletes
 * sibling folders whose lock can be taken, or that are empty, and keeps the rest untouched. The
 * tests plant these states with raw POSIX calls and inspect the results.
 */
#include "platform/core/error.h"
#include "platform/files/temporary_files.h"
#include "tests/support/event_loop.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::files {
namespace {

// Rebuilds the per-user path the code is expected to use, from the scoped base and the real uid,
// so the tests can plant things there before temporaryFolder runs.
QString userFolder(const test::ScopedTemporaryFolder& temporary) {
  return temporary.path() + QStringLiteral("/Morvex-") + QString::number(::getuid());
}

// lstat reports a symbolic link's own mode, not its target's; a missing path gives 0, which never
// equals the 0700 or 0600 the tests expect.
mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// An ASSERT inside a void helper only returns from the helper, so the calling test goes on after a
// failed open.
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
  // A second call gives the same path, so the folder is kept and reused while it exists.
  EXPECT_EQ(temporaryFolder(), folder);
  // The lock is held: nobody else can take it while this process runs.
  const int lock = ::open(QFile::encodeName(folder + QStringLiteral("lock")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  EXPECT_NE(::flock(lock, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  ::close(lock);
  // Removed under our feet: a new one is made.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  // The next call sees the folder is gone and makes one under another name instead of returning
  // the stale path.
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
  // Each case puts something at the per-user path first; links give ELOOP, a wrong mode EACCES
  // (0600, narrower than 0700, too), a file ENOTDIR, a foreign owner EPERM.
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
      {"a folder left with mode 0600",
       [](const QString& user, const QString&) {
         return QDir().mkdir(user) && ::chmod(QFile::encodeName(user).constData(), 0600) == 0;
       },
       "mode is 0600", EACCES},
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
    // A case the machine cannot set up (the owner case when not root) is reported and skipped, not
    // failed.
    if (!c.plant(user, elsewhere)) {
      std::printf("not made on this machine: %s\n", c.label);
      continue;
    }
    // temporaryFolder must throw; its message must name the per-user path and the reason text of
    // the case.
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
  // The caller owns the returned descriptor and must close it; the file is made with mode 0600.
  const int fd = createTemporaryFile(path);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(modeOf(path), 0600u);
  ::close(fd);
  // A name that is taken, by a file or by a link to somewhere else, is not opened.
  const QString target = temporary.path() + QStringLiteral("/target");
  writeFile(target);
  const QString linked = folder + QStringLiteral("Trovane-channels-B.caf");
  ASSERT_TRUE(QFile::link(target, linked));
  // The link counts as taken although its target exists; the read at the end checks the target was
  // neither truncated nor written.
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
  // This descriptor keeps the exclusive lock until it is closed at the end, so the sweep's own
  // attempt on the same file fails and the folder is kept.
  const int holder = ::open(QFile::encodeName(held + QStringLiteral("/lock")).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // A link in the user's folder is never followed.
  const QString outside = temporary.path() + QStringLiteral("/outside");
  ASSERT_TRUE(QDir().mkdir(outside));
  writeFile(outside + QStringLiteral("/lock"));
  writeFile(outside + QStringLiteral("/keep.caf"));
  // The link points at a folder holding a takeable lock; the sweep must not follow it into that
  // folder.
  ASSERT_TRUE(QFile::link(outside, user + QStringLiteral("/link")));

  // The process's own folder is a sibling too; it survives because this process holds its lock.
  removeAbandonedTemporaryFolders();

  EXPECT_FALSE(QFileInfo::exists(abandoned));
  // A folder with files but no lock is taken as one still being made and kept.
  EXPECT_TRUE(QFileInfo::exists(beingMade + QStringLiteral("/Trovane-channels-x.caf")));
  EXPECT_TRUE(QFileInfo::exists(held + QStringLiteral("/Trovane-channels-x.caf")));
  EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("Morvex-silence-own.caf")));
  EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.caf")));
  ::close(holder);
}

TEST(TemporaryFiles, ARestrictiveUmaskStillGivesPrivateFoldersThatWork) {
  // 0477 and 0777 take the read permission from what is made; only an ordinary user notices that (the
  // suite runs this a second time as one when it runs as root).
  for (const mode_t mask : {mode_t(0177), mode_t(0077), mode_t(0477), mode_t(0777)}) {
    SCOPED_TRACE(mask);
    test::ScopedTemporaryFolder temporary;
    // umask is process-wide and returns the previous mask; it is restored after the try block, so
    // later checks and tests run with the old mask even when an Error was thrown.
    const mode_t previous = ::umask(mask);
    QString folder;
    try {
      folder = temporaryFolder();
      ::close(createTemporaryFile(folder + QStringLiteral("Trovane-channels-A.caf")));
    } catch (const Error& e) {
      ADD_FAILURE() << e.description().toStdString();
    }
    ::umask(previous);
    const QString file = folder + QStringLiteral("Trovane-channels-A.caf");
    EXPECT_EQ(modeOf(userFolder(temporary)), 0700u);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    // The lock must be 0600 so a later start can open it to take the lock.
    EXPECT_EQ(modeOf(folder + QStringLiteral("lock")), 0600u);
    // The preview reads the copy back, and a later start opens the lock to take it.
    for (const QString& reopened : {file, folder + QStringLiteral("lock")}) {
      const int fd = ::open(QFile::encodeName(reopened).constData(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(fd, 0) << reopened.toStdString() << ": " << std::strerror(errno);
      if (fd >= 0) ::close(fd);
    }
    removeTemporaryFile(file);
  }
}

// The lock is left write-only (0200); the sweep must still take it and remove the folder, which an
// ordinary user could not do by opening it only for reading.
TEST(TemporaryFiles, AStartTakesALockThatAnOlderStartLeftUnreadable) {
  test::ScopedTemporaryFolder temporary;
  const QString user = userFolder(temporary);
  ASSERT_TRUE(QDir().mkpath(user + QStringLiteral("/abandoned")));
  // mkpath's mode follows the umask; the per-user folder is set to exactly 0700, as the earlier
  // test shows other modes are refused.
  ASSERT_EQ(::chmod(QFile::encodeName(user).constData(), 0700), 0);
  writeFile(user + QStringLiteral("/abandoned/lock"));
  writeFile(user + QStringLiteral("/abandoned/Morvex-silence-x.caf"));
  ASSERT_EQ(::chmod(QFile::encodeName(user + QStringLiteral("/abandoned/lock")).constData(), 0200), 0);
  removeAbandonedTemporaryFolders();
  EXPECT_FALSE(QFileInfo::exists(user + QStringLiteral("/abandoned")));
}

TEST(TemporaryFiles, ATmpdirThatNamesNoFolderIsRefusedAndNeverFallsBackToTheRoot) {
  test::ScopedTemporaryFolder temporary;
  const QString atRoot = QStringLiteral("/Morvex-") + QString::number(::getuid());
  // Run as root, a fallback to the root would make this folder and sweep it: an abandoned folder is
  // planted there (only when this test can make it and remove it again) to see that it stays.
  QString planted;
  const bool existedBefore = QFileInfo::exists(atRoot);
  // Plants at the root only when running as root and the folder did not exist, so the cleanup at
  // the end removes only what this test made.
  const bool madeAtRoot = ::geteuid() == 0 && !QFileInfo::exists(atRoot) &&
                          ::mkdir(QFile::encodeName(atRoot).constData(), 0700) == 0;
  if (madeAtRoot) {
    // A random name keeps the planted folder from clashing with anything already there.
    planted = atRoot + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_TRUE(QDir().mkdir(planted));
    writeFile(planted + QStringLiteral("/lock"));
  }
  const QString file = temporary.path() + QStringLiteral("/file");
  writeFile(file);
  // Both a missing path and a regular file must give ENOENT, with a message that quotes the path
  // and tells how to set TMPDIR.
  for (const QString& named : {temporary.path() + QStringLiteral("/absent"), file}) {
    SCOPED_TRACE(named.toStdString());
    qputenv("TMPDIR", QFile::encodeName(named));
    try {
      temporaryFolder();
      ADD_FAILURE() << "accepted";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), QStringLiteral("POSIX"));
      EXPECT_EQ(e.code(), ENOENT);
      EXPECT_TRUE(e.description().startsWith(QStringLiteral("The temporary folder is refused: TMPDIR names \"") +
                                             named + QLatin1Char('"')))
          << e.description().toStdString();
      EXPECT_TRUE(e.description().contains(QStringLiteral("Set TMPDIR"))) << e.description().toStdString();
    }
    // The sweep must not fall back to the root either: the planted folder, with a lock nobody
    // holds, must remain the only entry there.
    removeAbandonedTemporaryFolders();
    if (madeAtRoot) {
      EXPECT_EQ(QDir(atRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList{QFileInfo(planted).fileName()});
      EXPECT_TRUE(QFileInfo::exists(planted + QStringLiteral("/lock")));
    } else if (!existedBefore) {
      EXPECT_FALSE(QFileInfo::exists(atRoot));
    }
  }
  if (madeAtRoot) {
    QFile::remove(planted + QStringLiteral("/lock"));
    QDir().rmdir(planted);
    QDir().rmdir(atRoot);
  }
}

// Everything in a folder and below it, relative paths sorted, links not followed.
QStringList tree(const QString& folder) {
  QStringList found;
  // Without FollowSymlinks the iterator lists links but does not descend into them, so a link's
  // target never shows up; the System flag also lists broken links.
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
  // Sorting makes the comparison independent of the order the file system returns entries in.
  found.sort();
  return found;
}

TEST(TemporaryFiles, StartUpRemovesAbandonedFoldersWholeAndKeepsOnesBeingMade) {
  test::ScopedTemporaryFolder temporary;
  const QString user = userFolder(temporary);
  ASSERT_TRUE(QDir().mkpath(user));
  ASSERT_EQ(::chmod(QFile::encodeName(user).constData(), 0700), 0);
  // Outside the user's folder, reached only through links planted inside abandoned folders.
  const QString outside = temporary.path() + QStringLiteral("/outside");
  ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/inner")));
  writeFile(outside + QStringLiteral("/keep.caf"));
  writeFile(outside + QStringLiteral("/inner/keep.caf"));

  struct Case {
    const char* label;
    QStringList files;    // made in the folder, in order ("x/" makes a folder)
    QStringList links;    // links to `outside`
    const char* heldLock; // a lock file of these that someone holds
    bool removed;
  };
  // Abandoned folders go whole, their links removed but not their targets; an unheld lock.new is
  // removed, a held one kept; a lockless folder is removed only when empty.
  const Case cases[] = {
      {"abandoned, holding a subfolder", {"lock", "sub/", "sub/deeper/", "sub/deeper/a.caf", "b.caf"}, {"sub/out"}, nullptr, true},
      {"abandoned, holding links", {"lock", "a.caf"}, {"out"}, nullptr, true},
      {"ended between making and renaming its lock", {"lock.new"}, {}, nullptr, true},
      {"its lock still being made by a process that runs", {"lock.new"}, {}, "lock.new", false},
      {"running, holding a subfolder", {"lock", "sub/", "sub/a.caf"}, {}, "lock", false},
      {"without a lock, empty", {}, {}, nullptr, true},
      {"without a lock, holding a file", {"a.caf"}, {}, nullptr, false},
      {"without a lock, holding an empty folder", {"sub/"}, {}, nullptr, false},
  };
  std::vector<int> holders;
  std::vector<QString> folders;
  for (const Case& c : cases) {
    // A random name for each case's folder avoids clashes between cases and with the run's own
    // folder.
    const QString folder = user + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_TRUE(QDir().mkdir(folder));
    for (const QString& name : c.files) {
      if (name.endsWith(QLatin1Char('/'))) {
        EXPECT_TRUE(QDir().mkdir(folder + QLatin1Char('/') + name));
      } else {
        writeFile(folder + QLatin1Char('/') + name);
      }
    }
    // Each link points at the shared outside folder; the final check of that folder shows the
    // removal unlinked them rather than recursing through them.
    for (const QString& name : c.links) EXPECT_TRUE(QFile::link(outside, folder + QLatin1Char('/') + name));
    if (c.heldLock) {
      // Another open file description, as another process holds it.
      const int holder = ::open(QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(c.heldLock)).constData(),
                                O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
      holders.push_back(holder);
    }
    folders.push_back(folder);
  }
  std::vector<QStringList> before;
  // The trees are taken before the sweep, so kept folders can be checked to be unchanged entry by
  // entry.
  for (const QString& folder : folders) before.push_back(tree(folder));

  removeAbandonedTemporaryFolders();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    if (cases[i].removed) {
      EXPECT_FALSE(QFileInfo::exists(folders[i]));
    } else {
      EXPECT_EQ(tree(folders[i]), before[i]);
    }
  }
  // The outside folder must be untouched, so no link inside a removed folder was followed.
  EXPECT_EQ(tree(outside), (QStringList{QStringLiteral("inner"), QStringLiteral("inner/keep.caf"), QStringLiteral("keep.caf")}));
  for (const int holder : holders) ::close(holder);
}

}  // namespace
}  // namespace morvex::files
