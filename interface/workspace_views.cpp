#include "interface/workspace_views.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

namespace morvex {

const QString& fcpXMLType() {
  static const QString type = QStringLiteral("com.apple.finalcutpro.xml");
  return type;
}

namespace PreviewKeyboard {

bool isSpace(const QEvent* event) {
  if (!event || event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<const QKeyEvent*>(event);
  constexpr Qt::KeyboardModifiers held =
      Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
  return key->key() == Qt::Key_Space && !(key->modifiers() & held);
}

bool isEditing(const QWidget* window) {
  if (!window) return false;
  const QWidget* focus = window->window()->focusWidget();
  return qobject_cast<const QLineEdit*>(focus) != nullptr;
}

}  // namespace PreviewKeyboard

namespace {

QAccessibleInterface* rootAccessibleFactory(const QString&, QObject* object) {
  if (auto* root = qobject_cast<WorkspaceRoot*>(object)) return new QAccessibleWidget(root, QAccessible::Grouping);
  return nullptr;
}

}  // namespace

// ---- WorkspaceRoot

WorkspaceRoot::WorkspaceRoot(QWidget* parent) : QWidget(parent) {
  static const bool factoryInstalled = (QAccessible::installFactory(rootAccessibleFactory), true);
  (void)factoryInstalled;
  setFocusPolicy(Qt::ClickFocus);
  setAccessibleName(QStringLiteral("Morvex"));
  // Key presses of the window reach the root before the focus widget, as key equivalents do.
  qApp->installEventFilter(this);
}

bool WorkspaceRoot::performKeyEquivalent(QKeyEvent* event) {
  if (PreviewKeyboard::isSpace(event) && !PreviewKeyboard::isEditing(window())) {
    if (event->isAutoRepeat()) return true;  // a held space bar toggles once
    if (onSpace) onSpace();
    return true;
  }
  return false;
}

bool WorkspaceRoot::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  QWidget* top = widget->window();
  if (top != window()) return false;
  // A key press travels from the focus widget up through its parents; act on its first delivery only.
  const bool first = widget == top->focusWidget() || (widget == top && !top->focusWidget());
  if (!first) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (!performKeyEquivalent(key)) return false;
  key->accept();
  return true;
}

void WorkspaceRoot::keyPressEvent(QKeyEvent* event) {
  if (PreviewKeyboard::isSpace(event)) {
    if (!event->isAutoRepeat() && onSpace) onSpace();
    event->accept();  // goes no further
    return;
  }
  QWidget::keyPressEvent(event);
}

void WorkspaceRoot::mousePressEvent(QMouseEvent* event) {
  // Clicking empty space ends the editing of a text field.
  setFocus(Qt::MouseFocusReason);
  event->accept();
}

bool WorkspaceRoot::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) movedToWindow();
  return QWidget::event(event);
}

void WorkspaceRoot::movedToWindow() {
  updateGeometry();
  // Once the new window has settled, lay the whole tree out again; the timer's context holds the
  // root weakly, so a root that is gone by then is left alone.
  QTimer::singleShot(0, this, [this] {
    const bool inWindow = parentWidget() != nullptr || windowHandle() != nullptr;
    if (!inWindow) return;
    if (QLayout* own = layout()) own->activate();
    update();
  });
}

// ---- WorkspaceHost

WorkspaceHost::WorkspaceHost(WorkspaceRoot* workspace, QWidget* parent)
    : QWidget(parent), scroll_(new QScrollArea(this)), workspace_(workspace) {
  if (!workspace) qFatal("WorkspaceHost needs the workspace it shows");
  setGeometry(workspace->geometry());
  scroll_->setFrameShape(QFrame::NoFrame);
  // The scroll view draws no focus, so Tab passes it by; the keys that the focused view inside
  // leaves unused still reach it and scroll the page.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setWidgetResizable(false);
  // Scroll offsets count from the left edge whatever the interface language.
  scroll_->setLayoutDirection(Qt::LeftToRight);
  scroll_->setWidget(workspace);
  scroll_->setGeometry(rect());
}

bool WorkspaceHost::event(QEvent* event) {
  if (event->type() == QEvent::ParentChange) {
    initialPosition_ = true;
    QMetaObject::invokeMethod(this, &WorkspaceHost::layoutHost, Qt::QueuedConnection);
  }
  return QWidget::event(event);
}

void WorkspaceHost::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutHost();
}

QSize WorkspaceHost::clipSizeFor(QSize document) const {
  // The scrollers take room from the clip view when they show, and they show only when needed.
  const QSize full = scroll_->maximumViewportSize();
  const int barHeight = scroll_->horizontalScrollBar()->sizeHint().height();
  const int barWidth = scroll_->verticalScrollBar()->sizeHint().width();
  bool needH = document.width() > full.width();
  bool needV = document.height() > full.height();
  if (needH && !needV) needV = document.height() > full.height() - barHeight;
  if (needV && !needH) needH = document.width() > full.width() - barWidth;
  return {std::max(full.width() - (needV ? barWidth : 0), 0), std::max(full.height() - (needH ? barHeight : 0), 0)};
}

void WorkspaceHost::layoutHost() {
  QScrollBar* horizontal = scroll_->horizontalScrollBar();
  QScrollBar* vertical = scroll_->verticalScrollBar();
  // Before anything moves. In unflipped terms the distance from the top of the workspace to the top
  // of the visible area is the document height minus the visible top edge; Qt's vertical offset
  // counts from the top, so it is that distance already.
  const int oldLeft = horizontal->value();
  const int fromTop = initialPosition_ ? 0 : std::max(vertical->value(), 0);

  scroll_->setGeometry(rect());
  QSize clip = scroll_->maximumViewportSize();
  QSize target;
  for (int i = 0; i < 4; ++i) {
    target = QSize(std::max(clip.width(), minimumWidth), std::max(clip.height(), minimumHeight));
    const QSize next = clipSizeFor(target);
    if (next == clip) break;
    clip = next;
  }

  if (workspace_->size() != target) workspace_->resize(target);
  if (QLayout* layout = workspace_->layout()) layout->activate();

  const int maxX = std::max(target.width() - clip.width(), 0);
  const int maxY = std::max(target.height() - clip.height(), 0);
  const int x = std::min(oldLeft, maxX);
  // The unflipped offset is maxY - fromTop (at least 0); turned back into Qt's offset from the top:
  const int y = maxY - std::max(maxY - fromTop, 0);
  // The scroll view settles its ranges on its own once shown; set them now so the offsets hold.
  horizontal->setPageStep(std::max(clip.width(), 1));
  horizontal->setRange(0, maxX);
  vertical->setPageStep(std::max(clip.height(), 1));
  vertical->setRange(0, maxY);
  horizontal->setValue(x);
  vertical->setValue(y);
  initialPosition_ = false;
}

// ---- DropZone

DropZone::DropZone(QWidget* parent) : QWidget(parent) { setAcceptDrops(true); }

void DropZone::setHover(bool hover) {
  hover_ = hover;
  update();
}

bool DropZone::accepts(const QMimeData* data) {
  if (!data) return false;
  if (data->hasFormat(fcpXMLType())) return true;
  if (data->hasUrls()) {
    const QList<QUrl> urls = data->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) return true;
  }
  // Plain text itself: QMimeData::hasText() also answers true for any URL list.
  const QStringList formats = data->formats();
  return std::any_of(formats.begin(), formats.end(),
                     [](const QString& format) { return format.startsWith(QStringLiteral("text/plain")); });
}

void DropZone::paintEvent(QPaintEvent*) {
  static const QColor orange(255, 159, 10);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
  QColor fill = hover_ ? orange : QColor(Qt::white);
  fill.setAlphaF(hover_ ? 0.14f : 0.035f);
  painter.fillPath(path, fill);
  QColor line = hover_ ? orange : QColor(Qt::white);
  line.setAlphaF(hover_ ? 1.0f : 0.22f);
  QPen pen(QBrush(line), 1, Qt::CustomDashLine, Qt::FlatCap);
  pen.setDashPattern({6, 4});
  pen.setDashOffset(0);
  painter.strokePath(path, pen);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
  // Only drags holding a registered kind reach the zone at all.
  if (!accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  setHover(true);
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DropZone::dragMoveEvent(QDragMoveEvent* event) {
  if (!accepts(event->mimeData())) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
  setHover(false);
  event->accept();
}

void DropZone::dropEvent(QDropEvent* event) {
  setHover(false);
  const bool taken = receive ? receive(event->mimeData()) : false;
  if (taken) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

}  // namespace morvex
