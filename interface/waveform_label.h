#pragma once

#include <QFont>
#include <QPointF>
#include <QString>

class QColor;
class QPainter;

namespace morvex::waveform_detail {

// The monospaced-digit system font of the given size in points, regular weight.
QFont labelFont(qreal size);

// Draws one line of text whose line box has its bottom-left corner at `bottomLeft`, given in the
// painter's (flipped, y down) coordinates; each view converts its own unflipped point first.
void drawLabel(QPainter& painter, const QString& text, QPointF bottomLeft, const QColor& color,
               qreal size);

}  // namespace morvex::waveform_detail
