/*
 * Tests the file layer: the replaceable AccessPolicy behind isReadableFile and startAccessing,
 * readRegularFile and the PlatformError it throws, and reasonWithPath's joining of a reason and a
 * path. It also tests writeFileAtomically, which replaces a file whole, keeps its mode and writes
 * through a link. setAccessPolicy returns the policy it replaced, and the tests put that policy
 * back when done. Cases that depend on permission bits skip when run as root, and one forces a
 * short write with a file-size limit while SIGXFSZ is ignored.
 */
#include "platform/core/error.h"
#include "platform/core/process_signals.h"
#include "platform/files/file_access.h"
#include "platform/files/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex::files {
namespace {

class DenyPaths : public AccessPolicy {
 public:
  explicit DenyPaths(QString prefix) : prefix_(std::move(prefix)) {}
  // Refuses any path that starts with the prefix, including everything inside that folder, and
  // asks the default policy about the rest.
  bool isReadable(const QString& path) const override {
    return !path.startsWith(prefix_) && AccessPolicy::isReadable(path);
  }

 private:
  QString prefix_;
};

// Installs a policy for one test and restores the previous one afterwards.
struct ScopedPolicy {
  // The destructor puts the replaced policy back even when a failed ASSERT returns early from the
  // test.
  explicit ScopedPolicy(std::shared_ptr<const AccessPolicy> p) : previous(setAccessPolicy(std::move(p))) {}
  ~ScopedPolicy() { setAccessPolicy(previous); }
  std::shared_ptr<const AccessPolicy> previous;
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // An ASSERT here returns only from this helper; the calling test carries on.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

TEST(FileAccess, ReadabilityFollowsThePolicy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString denied = dir.filePath(QStringLiteral("denied"));
  const QString allowed = dir.filePath(QStringLiteral("allowed.txt"));
  QDir().mkpath(denied);
  writeFile(denied + QStringLiteral("/inside.wav"), "x");
  writeFile(allowed, "y");

  EXPECT_TRUE(isReadableFile(allowed));
  // With the default policy a folder counts as readable too, not only a regular file.
  EXPECT_TRUE(isReadableFile(denied));
  EXPECT_FALSE(isReadableFile(dir.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(isReadableFile(QString()));
  {
    ScopedPolicy scoped(std::make_shared<DenyPaths>(denied));
    EXPECT_TRUE(isReadableFile(allowed));
    EXPECT_FALSE(isReadableFile(denied));
    EXPECT_FALSE(isReadableFile(denied + QStringLiteral("/inside.wav")));
    // startAccessing follows the same policy; every successful start is matched by a
    // stopAccessing.
    EXPECT_FALSE(startAccessing(QUrl::fromLocalFile(denied)));
    EXPECT_TRUE(startAccessing(QUrl::fromLocalFile(allowed)));
    stopAccessing(QUrl::fromLocalFile(allowed));
  }
  // Restored: the default policy reads the item again.
  EXPECT_TRUE(isReadableFile(denied));
  EXPECT_TRUE(startAccessing(QUrl::fromLocalFile(denied)));
  stopAccessing(QUrl::fromLocalFile(denied));
  // A URL that is not a local file is refused under the default policy.
  EXPECT_FALSE(startAccessing(QUrl(QStringLiteral("https://example.com/a.mov"))));
}

TEST(FileAccess, NullPolicyRestoresTheDefault) {
  QTemporaryDir dir;
  // A prefix of "/" makes the policy refuse every absolute path.
  auto previous = setAccessPolicy(std::make_shared<DenyPaths>(QStringLiteral("/")));
  EXPECT_FALSE(isReadableFile(dir.path()));
  // A null policy brings back the default rather than leaving none, so the folder becomes readable
  // again.
  setAccessPolicy(nullptr);
  EXPECT_TRUE(isReadableFile(dir.path()));
  setAccessPolicy(previous);
}

TEST(FileAccess, ReadRegularFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("data.bin"));
  QByteArray bytes(200000, '\0');
  // Each byte is i × 7 cut to a char, so the contents vary from byte to byte rather than all being
  // zero.
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  writeFile(path, bytes);
  EXPECT_EQ(readRegularFile(path, bytes.size()), bytes);
  writeFile(dir.filePath(QStringLiteral("empty")), QByteArray());
  EXPECT_EQ(readRegularFile(dir.filePath(QStringLiteral("empty")), 0), QByteArray());

  struct Case {
    QString path;
    int errnoValue;
  };
  // A missing file and a folder: each must throw a PlatformError in the POSIX domain with the
  // matching errno and the path in its description.
  const Case failures[] = {{dir.filePath(QStringLiteral("missing")), ENOENT}, {dir.path(), EISDIR}};
  for (const auto& c : failures) {
    SCOPED_TRACE(c.path.toStdString());
    try {
      readRegularFile(c.path, 1 << 20);
      ADD_FAILURE() << "read";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), QStringLiteral("POSIX"));
      EXPECT_EQ(e.code(), c.errnoValue);
      EXPECT_TRUE(e.description().contains(c.path));
    }
  }
}

TEST(FailureText, APathFollowsTheReasonWithoutDoubledPunctuation) {
  const struct {
    const char* reason;
    const char* path;
    const char* text;
  } cases[] = {
      {"No space left on device.", "/out/a.caf", "No space left on device: /out/a.caf"},
      {"System error : File too large.", "/out/a.caf", "System error : File too large: /out/a.caf"},
      {"File too large", "/out/a.caf", "File too large: /out/a.caf"},
      {"Unfinished...", "/x", "Unfinished..: /x"},
      {"Ends in a full stop.", "", "Ends in a full stop."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    // reasonWithPath drops one trailing full stop before adding ": path", so "Unfinished..." keeps
    // two dots; it leaves the reason whole when the path is empty.
    EXPECT_EQ(reasonWithPath(QString::fromUtf8(c.reason), QString::fromUtf8(c.path)), QString::fromUtf8(c.text));
  }
  // fromErrno builds the same form from strerror and the path.
  EXPECT_EQ(PlatformError::fromErrno(EFBIG, QStringLiteral("/out/a.fcpxml")).description(),
            QString::fromLocal8Bit(std::strerror(EFBIG)) + QStringLiteral(": /out/a.fcpxml"));
}

mode_t modeOf(const QString& path) {
  struct stat info {};
  // Only the permission bits, 07777, are compared; a failed stat gives 0, which none of the
  // expected modes equals.
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QByteArray contentsOf(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

TEST(AtomicWrite, WritesWholeReplacesKeepingTheModeAndFollowsALink) {
  QTemporaryDir dir;
  const QString fresh = dir.filePath(QStringLiteral("new.fcpxml"));
  writeFileAtomically(fresh, "<fcpxml/>");
  EXPECT_EQ(contentsOf(fresh), QByteArray("<fcpxml/>"));

  const QString existing = dir.filePath(QStringLiteral("existing.fcpxml"));
  writeFile(existing, "old");
  ASSERT_EQ(::chmod(QFile::encodeName(existing).constData(), 0640), 0);
  writeFileAtomically(existing, "new");
  EXPECT_EQ(contentsOf(existing), QByteArray("new"));
  // Replacing keeps the 0640 the old file had, rather than taking the mode a new file would get.
  EXPECT_EQ(modeOf(existing), 0640u);

  const QString link = dir.filePath(QStringLiteral("link.fcpxml"));
  ASSERT_TRUE(QFile::link(existing, link));
  writeFileAtomically(link, "through the link");
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(contentsOf(existing), QByteArray("through the link"));
  // Three entries remain: the two files and the link. No temporary file is left, and the link was
  // not replaced by a regular file.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size(), 3);
}

QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Root writes into any folder and reads any file, so these cases prove something only as an ordinary user
// (the suite runs them so a second time when it runs as root).
#define SKIP_AS_ROOT()                                                            \
  if (::geteuid() == 0) GTEST_SKIP() << "root reads and writes whatever the mode"

TEST(AtomicWrite, NamesOfTheLongestLengthSaveDirectlyAndThroughALink) {
  // 255 bytes each, the longest a name may be: the name proposed for a long Japanese project, and ASCII.
  QString japanese;
  // Each あ is 3 bytes in UTF-8, so 80 of them make 240, and the 15-byte suffix brings the name to
  // 255; the ASCII name is 240 plus the same 15.
  for (int i = 0; i < 80; ++i) japanese += QStringLiteral("あ");
  japanese += QStringLiteral("_Trovane.fcpxml");
  const QString ascii = QString(240, QLatin1Char('x')) + QStringLiteral("_Trovane.fcpxml");
  for (const QString& name : {japanese, ascii}) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_EQ(QFile::encodeName(name).size(), 255);
    QTemporaryDir dir;
    const QString targets = dir.filePath(QStringLiteral("targets"));
    const QString links = dir.filePath(QStringLiteral("links"));
    ASSERT_TRUE(QDir().mkpath(targets) && QDir().mkpath(links));
    const QString target = targets + QLatin1Char('/') + name;
    writeFileAtomically(target, "first");
    EXPECT_EQ(contentsOf(target), QByteArray("first"));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);
    writeFileAtomically(target, "second");
    EXPECT_EQ(contentsOf(target), QByteArray("second"));
    EXPECT_EQ(modeOf(target), 0640u);

    // A link of the same length to it, in a folder that may not be written: the file written is the
    // target, so the new file lies beside the target.
    const QString link = links + QLatin1Char('/') + name;
    ASSERT_TRUE(QFile::link(target, link));
    // With the links folder read-only, the write still succeeds, because the new file is made in
    // the target's folder and not the link's.
    ASSERT_EQ(::chmod(QFile::encodeName(links).constData(), 0500), 0);
    writeFileAtomically(link, "through the link");
    // Write permission comes back before any check, so a failing check cannot leave a folder that
    // the temporary directory cannot clear.
    ASSERT_EQ(::chmod(QFile::encodeName(links).constData(), 0700), 0);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(contentsOf(target), QByteArray("through the link"));
    EXPECT_EQ(modeOf(target), 0640u);

    // A dangling link is replaced by the file.
    const QString dangling = dir.filePath(QStringLiteral("dangling/")) + name;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dangling).path()));
    ASSERT_TRUE(QFile::link(targets + QStringLiteral("/absent"), dangling));
    writeFileAtomically(dangling, "in place of the link");
    EXPECT_FALSE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(contentsOf(dangling), QByteArray("in place of the link"));
    // The dangling link's absent target is not created: the link itself became the file.
    EXPECT_FALSE(QFileInfo::exists(targets + QStringLiteral("/absent")));

    // Nothing is left beside them.
    for (const QString& folder : {targets, links, QFileInfo(dangling).path()})
      EXPECT_EQ(entriesOf(folder), QStringList{name}) << folder.toStdString();
  }
}

TEST(AtomicWrite, AFolderTheUserMayNotWriteRefusesTheSaveAndKeepsTheOldFile) {
  SKIP_AS_ROOT();
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("Edited.fcpxml"));
  writeFile(target, "old");
  // Without write permission on the folder no new file can be made beside the target, so the save
  // must fail with EACCES and leave the old contents.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
  int code = 0;
  try {
    writeFileAtomically(target, "new");
  } catch (const PlatformError& e) {
    code = int(e.code());
    EXPECT_TRUE(e.description().endsWith(target)) << e.description().toStdString();
  }
  // Permission is restored before the checks so the temporary folder can be removed whatever they
  // find.
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0700), 0);
  EXPECT_EQ(code, EACCES);
  EXPECT_EQ(contentsOf(target), QByteArray("old"));
  EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("Edited.fcpxml")});
}

TEST(FileAccess, TheDefaultPolicyFindsWhatTheModeForbidsUnreadable) {
  SKIP_AS_ROOT();
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("talk.wav"));
  const QString folder = dir.filePath(QStringLiteral("media"));
  writeFile(file, "x");
  ASSERT_TRUE(QDir().mkdir(folder));
  writeFile(folder + QStringLiteral("/inside.wav"), "y");
  // The file becomes write-only (0200), and the folder keeps write and search but loses read
  // (0300).
  ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0200), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0300), 0);
  EXPECT_FALSE(isReadableFile(file));
  EXPECT_FALSE(isReadableFile(folder));
  EXPECT_FALSE(startAccessing(QUrl::fromLocalFile(folder)));
  // Search permission without read permission still reaches a readable file inside.
  EXPECT_TRUE(isReadableFile(folder + QStringLiteral("/inside.wav")));
  // 0000 takes away search as well, so the file inside can no longer be reached.
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0000), 0);
  EXPECT_FALSE(isReadableFile(folder + QStringLiteral("/inside.wav")));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
  EXPECT_TRUE(isReadableFile(folder));
}

TEST(AtomicWrite, AFailedWriteLeavesTheOldFileAndNothingBesideIt) {
  QTemporaryDir dir;
  const QString target = dir.filePath(QStringLiteral("Edited.fcpxml"));
  writeFile(target, "old");
  // A write past the file-size limit is first cut short, then fails: neither is a success.
  reportFileSizeLimitAsWriteError();
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct rlimit limited = previous;
  // 4096 bytes is below the 10000 about to be written; with SIGXFSZ ignored, the over-limit write
  // returns an error instead of ending the process.
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  int code = 0;
  QString text;
  try {
    writeFileAtomically(target, QByteArray(10000, 'x'));
  } catch (const PlatformError& e) {
    code = int(e.code());
    text = e.description();
  }
  ::setrlimit(RLIMIT_FSIZE, &previous);
  EXPECT_EQ(code, EFBIG);
  EXPECT_EQ(text, QString::fromLocal8Bit(std::strerror(EFBIG)) + QStringLiteral(": ") + target);
  EXPECT_EQ(contentsOf(target), QByteArray("old"));
  // Only the original entry remains: nothing from the failed write is left in the folder.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList{QStringLiteral("Edited.fcpxml")});

  // A folder that is not there.
  try {
    writeFileAtomically(dir.filePath(QStringLiteral("absent/Edited.fcpxml")), "x");
    ADD_FAILURE() << "written";
  } catch (const PlatformError& e) {
    // A missing parent folder fails with ENOENT, and the description ends with the path that was
    // asked for.
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_TRUE(e.description().endsWith(dir.filePath(QStringLiteral("absent/Edited.fcpxml"))));
  }
}

}  // namespace
}  // namespace morvex::files
