#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

namespace morvex {

// What an open panel may pick.
struct OpenPanelRequest {
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  // A bundle (a folder with an extension such as .fcpxmld) is browsed into rather than picked.
  bool treatsPackagesAsDirectories = false;
  // File name extensions that may be picked (without the dot); empty: any.
  QStringList allowedExtensions;
  QString message;
  std::optional<QString> directory;
};

struct SavePanelRequest {
  QString proposedName;
  // The extension the saved name keeps (without the dot).
  QString extension;
};

// A modal alert with buttons in order; the first is the default. The optional text field is its
// accessory view and holds the keyboard focus first.
struct AlertRequest {
  QString messageText;
  QString informativeText;
  QStringList buttons;
  std::optional<QString> textField;
};

struct AlertAnswer {
  // 1000 for the first button, 1001 for the second, and so on; anything else when dismissed.
  int response = 0;
  QString text;
};

constexpr int kAlertFirstButton = 1000;

// The modal panels and alerts of the workspace: Qt dialogs in the deliverables, scripted answers in
// tests. Each call runs modally and returns when the user is done; nothing means cancelled.
class Panels {
 public:
  virtual ~Panels() = default;
  virtual std::optional<QUrl> open(const OpenPanelRequest& request) = 0;
  virtual std::optional<QUrl> save(const SavePanelRequest& request) = 0;
  virtual AlertAnswer alert(const AlertRequest& request) = 0;
};

// Qt's own dialogs, application-modal over the active window.
std::shared_ptr<Panels> makeDialogPanels();

}  // namespace morvex
