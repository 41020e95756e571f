#include "platform/extension_kit/extension_host.h"

#include "platform/core/deliverable.h"
#include "platform/core/process_exit.h"
#include "platform/core/process_signals.h"
#include "platform/extension_kit/property_list.h"
#include "platform/files/temporary_files.h"
#include "platform/media/media_limits.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

namespace morvex::extension_kit {

RequestStart beginRequest(const QByteArray& infoPlist) {
  RequestStart start;
  const auto name = principalClassName(infoPlist);
  if (!name || !isRegistered(*name)) {
    start.status = 1;
    return start;
  }
  start.controller = instantiate(*name);
  if (!start.controller) start.status = 1;
  return start;
}

std::unique_ptr<QWidget> makeHostWindow(QWidget* view) {
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Trovane"));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  if (!view) return window;
  // A view sized by its frame rather than by a size hint would otherwise leave the window at its
  // layout's empty size: an X server is never asked to map a window of no size.
  const QSize content = view->size();
  layout->addWidget(view);
  window->resize(content);
  return window;
}

int extensionMain(int argc, char** argv) {
  reportFileSizeLimitAsWriteError();
  limitMediaAllocations();
  QApplication app(argc, argv);
  // The host ending the extension, a logout or a kill quits as closing the window does.
  quitOnTerminationRequest(&QCoreApplication::quit);
  files::removeAbandonedTemporaryFolders();
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setApplicationName(deliverableName());
  QApplication::setOrganizationName(deliverableName());
  QFile plist(QStringLiteral(":/Info.plist"));
  const QByteArray info = plist.open(QIODevice::ReadOnly) ? plist.readAll() : QByteArray();
  RequestStart start = beginRequest(info);
  if (start.status != 0) return start.status;

  // The host shows the controller's view in a window of its own.
  std::unique_ptr<QWidget> window = makeHostWindow(start.controller->view());
  window->show();
  // Qt ends the process with exit(1) when the X server goes away (a logout): that too takes the exit path.
  takeTheExitPathOnExit();
  const int status = app.exec();
  // The controller goes first, in its own teardown order (its preview deletes its temporary files);
  // background jobs are never waited for: the exit steps put the settings on disk and delete every
  // temporary file that is left.
  start.controller.reset();
  window.reset();
  endProcess(status);
}

}  // namespace morvex::extension_kit
