// How each deliverable ends, seen from the next process: a probe program named as the deliverable
// writes or builds and then ends through the deliverables' own exit path (exit steps, then _Exit,
// with no background job joined).
#include "tests/support/desktop_registered.h"
#include "tests/support/event_loop.h"
#include "tests/support/fcpxml_builder.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/signal_sets.h"
#include "tests/support/x_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

  static QProcessEnvironment offscreen() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
  }
  // A probe's environment: `base` (a platform to show windows on) with this test's home and folders.
  QProcessEnvironment environment(QProcessEnvironment base = offscreen()) const {
    base.insert(QStringLiteral("TMPDIR"), temporary());
    base.insert(QStringLiteral("HOME"), home.path());
    base.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    base.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    return base;
  }
  QString dataHome() const { return home.filePath(QStringLiteral("data")); }

  void prepare(QProcess& process, const QString& program, const QStringList& arguments,
               const QProcessEnvironment& base = offscreen()) const {
    // The application registers itself at its start; found done, it starts no refresh that would
    // outlive this test's folder.
    test::registerBeforeStart(dataHome(), program);
    process.setProcessEnvironment(environment(base));
    process.setProgram(program);
    process.setArguments(arguments);
  }

  // `child` runs in the child before the program starts (a resource limit).
  Ended run(const QString& program, const QStringList& arguments, std::function<void()> child = {}) const {
    QProcess process;
    prepare(process, program, arguments);
    if (child) process.setChildProcessModifier(child);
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
  Ended run(const Deliverable& d, const QStringList& arguments, std::function<void()> child = {}) const {
    return run(QString::fromUtf8(d.probe), arguments, std::move(child));
  }

  // What write-settings stores, read back by the next process.
  void expectSettingsOnDisk(const Deliverable& d) const {
    const Ended reread = run(d, {QStringLiteral("read-settings")});
    ASSERT_EQ(reread.status, 0) << reread.err.toStdString();
    EXPECT_TRUE(reread.out.contains(QStringLiteral("presets=Interview\n"))) << reread.out.toStdString();
    EXPECT_TRUE(reread.out.contains(QStringLiteral("bookmarks=1\n"))) << reread.out.toStdString();
    EXPECT_TRUE(reread.out.contains(QStringLiteral("language=ja\n"))) << reread.out.toStdString();
  }

  // Reads lines of a running process until one equals `expected`; false at its end or after the
  // safety limit.
  static bool waitForLine(QProcess& process, const QString& expected) {
    QDeadlineTimer limit(60000);
    while (!limit.hasExpired()) {
      while (process.canReadLine())
        if (QString::fromUtf8(process.readLine()).trimmed() == expected) return true;
      if (process.state() == QProcess::NotRunning && !process.canReadLine()) return false;
      process.waitForReadyRead(int(std::min<qint64>(limit.remainingTime(), 1000)));
    }
    return false;
  }

  QString longStereoSource() const {
    const QString source = home.filePath(QStringLiteral("long.wav"));
    if (!QFileInfo::exists(source))
      test::writeSoundFile(source, test::SoundContainer::Wav, test::SampleEncoding::Int16,
                           test::AudioContent{48000, 2, 48000 * 60, test::sine(440, 0.3, 48000)});
    return source;
  }

  // A probe that stores settings as write-settings does, starts a preview copy of a minute and runs
  // until a termination signal quits it; `mode` as the probe names them.
  QStringList quitOnSignal(const QString& mode = {}) const {
    const QString media = home.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    QStringList arguments{QStringLiteral("quit-on-signal"), longStereoSource(), media};
    if (!mode.isEmpty()) arguments << mode;
    return arguments;
  }

  // The probe ended through the exit path with `status`: nothing left, and the settings on disk.
  void expectEndedThroughTheExitPath(QProcess& process, const Deliverable& d, int status) const {
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), status) << process.readAllStandardError().toStdString();
    EXPECT_EQ(contents(userFolder(d)), "");
    expectSettingsOnDisk(d);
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
      expectSettingsOnDisk(d);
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

struct Signal {
  const char* name;
  int number;
};
const Signal kTerminationSignals[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};

TEST_F(ExitPath, ATerminationSignalDuringAPreviewCopyQuitsThroughTheExitPath) {
  for (const Deliverable& d : kDeliverables) {
    for (const Signal& signal : kTerminationSignals) {
      SCOPED_TRACE(std::string(d.name) + ", " + signal.name);
      QDir(home.filePath(QStringLiteral("config"))).removeRecursively();
      QProcess process;
      prepare(process, QString::fromUtf8(d.probe), quitOnSignal());
      process.start();
      ASSERT_TRUE(waitForLine(process, QStringLiteral("copying"))) << process.readAllStandardError().toStdString();
      ASSERT_EQ(::kill(pid_t(process.processId()), signal.number), 0);
      expectEndedThroughTheExitPath(process, d, 0);
    }
  }
}

// A logout sends SIGTERM and then SIGHUP; a closed terminal SIGHUP twice, 6 ms apart (the shell passes
// on the one it had, and the kernel's follows as the terminal goes away). With a slow exit step, which
// waits until both signals were taken, the second surely comes while the quit runs.
TEST_F(ExitPath, ALogoutOrAClosedTerminalDuringAPreviewCopyQuitsThroughTheExitPath) {
  using namespace std::chrono_literals;
  const struct {
    const char* label;
    int first, second;
    std::chrono::milliseconds gap;
  } endings[] = {{"a logout: SIGTERM, then SIGHUP at once", SIGTERM, SIGHUP, 0ms},
                 {"a closed terminal: SIGHUP twice, 6 ms apart", SIGHUP, SIGHUP, 6ms}};
  for (const Deliverable& d : kDeliverables) {
    for (const auto& ending : endings) {
      for (const bool slow : {false, true}) {
        SCOPED_TRACE(std::string(d.name) + ", " + ending.label + (slow ? ", a slow exit step" : ""));
        QDir(home.filePath(QStringLiteral("config"))).removeRecursively();
        QProcess process;
        prepare(process, QString::fromUtf8(d.probe), quitOnSignal(slow ? QStringLiteral("hang") : QString()));
        process.start();
        ASSERT_TRUE(waitForLine(process, QStringLiteral("copying"))) << process.readAllStandardError().toStdString();
        const pid_t pid = pid_t(process.processId());
        ASSERT_EQ(::kill(pid, ending.first), 0);
        if (ending.gap.count() > 0) std::this_thread::sleep_for(ending.gap);
        ASSERT_EQ(::kill(pid, ending.second), 0);
        if (slow) {
          ASSERT_TRUE(waitForLine(process, QStringLiteral("ending")));
          ASSERT_TRUE(test::waitUntil([&] { return !test::terminationPending(pid); }));
          process.closeWriteChannel();  // the exit step ends
        }
        expectEndedThroughTheExitPath(process, d, 0);
      }
    }
  }
}

// An exit step that hangs: every further signal of the first five seconds is absorbed, the first one
// after them ends the process as that signal does by default.
TEST_F(ExitPath, FurtherSignalsDuringTheQuitAreAbsorbedUntilItHasRunFiveSeconds) {
  // Each deliverable with each signal, side by side, so that the five seconds pass once.
  struct Watched {
    std::string label;
    int signal = 0;
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QElapsedTimer sinceFirst;
    qint64 endedAfter = -1;
  };
  std::vector<Watched> watched;
  for (const Deliverable& d : kDeliverables) {
    for (const Signal& signal : kTerminationSignals) {
      Watched& w = watched.emplace_back();
      w.label = std::string(d.name) + ", " + signal.name;
      w.signal = signal.number;
      prepare(*w.process, QString::fromUtf8(d.probe), quitOnSignal(QStringLiteral("hang")));
      w.process->start();
    }
  }
  for (Watched& w : watched) {
    SCOPED_TRACE(w.label);
    ASSERT_TRUE(waitForLine(*w.process, QStringLiteral("copying")));
    w.sinceFirst.start();
    ASSERT_EQ(::kill(pid_t(w.process->processId()), w.signal), 0);
    // The exit path now waits on an exit step that never ends by itself.
    ASSERT_TRUE(waitForLine(*w.process, QStringLiteral("ending")));
  }
  // The same signal again every 20 ms, until each process has ended.
  QElapsedTimer sinceRound;
  EXPECT_TRUE(test::waitUntil([&] {
    const bool round = !sinceRound.isValid() || sinceRound.elapsed() >= 20;
    if (round) sinceRound.start();
    bool allEnded = true;
    for (Watched& w : watched) {
      if (w.endedAfter >= 0) continue;
      if (w.process->state() == QProcess::NotRunning) {
        w.endedAfter = w.sinceFirst.elapsed();
        continue;
      }
      allEnded = false;
      if (round) ::kill(pid_t(w.process->processId()), w.signal);
    }
    return allEnded;
  }));
  for (Watched& w : watched) {
    SCOPED_TRACE(w.label);
    if (w.process->state() != QProcess::NotRunning) {
      w.process->kill();
      w.process->waitForFinished();
      ADD_FAILURE() << "still running";
      continue;
    }
    EXPECT_GE(w.endedAfter, 5000);
    EXPECT_EQ(w.process->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(w.process->exitCode(), w.signal);
  }
}

// A terminal closed under an interactive shell that runs the deliverable in the foreground: the
// shell passes the kernel's SIGHUP on to its job and ends, and the kernel sends the job one more. The
// deliverable's exit path lasts until the shell has gone, so that the second comes while it runs.
TEST_F(ExitPath, ATerminalClosedUnderAnInteractiveShellQuitsThroughTheExitPath) {
  // The deliverable, the shell's child, becomes this process's child when the shell has gone, so that
  // its status can be read.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  struct Restore {
    ~Restore() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } restore;
  for (const Deliverable& d : kDeliverables) {
    SCOPED_TRACE(d.name);
    QDir(home.filePath(QStringLiteral("config"))).removeRecursively();
    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("TERM"), QStringLiteral("dumb"));
    env.insert(QStringLiteral("HISTFILE"), QStringLiteral("/dev/null"));
    std::vector<std::string> variables;
    for (const QString& variable : env.toStringList()) variables.push_back(variable.toStdString());
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string bash = "/bin/bash", norc = "--norc", noprofile = "--noprofile", interactive = "-i";
    char* argv[] = {bash.data(), norc.data(), noprofile.data(), interactive.data(), nullptr};

    int terminal = -1;
    const pid_t shell = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(shell, 0);
    if (shell == 0) {
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
    QByteArray command = "'" + QFile::encodeName(QString::fromUtf8(d.probe)) + "'";
    for (const QString& argument : quitOnSignal(QStringLiteral("orphan"))) command += " '" + QFile::encodeName(argument) + "'";
    command += '\n';
    ASSERT_EQ(::write(terminal, command.constData(), size_t(command.size())), command.size());
    // What the terminal shows, line by line, until the deliverable copies.
    pid_t deliverable = -1;
    bool copying = false;
    QByteArray shown;
    QDeadlineTimer limit(60000);
    while (!copying && !limit.hasExpired()) {
      struct pollfd ready {terminal, POLLIN, 0};
      if (::poll(&ready, 1, int(std::min<qint64>(limit.remainingTime(), 1000))) <= 0) continue;
      char bytes[4096];
      const ssize_t got = ::read(terminal, bytes, sizeof bytes);
      if (got <= 0) break;
      shown.append(bytes, got);
      qsizetype end = -1;
      while ((end = shown.indexOf('\n')) >= 0) {
        const QByteArray line = shown.left(end).trimmed();
        shown.remove(0, end + 1);
        if (line.startsWith("process ")) deliverable = pid_t(line.mid(8).toInt());
        if (line == "copying") copying = true;
      }
    }
    ::close(terminal);  // the terminal goes away
    int status = 0;
    const bool shellEnded = test::waitUntil([&] { return ::waitpid(shell, &status, WNOHANG) == shell; });
    if (!shellEnded) {
      ::kill(shell, SIGKILL);
      ::waitpid(shell, &status, 0);
    }
    ASSERT_TRUE(shellEnded) << "the shell outlived its terminal";
    ASSERT_TRUE(copying) << "the deliverable never copied; the terminal showed: " << shown.toStdString();
    ASSERT_GT(deliverable, 0);
    bool reaped = false;
    ASSERT_TRUE(test::waitUntil([&] {
      const pid_t ended = ::waitpid(deliverable, &status, WNOHANG);
      reaped = ended == deliverable;
      return ended != 0;
    }));
    ASSERT_TRUE(reaped) << "the shell took the deliverable's status";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_EQ(contents(userFolder(d)), "");
    expectSettingsOnDisk(d);
  }
}

// A logout ends the X server too: Qt ends the process with exit(1) from inside the event loop when its
// display connection breaks, and that takes the exit path all the same.
TEST_F(ExitPath, TheEndOfTheXServerDuringAPreviewCopyEndsThroughTheExitPath) {
  for (const Deliverable& d : kDeliverables) {
    SCOPED_TRACE(d.name);
    QDir(home.filePath(QStringLiteral("config"))).removeRecursively();
    test::XServer server(QSize(640, 480));
    ASSERT_TRUE(server.running()) << server.failure().toStdString();
    QProcess process;
    prepare(process, QString::fromUtf8(d.probe), quitOnSignal(QStringLiteral("window")), server.environment());
    process.start();
    ASSERT_TRUE(waitForLine(process, QStringLiteral("copying"))) << process.readAllStandardError().toStdString();
    server.end();
    expectEndedThroughTheExitPath(process, d, 1);
  }
}

TEST_F(ExitPath, AFileSizeLimitFailsThePreviewCopyInsteadOfEndingTheProcess) {
  const QString source = longStereoSource();
  // The copy of one channel of a minute is 11 MB; the limit lets 1 MB be written.
  auto limited = [] {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = 1 << 20;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  for (const Deliverable& d : kDeliverables) {
    SCOPED_TRACE(d.name);
    const Ended built = run(d, {QStringLiteral("build"), source, QStringLiteral("error")}, limited);
    ASSERT_EQ(built.status, 0) << built.out.toStdString() << built.err.toStdString();
    EXPECT_TRUE(built.out.contains(QStringLiteral("error: "))) << built.out.toStdString();
    EXPECT_TRUE(built.out.contains(QStringLiteral("File too large: ") + userFolder(d) + QLatin1Char('/')))
        << built.out.toStdString();
    EXPECT_EQ(contents(userFolder(d)), "");
  }
}

TEST_F(ExitPath, EachDeliverableQuitsThroughItsExitPathOnATerminationSignal) {
  const Deliverable programs[] = {{"Morvex", MORVEX_APPLICATION_PROGRAM}, {"MorvexWorkflow", MORVEX_WORKFLOW_PROGRAM}};
  for (const Deliverable& d : programs) {
    for (const Signal& signal : kTerminationSignals) {
      SCOPED_TRACE(std::string(d.name) + ", " + signal.name);
      QProcess process;
      prepare(process, QString::fromUtf8(d.probe), {});
      process.start();
      ASSERT_TRUE(process.waitForStarted(60000));
      // Ready once it catches all three; a write past the file-size limit is to fail, not end it.
      ASSERT_TRUE(test::waitUntil([&] {
        const quint64 caught = test::signalSet(process.processId(), "SigCgt");
        return process.state() != QProcess::Running ||
               (test::holds(caught, SIGTERM) && test::holds(caught, SIGINT) && test::holds(caught, SIGHUP));
      }));
      ASSERT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
      EXPECT_TRUE(test::holds(test::signalSet(process.processId(), "SigIgn"), SIGXFSZ));
      ASSERT_EQ(::kill(pid_t(process.processId()), signal.number), 0);
      ASSERT_TRUE(process.waitForFinished(60000));
      EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
      EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
      EXPECT_EQ(contents(userFolder(d)), "");
    }
  }
}

TEST_F(ExitPath, TheBenchGivesTheSystemsReasonForAnEditedProjectOverTheFileSizeLimit) {
  const QString media = home.filePath(QStringLiteral("take.wav"));
  test::writeSoundFile(media, test::SoundContainer::Wav, test::SampleEncoding::Int16,
                       test::AudioContent{48000, 1, 48000 * 2, test::sine(440, 0.3, 48000)});
  test::FcpxmlDocument document;
  document.resources = {test::formatXml(QStringLiteral("r1"), QStringLiteral("1/25s")),
                        test::assetXml(QStringLiteral("r2"), media, 1, QStringLiteral("2s"))};
  document.sequenceAttributes = QStringLiteral(R"(format="r1" duration="2s" tcStart="0s" tcFormat="NDF")");
  document.spine = {QStringLiteral(R"(<asset-clip ref="r2" offset="0s" name="Take" start="0s" duration="2s" format="r1"/>)")};
  const QString project = home.filePath(QStringLiteral("Project.fcpxml"));
  QFile file(project);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(document.xml());
  file.close();
  const QString out = home.filePath(QStringLiteral("out/Edited.fcpxml"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(out).path()));

  const Ended whole = run(QStringLiteral(MORVEX_BENCH_PROGRAM), {QStringLiteral("cut"), project, QStringLiteral("--out"), out});
  ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
  const qint64 size = QFileInfo(out).size();
  ASSERT_GT(size, 200);
  ASSERT_TRUE(QFile::remove(out));
  // Room for all but the last hundred bytes: the write is cut short, then fails.
  const Ended cut = run(QStringLiteral(MORVEX_BENCH_PROGRAM), {QStringLiteral("cut"), project, QStringLiteral("--out"), out}, [size] {
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(size - 100);
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.err.trimmed(), QStringLiteral("File too large: ") + out);
  EXPECT_EQ(contents(QFileInfo(out).path()), "");
}

}  // namespace
}  // namespace morvex
