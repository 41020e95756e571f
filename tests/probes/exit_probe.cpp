// A deliverable's process as far as its ending goes: it writes settings or builds a preview and then
// ends the way both deliverables end (the exit steps, then _Exit, no job joined), so that a test can
// look at what the next process finds. Named like a deliverable through MORVEX_DELIVERABLE_NAME.
//
//   exit_probe write-settings FOLDER quit|crash   a preset, a granted folder and the language "ja";
//                                                  then quits like the application, or ends at once
//   exit_probe read-settings                       prints presets=, bookmarks= and language= lines
//   exit_probe build SOURCE interrupt|undelivered|error
//                                                  a preview of channel 1 of a stereo SOURCE; quits
//                                                  while the copy is written, after the build finished
//                                                  but before its result arrived, or once the preview
//                                                  reported an error (printed as "error: ...")
//   exit_probe hold                                makes one temporary file, prints its path, and
//                                                  quits when its standard input closes
//   exit_probe start                               the start-up removal of abandoned folders, then quits
//   exit_probe quit-on-signal SOURCE FOLDER [hang|orphan|window]
//                                                  writes settings as write-settings does, starts a
//                                                  preview copy of SOURCE, prints "process PID" and
//                                                  "copying" and runs until a termination signal quits
//                                                  it; with "hang" its exit path prints "ending" and
//                                                  waits for standard input to close; with "orphan" its
//                                                  exit path waits until its parent (a shell) has ended
//                                                  and every termination signal sent was taken; with
//                                                  "window" it is an application with a window on the
//                                                  platform that QT_QPA_PLATFORM names (an X server
//                                                  that may go away)
//
// Like both deliverables, a write past the file-size limit fails instead of ending the probe, and an
// exit() in the event loop takes the exit path.
#include "engine/preview_playback.h"
#include "interface/cut_presets.h"
#include "interface/localization.h"
#include "interface/media_access.h"
#include "interface/user_defaults.h"
#include "platform/core/background_jobs.h"
#include "platform/core/deliverable.h"
#include "platform/core/process_exit.h"
#include "platform/core/process_signals.h"
#include "platform/files/temporary_files.h"
#include "tests/support/signal_sets.h"

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <unistd.h>

namespace morvex {
const char kDeliverableName[] = MORVEX_DELIVERABLE_NAME;
}

namespace {

using namespace morvex;

void print(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QStringList previewFiles() {
  return QDir(files::temporaryFolder())
      .entryList({QStringLiteral("Morvex-silence-*"), QStringLiteral("Trovane-channels-*")}, QDir::Files);
}

// A preset, a granted folder and the language "ja", as read-settings prints them.
void storeSettings(const QString& folder) {
  // The language first: its write must not carry the others to disk.
  Localization::select(QStringLiteral("ja"));
  CutPresetStore().save(QStringLiteral("Interview"), CutSettings(-40, 0.5, 0.1, 0.2));
  MediaAccess().grant(QUrl::fromLocalFile(folder));
}

int writeSettings(const QString& folder, bool crash) {
  QTimer::singleShot(0, [folder, crash] {
    storeSettings(folder);
    if (crash) std::_Exit(0);  // the writes have returned: nothing else runs
    QCoreApplication::quit();
  });
  const int status = QCoreApplication::exec();
  endProcess(status);
}

int readSettings() {
  QStringList names;
  for (const SavedCutPreset& preset : CutPresetStore().presets()) names << preset.name;
  print(QStringLiteral("presets=") + names.join(QLatin1Char(',')));
  const QVariant bookmarks = standardUserDefaults().value(QStringLiteral("TrovaneMediaFolderBookmarks.v1"));
  print(QStringLiteral("bookmarks=%1").arg(bookmarks.toList().size()));
  Localization::usePreferredLanguages(QStringList());
  print(QStringLiteral("language=") + Localization::code());
  endProcess(0);
}

// A preview of channel 1 of the first minute of a stereo source: a copy of that channel is written.
CutOutput channelPreview(const QString& source) {
  const MediaTime length = MediaTime::fromSeconds(60, 48000);
  CutOutput output;
  output.pieces = {EditPiece(QUrl::fromLocalFile(source), MediaTime::zero(), length, length, std::vector<int>{1}, 2)};
  output.keptRanges = {{0, 60}};
  output.duration = 60;
  output.sourceDuration = 60;
  return output;
}

int build(const QString& source, const QString& mode) {
  PreviewPlayback playback(std::make_unique<ManualAudioOutput>());
  QString failure;
  playback.onError = [&failure](const Error& e) { failure = e.description(); };
  playback.prepare(channelPreview(source));
  if (mode == QLatin1String("error")) {
    for (int i = 0; i < 60000 && failure.isEmpty(); ++i) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      QThread::msleep(1);
    }
    print(QStringLiteral("error: ") + failure);
    endProcess(failure.isEmpty() ? 3 : 0);
  }
  if (mode == QLatin1String("undelivered")) {
    waitForBackgroundJobs();  // the result is queued for the interface thread, which never takes it
  } else {
    for (int i = 0; i < 60000 && previewFiles().isEmpty(); ++i) QThread::usleep(200);
  }
  print(QStringLiteral("files: ") + previewFiles().join(QLatin1Char(' ')));
  endProcess(0);
}

int quitOnSignal(const QString& source, const QString& folder, const QString& mode, bool window) {
  quitOnTerminationRequest(&QCoreApplication::quit);
  if (mode == QLatin1String("orphan")) {
    addExitStep([parent = ::getppid()] {
      while (::getppid() == parent || test::terminationPending(0)) QThread::msleep(1);
    });
  }
  if (mode == QLatin1String("hang")) {
    addExitStep([] {
      print(QStringLiteral("ending"));
      std::string line;
      while (std::getline(std::cin, line)) {
      }
    });
  }
  storeSettings(folder);
  PreviewPlayback playback(std::make_unique<ManualAudioOutput>());
  playback.prepare(channelPreview(source));
  std::unique_ptr<QWidget> shown;
  if (window) {
    shown = std::make_unique<QWidget>();
    shown->resize(320, 200);
    shown->show();
  }
  for (int i = 0; i < 60000 && previewFiles().isEmpty(); ++i) QThread::usleep(200);
  print(QStringLiteral("process %1").arg(QCoreApplication::applicationPid()));
  print(QStringLiteral("copying"));
  takeTheExitPathOnExit();
  const int status = QCoreApplication::exec();
  endProcess(status);
}

int hold() {
  const QString path = files::temporaryFolder() + QStringLiteral("Trovane-channels-held.caf");
  ::close(files::createTemporaryFile(path));
  print(path);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  endProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  reportFileSizeLimitAsWriteError();
  const bool window = argc > 4 && std::string(argv[1]) == "quit-on-signal" && std::string(argv[4]) == "window";
  const std::unique_ptr<QCoreApplication> app =
      window ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
  QCoreApplication::setApplicationName(deliverableName());
  QCoreApplication::setOrganizationName(deliverableName());
  const QStringList arguments = QCoreApplication::arguments();
  const QString command = arguments.value(1);
  try {
    if (command == QLatin1String("write-settings")) return writeSettings(arguments.value(2), arguments.value(3) == QLatin1String("crash"));
    if (command == QLatin1String("read-settings")) return readSettings();
    if (command == QLatin1String("build")) return build(arguments.value(2), arguments.value(3));
    if (command == QLatin1String("hold")) return hold();
    if (command == QLatin1String("quit-on-signal"))
      return quitOnSignal(arguments.value(2), arguments.value(3), arguments.value(4), window);
    if (command == QLatin1String("start")) {
      files::removeAbandonedTemporaryFolders();
      endProcess(0);
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.description().toUtf8().constData());
    return 2;
  }
  std::fprintf(stderr, "unknown command\n");
  return 2;
}
