#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QEvent;
class QKeyEvent;
class QMimeData;
class QScrollArea;

namespace morvex {

// The pasteboard (MIME) type of Final Cut Pro's project data.
const QString& fcpXMLType();

// What counts as the preview's space bar. Used by the workspace root and the controller's key monitor.
namespace PreviewKeyboard {

// A key press of the space bar with none of shift, control, alt (option) and meta (command) held;
// caps lock and the keypad flag do not matter. Automatic repeats are the caller's to test.
bool isSpace(const QEvent* event);
// True while a text field of the window is being edited: its focus widget is a line edit.
bool isEditing(const QWidget* window);

}  // namespace PreviewKeyboard

// The root of the working view: takes the focus on clicks into empty space and turns an unrepeated
// press of the space bar into onSpace.
class WorkspaceRoot : public QWidget {
  Q_OBJECT

 public:
  explicit WorkspaceRoot(QWidget* parent = nullptr);

  std::function<void()> onSpace;

  // Sees every key press of the root's window before the focus widget does (through an application
  // event filter). True when the event was taken.
  bool performKeyEquivalent(QKeyEvent* event);

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void movedToWindow();
};

// The window's content: shows the root in a scroll view, never smaller than 760 x 720, and keeps the
// part the user looks at in place relative to the top edge when resized.
class WorkspaceHost : public QWidget {
  Q_OBJECT

 public:
  static constexpr int minimumWidth = 760;
  static constexpr int minimumHeight = 720;

  explicit WorkspaceHost(WorkspaceRoot* workspace, QWidget* parent = nullptr);

  QScrollArea* scroll() const { return scroll_; }
  WorkspaceRoot* workspace() const { return workspace_; }
  bool initialPosition() const { return initialPosition_; }

  // Sizes the scroll view and the root and restores the scroll position, at once.
  void layoutHost();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QSize clipSizeFor(QSize document) const;

  QScrollArea* scroll_;
  WorkspaceRoot* workspace_;
  bool initialPosition_ = true;
};

// The drag-and-drop target for projects: Final Cut Pro project data, file URLs and text.
class DropZone : public QWidget {
  Q_OBJECT

 public:
  explicit DropZone(QWidget* parent = nullptr);

  // Takes the dropped data and answers whether the drop was taken.
  std::function<bool(const QMimeData*)> receive;

  bool hover() const { return hover_; }
  void setHover(bool hover);

  // Whether the data holds one of the kinds the zone is registered for.
  static bool accepts(const QMimeData* data);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool hover_ = false;
};

}  // namespace morvex
