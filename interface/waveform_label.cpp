#include "interface/waveform_label.h"

#include <QColor>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>

namespace morvex::waveform_detail {

QFont labelFont(qreal size) {
  // Points are device-independent pixels here, so the size is a pixel size. The system fonts of this
  // platform (Noto, DejaVu) set their digits at one width already.
  QFont font = QGuiApplication::font();
  font.setPixelSize(std::max(qRound(size), 1));
  font.setWeight(QFont::Normal);
  font.setStyle(QFont::StyleNormal);
  return font;
}

void drawLabel(QPainter& painter, const QString& text, QPointF bottomLeft, const QColor& color,
               qreal size) {
  const QFont font = labelFont(size);
  const QFontMetricsF metrics(font);
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  const double top = bottomLeft.y() - metrics.height();
  painter.drawText(QPointF(bottomLeft.x(), top + metrics.ascent()), text);
  painter.restore();
}

}  // namespace morvex::waveform_detail
