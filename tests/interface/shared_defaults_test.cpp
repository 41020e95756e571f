// Two windows of one deliverable are two processes over one settings file: what either stores must
// survive the other's writes, also when both write within the same millisecond.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "tests/interface/print_qt.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

// One window: the settings probe over the deliverable's settings in a configuration folder of the test.
class Window {
 public:
  // A tick in milliseconds makes the window's file system stamp files in ticks of that length.
  explicit Window(const QString& config, int tick = 0) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(MORVEX_SETTINGS_PROBE),
                   tick > 0 ? QStringList{QStringLiteral("--file-time-tick"), QString::number(tick)} : QStringList());
  }
  ~Window() {
    process_.closeWriteChannel();
    if (!process_.waitForFinished(60000)) process_.kill();
    process_.waitForFinished();
  }

  // Sent at once, not when this window's answer is awaited, so that windows sent to in turn run together.
  void send(const QString& command) {
    process_.write((command + QLatin1Char('\n')).toUtf8());
    process_.waitForBytesWritten(60000);
  }

  // The lines the window printed for the command sent last, up to its "ok"; a failure gives the error.
  QString answer() {
    QStringList lines;
    for (;;) {
      // A bound against a hang, not an expected time.
      while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(60000)) return QStringLiteral("error: no answer");
      }
      const QString line = QString::fromUtf8(process_.readLine()).trimmed();
      if (line == QLatin1String("ok")) return lines.join(QLatin1Char('\n'));
      if (line.startsWith(QLatin1String("error: "))) return line;
      lines << line;
    }
  }
  QString run(const QString& command) {
    send(command);
    return answer();
  }

 private:
  QProcess process_;
};

class SharedDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(root.isValid()); }

  QString config() const { return root.filePath(QStringLiteral("config")); }
  QString folder(const QString& name) {
    EXPECT_TRUE(QDir(root.path()).mkpath(name));
    return QDir(root.filePath(name)).canonicalPath();
  }
  // What a window opened afterwards finds.
  QString stored() { return Window(config()).run(QStringLiteral("list")); }
  static QString names(const QString& prefix, int count) {
    QStringList list;
    for (int i = 1; i <= count; ++i) list << prefix + QString::number(i);
    return list.join(QLatin1Char(','));
  }

  QTemporaryDir root;
};

TEST_F(SharedDefaultsTest, TwoWindowsKeepEachOthersPresets) {
  Window first(config());
  Window second(config());
  EXPECT_EQ(first.run(QStringLiteral("save B1")), QString());
  EXPECT_EQ(second.run(QStringLiteral("save A1")), QString());
  EXPECT_EQ(first.run(QStringLiteral("save B2")), QString());
  const QString all = QStringLiteral("presets=B1,A1,B2\nbookmarks=\nlanguage=");
  // Each window sees the other's saves at once, and so does the file.
  EXPECT_EQ(first.run(QStringLiteral("list")), all);
  EXPECT_EQ(second.run(QStringLiteral("list")), all);
  EXPECT_EQ(stored(), all);

  // A removal in one window keeps what the other saved meanwhile.
  EXPECT_EQ(second.run(QStringLiteral("save A2")), QString());
  EXPECT_EQ(first.run(QStringLiteral("remove A1")), QString());
  const QString after = stored();
  EXPECT_TRUE(after.startsWith(QStringLiteral("presets=B1,B2,A2\n"))) << after.toStdString();
}

TEST_F(SharedDefaultsTest, FoldersAndTheLanguageSurviveTheOtherWindowsWrites) {
  const QString one = folder(QStringLiteral("one"));
  const QString two = folder(QStringLiteral("two"));
  Window first(config());
  Window second(config());
  EXPECT_EQ(first.run(QStringLiteral("languages ja 1")), QString());
  EXPECT_EQ(second.run(QStringLiteral("grant ") + two), QString());
  EXPECT_EQ(first.run(QStringLiteral("grant ") + one), QString());
  EXPECT_EQ(second.run(QStringLiteral("save A1")), QString());
  // A window opened now writes the folders back when it starts; the others' values stay.
  Window third(config());
  EXPECT_EQ(third.run(QStringLiteral("save C1")), QString());
  EXPECT_EQ(stored(), QStringLiteral("presets=A1,C1\nbookmarks=%1,%2\nlanguage=ja").arg(two, one));
}

// Three windows at once, each saving, granting or choosing the language back to back: every
// read-change-write of one runs among the others'.
TEST_F(SharedDefaultsTest, WritesOfThreeWindowsAtTheSameMomentAreAllKept) {
  constexpr int kCount = 40;
  const QString granted = folder(QStringLiteral("granted"));
  QStringList folders;
  for (int i = 1; i <= kCount / 2; ++i) folders << folder(QStringLiteral("granted/") + QString::number(i));
  Window first(config());
  Window second(config());
  Window third(config());
  first.send(QStringLiteral("saves B %1").arg(kCount));
  second.send(QStringLiteral("saves A %1").arg(kCount));
  third.send(QStringLiteral("grants %1 %2").arg(granted).arg(kCount / 2));
  EXPECT_EQ(first.answer(), QString());
  EXPECT_EQ(second.answer(), QString());
  EXPECT_EQ(third.answer(), QString());
  first.send(QStringLiteral("saves C %1").arg(kCount));
  second.send(QStringLiteral("languages ja %1").arg(kCount));
  EXPECT_EQ(first.answer(), QString());
  EXPECT_EQ(second.answer(), QString());

  const QStringList found = stored().split(QLatin1Char('\n'));
  ASSERT_EQ(found.size(), 3) << found.join(QLatin1Char('\n')).toStdString();
  const QStringList presets = found[0].mid(QStringLiteral("presets=").size()).split(QLatin1Char(','));
  // Each window's saves in its own order; the windows' interleave.
  const auto of = [&presets](const QString& prefix) {
    return presets.filter(QRegularExpression(QLatin1Char('^') + prefix + QStringLiteral("\\d+$"))).join(QLatin1Char(','));
  };
  EXPECT_EQ(of(QStringLiteral("B")), names(QStringLiteral("B"), kCount));
  EXPECT_EQ(of(QStringLiteral("A")), names(QStringLiteral("A"), kCount));
  EXPECT_EQ(of(QStringLiteral("C")), names(QStringLiteral("C"), kCount));
  EXPECT_EQ(presets.size(), 3 * kCount);
  EXPECT_EQ(found[1], QStringLiteral("bookmarks=") + folders.join(QLatin1Char(',')));
  EXPECT_EQ(found[2], QStringLiteral("language=ja"));
}

// Each window changes a value of its own as fast as it can, each time to another of the same size, and
// checks before each change that its last one is still in the file. On a file system that stamps files
// in ticks of 10 s, every write then has the size and the time of the one before it.
TEST_F(SharedDefaultsTest, WritesOfOneSizeWithinOneClockTickAreNotLost) {
  constexpr int kCount = 80;
  for (const int tick : {0, 10000}) {
    SCOPED_TRACE(tick);
    const QString own = root.filePath(QStringLiteral("config-%1").arg(tick));
    Window first(own, tick);
    Window second(own, tick);
    // Both are up before either starts.
    EXPECT_FALSE(first.run(QStringLiteral("list")).startsWith(QLatin1String("error")));
    EXPECT_FALSE(second.run(QStringLiteral("list")).startsWith(QLatin1String("error")));
    first.send(QStringLiteral("alternate language %1").arg(kCount));
    second.send(QStringLiteral("alternate preset %1").arg(kCount));
    const QString language = first.answer();
    const QString silence = second.answer();
    EXPECT_TRUE(language.startsWith(QLatin1String("wrote="))) << language.toStdString();
    EXPECT_TRUE(silence.startsWith(QLatin1String("wrote="))) << silence.toStdString();
    // And the sequence of saves that lost presets, within one tick.
    EXPECT_EQ(first.run(QStringLiteral("save B1")), QString());
    EXPECT_EQ(second.run(QStringLiteral("save A1")), QString());
    EXPECT_EQ(first.run(QStringLiteral("save B2")), QString());
    Window after(own);
    EXPECT_EQ(QStringLiteral("wrote=") + after.run(QStringLiteral("stored language")), language);
    EXPECT_EQ(QStringLiteral("wrote=") + after.run(QStringLiteral("stored preset")), silence);
    const QString list = after.run(QStringLiteral("list"));
    EXPECT_TRUE(list.startsWith(QLatin1String("presets=Alternating,B1,A1,B2\n"))) << list.toStdString();
  }
}

}  // namespace
}  // namespace morvex
