// How each deliverable ends, seen from the next process: a probe program named as the deliverable
// writes or builds and then ends through the deliverables' own exit path (exit steps, then _Exit,
// with no background job joined).
#include "tests/support/media_fixtures.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace morvex {
namespace {

struct Deliverable {
  const char* name;
  const char* probe;
};
const Deliverable kDeliverables[] = {{"Morvex", MORVEX_EXIT_PROBE_APP},
                                     {"MorvexWorkflow", MORVEX_EXIT_PROBE_WORKFLOW}};

struct Ended {
  int status = -1;
  QString out;
  QString err;
};

class ExitPath : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(QDir().mkpath(temporary()));
  }

  QString temporary() const { return home.filePath(QStringLiteral("tmp")); }
  QString userFolder(const Deliverable& d) const {
    return temporary() + QLatin1Char('/') + QString::fromUtf8(d.name) + QLatin1Char('-') + QString::number(::getuid());
  }
  // Everything in a folder and below it: relative paths, one per line.
  static std::string contents(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << QDir(folder).relativeFilePath(it.next());
    return found.join(QLatin1Char('\n')).toStdString();
  }

  void prepare(QProcess& process, const QString& program, const QStringList& arguments) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), temporary());
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments(arguments);
  }

  Ended run(const QString& program, const QStringList& arguments) const {
    QProcess process;
    prepare(process, program, arguments);
    process.start();
    Ended result;
    if (!process.waitForFinished(120000)) {
      process.kill();
      process.waitForFinished();
      result.err = QStringLiteral("did not end");
      return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
  }
  Ended run(const Deliverable& d, const QStringList& arguments) const {
    return run(QString::fromUtf8(d.probe), arguments);
  }

  QTemporaryDir home;
};

TEST_F(ExitPath, SettingsWrittenJustBeforeQuittingAreThereAtTheNextLaunch) {
  for (const Deliverable& d : kDeliverables) {
    for (const char* ending : {"quit", "crash"}) {
      SCOPED_TRACE(std::string(d.name) + ", " + ending);
      QDir(home.filePath(QStringLiteral("config"))).removeRecursively();
      const QString media = home.filePath(QStringLiteral("media"));
      ASSERT_TRUE(QDir().mkpath(media));
      const Ended written = run(d, {QStringLiteral("write-settings"), media, QString::fromUtf8(ending)});
      ASSERT_EQ(written.status, 0) << written.err.toStdString();
      const Ended reread = run(d, {QStringLiteral("read-settings")});
      ASSERT_EQ(reread.status, 0) << reread.err.toStdString();
      EXPECT_TRUE(reread.out.contains(QStringLiteral("presets=Interview\n"))) << reread.out.toStdString();
      EXPECT_TRUE(reread.out.contains(QStringLiteral("bookmarks=1\n"))) << reread.out.toStdString();
      EXPECT_TRUE(reread.out.contains(QStringLiteral("language=ja\n"))) << reread.out.toStdString();
    }
  }
}

TEST_F(ExitPath, APreviewBuildEndedByQuittingLeavesNoFile) {
  const QString source = home.filePath(QStringLiteral("long.wav"));
  test::writeSoundFile(source, test::SoundContainer::Wav, test::SampleEncoding::Int16,
                       test::AudioContent{48000, 2, 48000 * 60, test::sine(440, 0.3, 48000)});
  for (const Deliverable& d : kDeliverables) {
    // While the copy is being written, and after the build finished but before its result arrived.
    for (const char* moment : {"interrupt", "undelivered"}) {
      SCOPED_TRACE(std::string(d.name) + ", " + moment);
      const Ended built = run(d, {QStringLiteral("build"), source, QString::fromUtf8(moment)});
      ASSERT_EQ(built.status, 0) << built.err.toStdString();
      EXPECT_TRUE(built.out.contains(QStringLiteral("files: Trovane-channels-"))) << built.out.toStdString();
      EXPECT_EQ(contents(userFolder(d)), "");
    }
  }
}

TEST_F(ExitPath, ARunningInstancesFilesSurviveAnotherOnesStart) {
  const Deliverable& d = kDeliverables[0];
  const bool namespaces = run(QStringLiteral("unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                          QStringLiteral("true")}).status == 0;
  for (const bool separate : {false, true}) {
    SCOPED_TRACE(separate ? "each in a process namespace of its own" : "side by side");
    if (separate && !namespaces) {
      std::printf("no process namespaces on this machine\n");
      continue;
    }
    auto command = [&](const QString& what) {
      QStringList arguments{QStringLiteral("--pid"), QStringLiteral("--fork"), QString::fromUtf8(d.probe), what};
      return separate ? std::pair(QStringLiteral("unshare"), arguments)
                      : std::pair(QString::fromUtf8(d.probe), QStringList{what});
    };
    auto startHolder = [&](QProcess& holder, bool plain) {
      const auto [program, arguments] = command(QStringLiteral("hold"));
      if (plain) {
        prepare(holder, QString::fromUtf8(d.probe), {QStringLiteral("hold")});
      } else {
        prepare(holder, program, arguments);
      }
      holder.start();
      EXPECT_TRUE(holder.waitForReadyRead(60000));
      return QString::fromUtf8(holder.readLine()).trimmed();
    };
    // One instance that is gone without its exit path (killed itself, not a namespace's first
    // process, so that nothing of it lives on), and one that runs.
    QProcess gone;
    const QString abandoned = startHolder(gone, true);
    gone.kill();
    gone.waitForFinished();
    ASSERT_TRUE(QFileInfo::exists(abandoned));
    QProcess running;
    const QString kept = startHolder(running, false);
    ASSERT_TRUE(QFileInfo::exists(kept));

    const auto [program, arguments] = command(QStringLiteral("start"));
    const Ended started = run(program, arguments);
    ASSERT_EQ(started.status, 0) << started.err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(kept));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(abandoned).path()));

    running.closeWriteChannel();  // it quits
    ASSERT_TRUE(running.waitForFinished(60000));
    EXPECT_EQ(contents(userFolder(d)), "");
  }
}

TEST_F(ExitPath, AHostilePreCreatedFolderIsRefusedInThePreviewsError) {
  const QString source = home.filePath(QStringLiteral("short.wav"));
  test::writeSoundFile(source, test::SoundContainer::Wav, test::SampleEncoding::Int16,
                       test::AudioContent{48000, 2, 48000, test::sine(440, 0.3, 48000)});
  const Deliverable& d = kDeliverables[1];
  const QString elsewhere = home.filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  struct Case {
    const char* label;
    std::function<bool(const QString&)> plant;
    const char* reason;
  } cases[] = {
      {"a symbolic link", [&](const QString& user) { return QFile::link(elsewhere, user); }, "symbolic link"},
      {"a folder others may read",
       [](const QString& user) {
         return QDir().mkdir(user) && ::chmod(QFile::encodeName(user).constData(), 0755) == 0;
       },
       "its mode is 0755"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const QString user = userFolder(d);
    QFile::remove(user);
    QDir(user).removeRecursively();
    ASSERT_TRUE(c.plant(user));
    const Ended built = run(d, {QStringLiteral("build"), source, QStringLiteral("error")});
    ASSERT_EQ(built.status, 0) << built.out.toStdString() << built.err.toStdString();
    EXPECT_TRUE(built.out.contains(QStringLiteral("error: The temporary folder ") + user)) << built.out.toStdString();
    EXPECT_TRUE(built.out.contains(QString::fromUtf8(c.reason))) << built.out.toStdString();
    EXPECT_EQ(contents(elsewhere), "");
    EXPECT_EQ(contents(user), "");
  }
}

}  // namespace
}  // namespace morvex
