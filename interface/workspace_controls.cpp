#include "interface/workspace_controls.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace morvex {

DoubleSlider::DoubleSlider(double value, double minimum, double maximum, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), value_(value), minimum_(minimum), maximum_(maximum) {
  setting_ = true;
  setRange(static_cast<int>(std::lround(minimum * kSteps)), static_cast<int>(std::lround(maximum * kSteps)));
  QSlider::setValue(static_cast<int>(std::lround(value * kSteps)));
  setting_ = false;
  connect(this, &QSlider::valueChanged, this, [this](int position) {
    if (setting_) return;
    value_ = position / kSteps;
    emit moved();
  });
}

void DoubleSlider::setValue(double value) {
  // Like the platform's slider, a value outside the range is pinned to it.
  value_ = std::isnan(value) ? minimum_ : std::clamp(value, minimum_, maximum_);
  setting_ = true;
  QSlider::setValue(static_cast<int>(std::lround(value_ * kSteps)));
  setting_ = false;
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    step_ = (step_ + 1) % 12;
    update();
  });
  setFixedSize(16, 16);
  hide();
}

void Spinner::startAnimation() {
  if (!timer_.isActive()) timer_.start();
  show();
}

void Spinner::stopAnimation() {
  timer_.stop();
  hide();
}

void Spinner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(width() / 2.0, height() / 2.0);
  const double radius = std::min(width(), height()) / 2.0;
  for (int spoke = 0; spoke < 12; ++spoke) {
    const int age = (step_ - spoke + 12) % 12;
    QColor colour(255, 255, 255, 230 - age * 16);
    painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
    painter.save();
    painter.rotate(spoke * 30.0);
    painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
    painter.restore();
  }
}

}  // namespace morvex
