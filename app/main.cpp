#include "app/app_delegate.h"
#include "platform/core/deliverable.h"
#include "platform/core/process_exit.h"
#include "platform/core/process_signals.h"
#include "platform/files/temporary_files.h"
#include "platform/media/media_limits.h"

#include <QApplication>
#include <QStyleFactory>

namespace morvex {
const char kDeliverableName[] = "Morvex";
}

int main(int argc, char** argv) {
  morvex::reportFileSizeLimitAsWriteError();
  morvex::limitMediaAllocations();
  QApplication app(argc, argv);
  morvex::files::removeAbandonedTemporaryFolders();
  // The workspace is always dark; Fusion takes the dark palette the workspace sets on its view.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setApplicationName(morvex::deliverableName());
  QApplication::setOrganizationName(morvex::deliverableName());
  QApplication::setQuitOnLastWindowClosed(morvex::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
  auto* delegate = new morvex::AppDelegate;
  // A logout, kill or closed terminal quits as the Quit command does, and so ends through the exit path.
  morvex::quitOnTerminationRequest([delegate] { delegate->terminate(); });
  delegate->applicationDidFinishLaunching(QCoreApplication::arguments());
  // A logout also ends the X server, and Qt then ends the process with exit(1) from inside the event
  // loop: that too takes the exit path.
  morvex::takeTheExitPathOnExit();
  const int status = app.exec();
  // Ending the delegate ends the controller (its preview deletes its temporary files). Background jobs
  // are not waited for: the exit steps put the settings on disk and delete every temporary file that
  // is left (a build still running, or one whose result never arrived), then the process ends without
  // running static destructors that would join the jobs.
  delete delegate;
  morvex::endProcess(status);
}
