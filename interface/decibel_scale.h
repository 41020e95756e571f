#pragma once

#include <QWidget>

namespace morvex {

// The decibel axis beside the waveform, with a badge at the threshold. Draws no background of its own.
class DecibelScale : public QWidget {
  Q_OBJECT

 public:
  explicit DecibelScale(QWidget* parent = nullptr);

  float threshold() const { return threshold_; }
  // Does not redraw; whoever sets it marks the scale for display.
  void setThreshold(float threshold) { threshold_ = threshold; }

  // Draws the scale in widget coordinates.
  void draw(QPainter& painter) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  float threshold_ = -32.0f;
};

}  // namespace morvex
