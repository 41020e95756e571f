#pragma once

#include <QMainWindow>
#include <QWidget>

#include "interface/morvex_view_controller.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>

class QMainWindow;

namespace morvex {

// The standalone application's delegate: the one window around the workspace controller, the menus
// in the interface language, the command-line options and the files opened from the desktop.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  explicit AppDelegate(MorvexViewController::Environment environment = {});
  ~AppDelegate() override;

  // The launch steps, with the process's full argument list (the program path first).
  void applicationDidFinishLaunching(const QStringList& arguments);
  // Files opened from the desktop: only the first is loaded. Always answers success.
  bool openFiles(const QStringList& paths);
  static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
  // Builds a new menu bar in the interface language and installs it.
  void updateMenus();

  // The arguments of a launch that are files opened from the desktop: neither options nor the value
  // after "--open" or "--snapshot".
  static QStringList openedFiles(const QStringList& arguments);

  static constexpr QSize kContentSize{1180, 720};
  static constexpr QSize kMinimumContentSize{1000, 700};

  QMainWindow* window() const { return window_; }
  MorvexViewController* controller() const { return controller_.get(); }

  // How the application ends; tests replace it.
  std::function<void()> terminate;
  // How long after launch the snapshot is taken, in milliseconds.
  int snapshotDelay = 1000;

 private:
  void writeSnapshot(const QString& path);
  void loadProject(const QString& path);

  std::unique_ptr<MorvexViewController> controller_;
  QPointer<QMainWindow> window_;
};

// Copy, paste and select-all for the widget that has the focus; a selectable label copies its
// selection.
void performEditAction(const char* action);

}  // namespace morvex
