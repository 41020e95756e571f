/*
 * Tests MediaAccess, which keeps folder bookmarks as a list under kKey in QSettings and opens a
 * platform access scope for each folder it can read. DenyPolicy is installed as the file access
 * policy so that chosen paths read as unreadable. ScopeLog wraps files::startAccessing and
 * files::stopAccessing to count open scopes per cleaned path. Each test builds MediaAccess over
 * the fixture's INI-backed settings, then rereads the file from disk and checks the log. Every
 * scope is expected to be closed again once its MediaAccess is destroyed.
 */
#include "interface/media_access.h"

#include "platform/core/error.h"
#include "platform/files/bookmarks.h"
#include "platform/files/file_access.h"
#include "tests/interface/print_qt.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <set>

namespace morvex {
namespace {

// Settings key of the bookmark list; the fixture's helpers read and write it directly to see
// exactly what MediaAccess stored.
const QString kKey = QStringLiteral("TrovaneMediaFolderBookmarks.v1");

// Denies the paths it is given, whoever asks (tests may run as root).
class DenyPolicy : public files::AccessPolicy {
 public:
  // Compares cleaned paths, so a request for "x/a/./" is denied when "x/a" is listed; every other
  // path gets the base policy's answer.
  bool isReadable(const QString& path) const override {
    for (const QString& denied : paths) {
      if (QDir::cleanPath(path) == QDir::cleanPath(denied)) return false;
    }
    return files::AccessPolicy::isReadable(path);
  }
  // Empty by default, which denies nothing; tests fill it before building a MediaAccess.
  std::set<QString> paths;
};

// The platform's scopes, counted: what is open now and every start and stop in order.
struct ScopeLog {
  // Net starts minus stops per cleaned path; a stop without a start leaves -1, which allClosed
  // also reports.
  std::map<QString, int> open;
  QStringList events;
  int starts = 0;
  int stops = 0;

  // Both lambdas capture this, so the log must outlive every MediaAccess given these scopes; a
  // MediaAccess declared in a test body is destroyed before the fixture member is.
  MediaAccess::Scopes scopes() {
    return {[this](const QUrl& url) {
              // A failed start is neither counted nor logged, so openCount stays 0 for paths the
              // platform refused.
              if (!files::startAccessing(url)) return false;
              ++open[QDir::cleanPath(url.toLocalFile())];
              ++starts;
              events << "start " + QDir::cleanPath(url.toLocalFile());
              return true;
            },
            [this](const QUrl& url) {
              // Stops are recorded unconditionally, so the starts == stops checks catch any stop
              // that has no matching start.
              files::stopAccessing(url);
              --open[QDir::cleanPath(url.toLocalFile())];
              ++stops;
              events << "stop " + QDir::cleanPath(url.toLocalFile());
            }};
  }
  int openCount(const QString& path) const {
    // Uses find rather than operator[], so asking about a never-opened path adds no entry to open.
    const auto found = open.find(QDir::cleanPath(path));
    return found == open.end() ? 0 : found->second;
  }
  bool allClosed() const {
    for (const auto& [path, count] : open) {
      if (count != 0) return false;
    }
    return true;
  }
};

class MediaAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    // An INI file inside the temporary directory, so each test starts with empty settings and can
    // reread the same file.
    settings = std::make_unique<QSettings>(root.filePath("defaults.ini"), QSettings::IniFormat);
    policy = std::make_shared<DenyPolicy>();
    // setAccessPolicy returns the policy it replaces; TearDown puts it back so later tests see the
    // normal policy.
    previous = files::setAccessPolicy(policy);
  }
  void TearDown() override { files::setAccessPolicy(previous); }

  QString folder(const QString& name) {
    EXPECT_TRUE(QDir(root.path()).mkpath(name));
    // Canonical, so the path matches the local paths that come back from resolved bookmarks and
    // from the log.
    return QDir(QDir(root.path()).filePath(name)).canonicalPath();
  }
  static QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

  QVariant rawStored() {
    // Flushes first, then reads through a separate QSettings, so checks see what is in the file
    // rather than this object's cache.
    settings->sync();
    return QSettings(settings->fileName(), QSettings::IniFormat).value(kKey);
  }
  QList<QByteArray> storedBookmarks() {
    QList<QByteArray> list;
    for (const QVariant& v : rawStored().toList()) list.append(v.toByteArray());
    return list;
  }
  QStringList storedPaths() {
    QStringList paths;
    for (const QByteArray& data : storedBookmarks()) {
      const auto resolved = files::resolveBookmark(data);
      // Unresolvable entries still take a slot, so list length and order stay comparable.
      paths << (resolved ? resolved->url.toLocalFile() : QStringLiteral("<unresolved>"));
    }
    return paths;
  }
  void storeBookmarks(const QVariantList& values) { settings->setValue(kKey, values); }

  QTemporaryDir root;
  std::unique_ptr<QSettings> settings;
  std::shared_ptr<DenyPolicy> policy;
  std::shared_ptr<const files::AccessPolicy> previous;
  ScopeLog log;
};

TEST_F(MediaAccessTest, GrantStoresOpensAndClosesAtTheEnd) {
  const QString a = folder("a");
  {
    MediaAccess access(*settings, log.scopes());
    EXPECT_EQ(rawStored().toList().size(), 0);  // creation writes the (empty) list
    access.grant(url(a));
    EXPECT_EQ(storedPaths(), QStringList{a});
    EXPECT_EQ(log.openCount(a), 1);
  }
  // After the keeper is gone the folder is closed until the next one reopens it.
  EXPECT_TRUE(log.allClosed());
  {
    // The next run reads the file afresh.
    settings->sync();
    QSettings reread(settings->fileName(), QSettings::IniFormat);
    MediaAccess access(reread, log.scopes());
    // Nothing is granted here; the one start comes from the stored bookmark read at construction.
    EXPECT_EQ(log.openCount(a), 1);
  }
  EXPECT_TRUE(log.allClosed());
  EXPECT_EQ(log.starts, log.stops);
}

TEST_F(MediaAccessTest, GrantingTheSameFolderAgainReplacesItsBookmark) {
  const QString a = folder("a");
  const QString b = folder("b");
  {
    MediaAccess access(*settings, log.scopes());
    access.grant(url(a));
    access.grant(url(b));
    access.grant(url(a));
    // Grants a, b, a: the second grant of a removes its earlier entry and appends the new one.
    EXPECT_EQ(storedPaths(), (QStringList{b, a}));  // the newer one, at the end
    // Both a grants keep their scopes open until destruction, so the count is 2.
    EXPECT_EQ(log.openCount(a), 2);                 // active holds it twice
    // Reached through "." and "..", and with a trailing slash.
    access.grant(url(b + "/../b/./"));
    access.grant(QUrl::fromLocalFile(a + "/"));
    EXPECT_EQ(storedPaths(), (QStringList{b, a}));
  }
  EXPECT_TRUE(log.allClosed());
  // Five grants each started one scope, and destruction stopped all five.
  EXPECT_EQ(log.starts, 5);
  EXPECT_EQ(log.stops, 5);
}

TEST_F(MediaAccessTest, UnresolvedBookmarksAreKeptInPlace) {
  const QString a = folder("a");
  const QString b = folder("b");
  const QString c = folder("c");
  storeBookmarks({files::createBookmark(url(a)), files::createBookmark(url(b)), files::createBookmark(url(c))});
  const QList<QByteArray> before = storedBookmarks();
  // Removing b makes its bookmark unresolvable, while a and c still resolve.
  ASSERT_TRUE(QDir(b).removeRecursively());
  {
    MediaAccess access(*settings, log.scopes());
    // Only the resolvable entries start access, and in stored order.
    EXPECT_EQ(log.events, (QStringList{"start " + a, "start " + c}));
    EXPECT_EQ(storedBookmarks(), before);
    // A grant leaves an unresolved entry where it is.
    const QString d = folder("d");
    access.grant(url(d));
    const auto after = storedBookmarks();
    ASSERT_EQ(after.size(), 4);
    // The new entry for d is appended, and the three stored bytes ahead of it, including b's, are
    // unchanged.
    EXPECT_EQ(after.mid(0, 3), before);
  }
  EXPECT_TRUE(log.allClosed());
}

TEST_F(MediaAccessTest, StaleBookmarksAreRefreshedWhenTheirAccessStarts) {
  const QString a = folder("a");
  const QString b = folder("b");
  const QString c = folder("c");
  storeBookmarks({files::createBookmark(url(a)), files::createBookmark(url(b)), files::createBookmark(url(c))});
  const QList<QByteArray> before = storedBookmarks();
  // a and b now hold other folders; b cannot be read.
  ASSERT_TRUE(QDir(root.path()).rename("a", "a-old"));
  ASSERT_TRUE(QDir(root.path()).rename("b", "b-old"));
  folder("a");
  folder("b");
  // b is denied, so its access never starts and its entry cannot be refreshed.
  policy->paths = {b};
  {
    MediaAccess access(*settings, log.scopes());
    const auto after = storedBookmarks();
    ASSERT_EQ(after.size(), 3);
    // Starting access for a rewrote its bookmark, and the new one resolves fresh to a.
    EXPECT_NE(after[0], before[0]);
    EXPECT_FALSE(files::resolveBookmark(after[0])->stale);
    EXPECT_EQ(files::resolveBookmark(after[0])->url, url(a));
    EXPECT_EQ(after[1], before[1]);  // its access did not start: as it was
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(log.openCount(a), 1);
    EXPECT_EQ(log.openCount(b), 0);
    EXPECT_EQ(log.openCount(c), 1);
  }
  EXPECT_TRUE(log.allClosed());
}

TEST_F(MediaAccessTest, StoredValuesOfAnotherShapeReadAsEmpty) {
  const QString a = folder("a");
  const QByteArray bookmark = files::createBookmark(url(a));
  // Each shape is rejected as a whole, including a list where only one element is not a bookmark.
  const std::vector<QVariant> values{
      QVariantList{bookmark, QStringLiteral("text"), bookmark},
      QVariant(bookmark),  // data, but not an array
      QVariant(QStringLiteral("text")),
      QVariant(QStringList{"x", "y"}),
  };
  for (const QVariant& value : values) {
    // Set before each construction; starts stays 0 across all four rounds because nothing was
    // opened.
    settings->setValue(kKey, value);
    {
      MediaAccess access(*settings, log.scopes());
      EXPECT_EQ(log.starts, 0);
      // Rejected values are not kept: construction writes back an empty list.
      EXPECT_TRUE(rawStored().toList().isEmpty());
    }
  }
  // One bookmark alone is an array of one.
  storeBookmarks({bookmark});
  // Declared in the test body, so it is destroyed before the log.
  MediaAccess access(*settings, log.scopes());
  EXPECT_EQ(log.openCount(a), 1);
  EXPECT_EQ(storedBookmarks(), QList<QByteArray>{bookmark});
}

TEST_F(MediaAccessTest, FailedGrantStopsWhatItStartedAndStoresNothing) {
  const QString a = folder("a");
  MediaAccess access(*settings, log.scopes());
  access.grant(url(a));
  const QList<QByteArray> before = storedBookmarks();
  // Readable (access starts) but not a folder: the bookmark cannot be made.
  QFile file(root.filePath("file.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  // The file is readable, so access starts, but creating the bookmark fails and grant throws.
  EXPECT_THROW(access.grant(url(file.fileName())), PlatformError);
  // The scope started for the file is stopped before the throw propagates.
  EXPECT_EQ(log.openCount(file.fileName()), 0);
  EXPECT_THROW(access.grant(url(root.filePath("missing"))), PlatformError);
  EXPECT_EQ(storedBookmarks(), before);
  // The last event is still the file's stop, so granting the missing path logged no start and no
  // stop.
  EXPECT_EQ(log.events.last(), "stop " + QDir::cleanPath(file.fileName()));
}

TEST_F(MediaAccessTest, UnreadableGrantIsStoredWithoutAccess) {
  const QString a = folder("a");
  // a is denied, so a grant stores its bookmark but starts no scope.
  policy->paths = {a};
  {
    MediaAccess access(*settings, log.scopes());
    access.grant(url(a));
    EXPECT_EQ(storedPaths(), QStringList{a});
    EXPECT_EQ(log.starts, 0);
  }
  EXPECT_EQ(log.stops, 0);
  // Readable again: the next keeper opens it.
  policy->paths.clear();
  MediaAccess access(*settings, log.scopes());
  // With the denial lifted, construction opens a from the stored bookmark.
  EXPECT_EQ(log.openCount(a), 1);
}

TEST_F(MediaAccessTest, AFolderItsModeForbidsReadingIsStoredWithoutAccessUntilItIsReadable) {
  // The real permission rather than a denying policy: root reads every folder, so this runs only as an
  // ordinary user (the suite runs it a second time as one when it runs as root).
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  const QString a = folder("a");
  // Mode 0300 gives the owner write and search but not read, so the folder reads as unreadable.
  ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0300), 0);
  {
    MediaAccess access(*settings, log.scopes());
    access.grant(url(a));
    EXPECT_EQ(storedPaths(), QStringList{a});
    EXPECT_EQ(log.starts, 0);
  }
  {
    MediaAccess access(*settings, log.scopes());
    EXPECT_EQ(log.openCount(a), 0) << "still unreadable at the next start";
  }
  // 0700 restores owner read, so the next construction can open the stored folder.
  ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0700), 0);
  MediaAccess access(*settings, log.scopes());
  EXPECT_EQ(log.openCount(a), 1);
  EXPECT_EQ(storedPaths(), QStringList{a});
}

}  // namespace
}  // namespace morvex
