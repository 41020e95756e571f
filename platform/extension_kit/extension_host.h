#pragma once

#include "platform/extension_kit/class_registry.h"

#include <QByteArray>

#include <memory>

// A header of the platform speaks QtCore only; the window's widgets are the source file's business.
class QWidget;

namespace morvex::extension_kit {

// What the kit does when the host begins a request, inside the extension's own process: read the
// principal class from the information property list, look it up by name and create it.
struct RequestStart {
  int status = 0;  // 0, or 1 when the property list names no registered class
  std::unique_ptr<ViewControllerObject> controller;
};
RequestStart beginRequest(const QByteArray& infoPlist);

// The window of its own that shows a controller's view: its content takes the view's frame size, as a
// window made around a view controller does. Not yet shown.
std::unique_ptr<QWidget> makeHostWindow(QWidget* view);

// The extension's whole process: the application object, the check of the principal class (exit
// status 1 without it), and the controller's view in a window of its own until it closes.
int extensionMain(int argc, char** argv);

}  // namespace morvex::extension_kit
