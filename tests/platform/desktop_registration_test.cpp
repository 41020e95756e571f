/*
 * Exercises the desktop helpers inside a temporary XDG data home. registerApplication writes a
 * desktop entry and a MIME package and returns true only when it changed something.
 * desktopEntryText quotes the executable for the Exec line, and startDetached starts a program and
 * reports whether it could. SetUp points XDG_DATA_HOME at the temporary folder and TearDown puts
 * the saved value back, so no test touches the real data folder.
 */
#include "platform/core/process_signals.h"
#include "platform/desktop/desktop_registration.h"
#include "platform/desktop/start_detached.h"
#include "tests/support/event_loop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class DesktopRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(home.isValid());
    previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
  }
  void TearDown() override { qputenv("XDG_DATA_HOME", previous); }

  // A missing or unreadable file reads as an empty string, so the contains() checks fail instead
  // of the test stopping.
  QString read(const QString& relative) {
    QFile f(home.path() + relative);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

  QTemporaryDir home;
  QByteArray previous;
};

TEST_F(DesktopRegistration, WritesTheEntryAndTypesOnceAndOnlyWhenChanged) {
  EXPECT_TRUE(morvex::desktop::registerApplication(QStringLiteral("/opt/trovane/Morvex"), false));
  const QString entry = read(QStringLiteral("/applications/trovane-morvex.desktop"));
  EXPECT_TRUE(entry.contains(QStringLiteral("Exec=\"/opt/trovane/Morvex\" %F\n")));
  EXPECT_TRUE(entry.contains(QStringLiteral("MimeType=application/x-fcpxml;application/x-fcpxmld;")));
  EXPECT_TRUE(read(QStringLiteral("/mime/packages/trovane-fcpxml.xml")).contains(QStringLiteral("*.fcpxmld")));

  // With the same path there is nothing to rewrite, so the call returns false; a different path
  // changes the Exec line and gives true.
  EXPECT_FALSE(morvex::desktop::registerApplication(QStringLiteral("/opt/trovane/Morvex"), false));
  EXPECT_TRUE(morvex::desktop::registerApplication(QStringLiteral("/opt/other/Morvex"), false));
  EXPECT_TRUE(read(QStringLiteral("/applications/trovane-morvex.desktop")).contains(QStringLiteral("/opt/other/Morvex")));
}

TEST_F(DesktopRegistration, QuotesExecutablePathsThatTheDesktopWouldOtherwiseSplitOrExpand) {
  // Inside the quotes a space needs nothing more. A dollar sign and a double quote each get a
  // backslash that the entry stores doubled, and a percent sign is written twice so it is not read
  // as a field code like %F.
  struct Case {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/home/a b/Morvex", "Exec=\"/home/a b/Morvex\" %F"},
      {"/x/$HOME/Morvex", "Exec=\"/x/\\\\$HOME/Morvex\" %F"},
      {"/x/100%/Morvex", "Exec=\"/x/100%%/Morvex\" %F"},
      {"/x/q\"uote", "Exec=\"/x/q\\\\\"uote\" %F"},
  };
  for (const Case& c : cases) {
    const QString entry = morvex::desktop::desktopEntryText(QString::fromUtf8(c.path));
    EXPECT_TRUE(entry.contains(QString::fromUtf8(c.exec))) << c.path << "\n" << entry.toStdString();
  }
}

TEST_F(DesktopRegistration, AnUnwritableDataHomeIsIgnored) {
  QFile blocker(home.path() + QStringLiteral("/applications"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
  blocker.close();
  // Where a file blocks the applications folder, registration must give up without a fatal failure
  // and leave that file as it was.
  EXPECT_NO_FATAL_FAILURE(morvex::desktop::registerApplication(QStringLiteral("/opt/trovane/Morvex"), false));
  EXPECT_TRUE(QFileInfo(blocker.fileName()).isFile());
}

// The set of ignored signals that a started program reports for itself.
TEST(StartDetached, TheProgramStartsWithDefaultSignalHandling) {
  QTemporaryDir dir;
  const QString report = dir.filePath(QStringLiteral("report"));
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &previous), 0);
  morvex::reportFileSizeLimitAsWriteError();  // ignored here, as in both deliverables
  // The shell writes its SigIgn line to a .part file and then renames it, so the waiting test
  // never reads a half-written report; the SIGXFSZ disposition is put back right after the start.
  ASSERT_TRUE(morvex::desktop::startDetached(
      QStringLiteral("/bin/sh"),
      {QStringLiteral("-c"), QStringLiteral("grep '^SigIgn:' /proc/self/status > \"$1.part\" && mv \"$1.part\" \"$1\""),
       QStringLiteral("sh"), report}));
  ::sigaction(SIGXFSZ, &previous, nullptr);
  ASSERT_TRUE(morvex::test::waitUntil([&] { return QFile::exists(report); }));
  QFile f(report);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray line = f.readAll().trimmed();
  ASSERT_TRUE(line.startsWith("SigIgn:")) << line.toStdString();
  // SigIgn is a hexadecimal mask; 0 means the started program ignores no signal, so the SIGXFSZ
  // ignored here did not carry over to it.
  EXPECT_EQ(line.mid(7).trimmed().toULongLong(nullptr, 16), 0u) << line.toStdString();
}

TEST(StartDetached, AProgramThatCannotBeStartedIsReported) {
  QTemporaryDir dir;
  EXPECT_FALSE(morvex::desktop::startDetached(dir.filePath(QStringLiteral("absent")), {}));
  EXPECT_FALSE(morvex::desktop::startDetached(dir.path(), {}));
}

}  // namespace
