#include "interface/workspace_colors.h"

#include <QApplication>
#include <QEvent>
#include <QToolTip>
#include <QWidget>

namespace morvex::workspace_colors {

QColor secondaryLabel() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.55f); }
QColor systemOrange() { return QColor(255, 159, 10); }
QColor systemRed() { return QColor(255, 69, 58); }
QColor systemMint() { return QColor(102, 212, 207); }

QPalette darkAppearance() {
  QPalette palette;
  const QColor text(255, 255, 255, 217);
  const QColor disabled(255, 255, 255, 64);
  palette.setColor(QPalette::Window, QColor::fromRgbF(0.045f, 0.055f, 0.075f));
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, QColor(30, 31, 36));
  palette.setColor(QPalette::AlternateBase, QColor(40, 41, 46));
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::PlaceholderText, secondaryLabel());
  palette.setColor(QPalette::Button, QColor(62, 63, 68));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Light, QColor(90, 91, 96));
  palette.setColor(QPalette::Midlight, QColor(75, 76, 81));
  palette.setColor(QPalette::Mid, QColor(45, 46, 50));
  palette.setColor(QPalette::Dark, QColor(20, 21, 24));
  palette.setColor(QPalette::Shadow, Qt::black);
  palette.setColor(QPalette::Highlight, QColor(10, 132, 255));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::ToolTipBase, QColor(44, 45, 50));
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::Link, QColor(10, 132, 255));
  for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  palette.setColor(QPalette::Disabled, QPalette::Button, QColor(45, 46, 51));
  return palette;
}

void applyDarkAppearance() {
  const QPalette dark = darkAppearance();
  // Menus, pop-up lists, tooltips and the window's own scroll bars are windows or views outside the
  // workspace's root, so they take the application's palette; give them the workspace's.
  if (QToolTip::palette() != dark) QToolTip::setPalette(dark);
  if (QApplication::palette() == dark) return;
  QApplication::setPalette(dark);
  // Widgets made before (the menu bar) hear of it only once the event loop runs; tell them now.
  QEvent changed(QEvent::ApplicationPaletteChange);
  for (QWidget* widget : QApplication::allWidgets()) QCoreApplication::sendEvent(widget, &changed);
}

}  // namespace morvex::workspace_colors
