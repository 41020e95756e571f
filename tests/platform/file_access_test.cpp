#include "platform/core/error.h"
#include "platform/files/file_access.h"
#include "platform/files/regular_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

namespace morvex::files {
namespace {

class DenyPaths : public AccessPolicy {
 public:
  explicit DenyPaths(QString prefix) : prefix_(std::move(prefix)) {}
  bool isReadable(const QString& path) const override {
    return !path.startsWith(prefix_) && AccessPolicy::isReadable(path);
  }

 private:
  QString prefix_;
};

// Installs a policy for one test and restores the previous one afterwards.
struct ScopedPolicy {
  explicit ScopedPolicy(std::shared_ptr<const AccessPolicy> p) : previous(setAccessPolicy(std::move(p))) {}
  ~ScopedPolicy() { setAccessPolicy(previous); }
  std::shared_ptr<const AccessPolicy> previous;
};

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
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
  EXPECT_TRUE(isReadableFile(denied));
  EXPECT_FALSE(isReadableFile(dir.filePath(QStringLiteral("missing"))));
  EXPECT_FALSE(isReadableFile(QString()));
  {
    ScopedPolicy scoped(std::make_shared<DenyPaths>(denied));
    EXPECT_TRUE(isReadableFile(allowed));
    EXPECT_FALSE(isReadableFile(denied));
    EXPECT_FALSE(isReadableFile(denied + QStringLiteral("/inside.wav")));
    EXPECT_FALSE(startAccessing(QUrl::fromLocalFile(denied)));
    EXPECT_TRUE(startAccessing(QUrl::fromLocalFile(allowed)));
    stopAccessing(QUrl::fromLocalFile(allowed));
  }
  // Restored: the default policy reads the item again.
  EXPECT_TRUE(isReadableFile(denied));
  EXPECT_TRUE(startAccessing(QUrl::fromLocalFile(denied)));
  stopAccessing(QUrl::fromLocalFile(denied));
  EXPECT_FALSE(startAccessing(QUrl(QStringLiteral("https://example.com/a.mov"))));
}

TEST(FileAccess, NullPolicyRestoresTheDefault) {
  QTemporaryDir dir;
  auto previous = setAccessPolicy(std::make_shared<DenyPaths>(QStringLiteral("/")));
  EXPECT_FALSE(isReadableFile(dir.path()));
  setAccessPolicy(nullptr);
  EXPECT_TRUE(isReadableFile(dir.path()));
  setAccessPolicy(previous);
}

TEST(FileAccess, ReadRegularFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("data.bin"));
  QByteArray bytes(200000, '\0');
  for (int i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  writeFile(path, bytes);
  EXPECT_EQ(readRegularFile(path, bytes.size()), bytes);
  writeFile(dir.filePath(QStringLiteral("empty")), QByteArray());
  EXPECT_EQ(readRegularFile(dir.filePath(QStringLiteral("empty")), 0), QByteArray());

  struct Case {
    QString path;
    int errnoValue;
  };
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

}  // namespace
}  // namespace morvex::files
