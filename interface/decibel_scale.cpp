/*
 * Paints the decibel axis: a dBFS caption, marks every 12 dB from 0 to −60, and a dark rounded
 * badge showing the threshold to one decimal. Positions come from the waveform plot's PlotArea, so
 * the marks line up with the plot. paintEvent only forwards to draw.
 */
#include "interface/decibel_scale.h"

#include "interface/waveform_label.h"
#include "interface/waveform_plot.h"
#include "interface/workspace_colors.h"

#include <QPainter>
#include <QPainterPath>

namespace morvex {

using waveform_detail::PlotArea;
using waveform_detail::drawLabel;

DecibelScale::DecibelScale(QWidget* parent) : QWidget(parent) {
  setLayoutDirection(Qt::LeftToRight);
}

void DecibelScale::draw(QPainter& painter) const {
  // The same plot area and mapping as the plot, so the marks sit at the plot's heights.
  const PlotArea g{static_cast<double>(width()), static_cast<double>(height())};
  // save and restore keep the render hints from leaking into a painter handed in by a caller.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);

  drawLabel(painter, QStringLiteral("dBFS"), g.flip(QPointF(5, g.height - 17)), workspace_colors::secondaryLabel(), 9);
  for (const int db : {0, -12, -24, -36, -48, -60}) {
    drawLabel(painter, QString::number(db), g.flip(QPointF(8, g.y(db) - 6)), workspace_colors::secondaryLabel(), 10);
  }

  const double y = g.y(threshold_);
  QPainterPath badge;
  // The badge is 16 px tall, centred on the threshold's height, and spans the width less 2 px.
  badge.addRoundedRect(g.flip(QRectF(0, y - 8, g.width - 2, 16)), 4, 4);
  painter.fillPath(badge, QColor::fromRgbF(0.13f, 0.13f, 0.13f, 1.0f));
  drawLabel(painter, QString::asprintf("%.1f", static_cast<double>(threshold_)), g.flip(QPointF(4, y - 6)),
            thresholdColor(), 10);
  painter.restore();
}

void DecibelScale::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  draw(painter);
}

}  // namespace morvex
