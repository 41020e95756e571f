/*
 * Checks that createBookmark turns a local folder URL into a blob and that resolveBookmark turns
 * the blob back into the folder's canonical URL and a stale flag, or into nothing. Each test
 * builds folders inside a fresh temporary directory. Creation failures are expected as a
 * PlatformError in the POSIX domain carrying an errno code.
 */
#include "platform/files/bookmarks.h"

#include "platform/core/error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace morvex::files {
namespace {

class BookmarksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root.isValid()); }
  // Creates any missing parent folders too, and returns the path as written, not its canonical
  // form.
  QString make(const QString& name) {
    EXPECT_TRUE(QDir(root.path()).mkpath(name));
    return QDir(root.path()).filePath(name);
  }
  // The temporary directory's own path may pass through a link, so expected URLs are compared in
  // canonical form.
  QString canonical(const QString& path) { return QDir(path).canonicalPath(); }
  QTemporaryDir root;
};

TEST_F(BookmarksTest, ResolvesToTheCanonicalFolder) {
  const QString folder = make("media/a");
  make("media/b");
  // The ".." and "." steps are resolved, and the blob equals one made from the plain path, so it
  // depends only on the canonical folder.
  const QByteArray data = createBookmark(QUrl::fromLocalFile(root.path() + "/media/b/../a/./"));
  const auto resolved = resolveBookmark(data);
  ASSERT_TRUE(resolved);
  EXPECT_FALSE(resolved->stale);
  EXPECT_EQ(resolved->url, QUrl::fromLocalFile(canonical(folder)));
  // The same folder always gives the same blob.
  EXPECT_EQ(createBookmark(QUrl::fromLocalFile(folder)), data);
}

TEST_F(BookmarksTest, ThroughALinkNamesTheTarget) {
  const QString folder = make("real");
  ASSERT_TRUE(QFile::link(folder, root.filePath("link")));
  const auto resolved = resolveBookmark(createBookmark(QUrl::fromLocalFile(root.filePath("link"))));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->url, QUrl::fromLocalFile(canonical(folder)));
}

// A missing path gives ENOENT, a regular file ENOTDIR, and a non-file URL or an empty URL EINVAL.
// ADD_FAILURE fires when no exception is thrown.
TEST_F(BookmarksTest, CreationFailures) {
  const auto expectErrno = [](const QUrl& url, int expected) {
    try {
      createBookmark(url);
      ADD_FAILURE() << url.toString().toStdString();
    } catch (const PlatformError& error) {
      EXPECT_EQ(error.domain(), "POSIX");
      EXPECT_EQ(error.code(), expected) << url.toString().toStdString();
    }
  };
  expectErrno(QUrl::fromLocalFile(root.filePath("missing")), ENOENT);
  QFile file(root.filePath("file.txt"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  expectErrno(QUrl::fromLocalFile(file.fileName()), ENOTDIR);
  expectErrno(QUrl("https://example.com/media"), EINVAL);
  expectErrno(QUrl(), EINVAL);
}

TEST_F(BookmarksTest, GoneAndReplacedFolders) {
  const QString folder = make("take");
  const QByteArray data = createBookmark(QUrl::fromLocalFile(folder));

  // Another folder now at the same path: stale, still resolving to the path.
  ASSERT_TRUE(QDir(root.path()).rename("take", "take-old"));
  make("take");
  auto resolved = resolveBookmark(data);
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->stale);
  EXPECT_EQ(resolved->url, QUrl::fromLocalFile(canonical(folder)));
  EXPECT_FALSE(resolveBookmark(createBookmark(resolved->url))->stale);

  // A file in its place, or nothing at all: the folder is gone.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  QFile file(folder);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_FALSE(resolveBookmark(data));
  ASSERT_TRUE(QFile::remove(folder));
  EXPECT_FALSE(resolveBookmark(data));
}

// An empty blob, arbitrary text, a truncated or extended blob and a same-length blob with one byte
// changed must all fail to resolve.
TEST_F(BookmarksTest, DamagedBlobsDoNotResolve) {
  const QByteArray data = createBookmark(QUrl::fromLocalFile(make("x")));
  EXPECT_FALSE(resolveBookmark(QByteArray()));
  EXPECT_FALSE(resolveBookmark("not a bookmark"));
  EXPECT_FALSE(resolveBookmark(data.left(data.size() - 1)));
  EXPECT_FALSE(resolveBookmark(data + "x"));
  QByteArray version = data;
  version[4] = char(2);
  EXPECT_FALSE(resolveBookmark(version));
}

}  // namespace
}  // namespace morvex::files
