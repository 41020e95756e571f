#include "platform/extension_kit/extension_host.h"

#include "platform/core/deliverable.h"
#include "platform/extension_kit/property_list.h"
#include "platform/media/media_limits.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdlib>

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

int extensionMain(int argc, char** argv) {
  limitMediaAllocations();
  QApplication app(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setApplicationName(deliverableName());
  QApplication::setOrganizationName(deliverableName());
  QFile plist(QStringLiteral(":/Info.plist"));
  const QByteArray info = plist.open(QIODevice::ReadOnly) ? plist.readAll() : QByteArray();
  RequestStart start = beginRequest(info);
  if (start.status != 0) return start.status;

  // The host shows the controller's view in a window of its own.
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Trovane"));
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(start.controller->view());
  window->show();
  const int status = app.exec();
  // The controller goes first, in its own teardown order (its preview deletes its temporary files);
  // background jobs are never waited for.
  start.controller.reset();
  window.reset();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace morvex::extension_kit
