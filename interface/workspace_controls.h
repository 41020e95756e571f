#pragma once

#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QWidget>

namespace morvex {

// A horizontal slider whose value is a double: a value set in code (a saved -45.25 dB) reads back
// exactly; dragging moves in hundredths. `moved` is the user's action, never sent for setValue.
class DoubleSlider : public QSlider {
  Q_OBJECT
 public:
  DoubleSlider(double value, double minimum, double maximum, QWidget* parent = nullptr);

  double value() const { return value_; }
  double minimum() const { return minimum_; }
  double maximum() const { return maximum_; }
  void setValue(double value);
  // The steps of the arrow keys and of Page Up / Page Down, in the slider's own unit.
  void setSteps(double arrow, double page);

 signals:
  void moved();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  static constexpr double kSteps = 100;
  double value_;
  double minimum_;
  double maximum_;
  bool setting_ = false;
};

// Hands the wheel events over a control to the nearest scroll view around it: wheeling the page never
// changes a setting, as with the platform's pop-ups and sliders, and the wheel does not take the focus.
void passWheelToScrollView(QWidget* control);

// A label that can stop after a number of lines, ending the last one with an ellipsis, or keep to one
// line cut in the middle (a long project name keeps its beginning and its end).
class TextLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TextLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // 0: no limit (the label draws as any label does).
  void setMaximumLines(int lines);
  int maximumLines() const { return maximumLines_; }
  void setTruncatesInMiddle(bool middle);
  bool truncatesInMiddle() const { return middle_; }
  // The lines as drawn at the current width, after the limit and the truncation.
  QStringList visibleLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int maximumLines_ = 0;
  bool middle_ = false;
};

// The small spinning progress indicator of the status row; hidden while stopped.
class Spinner : public QWidget {
  Q_OBJECT
 public:
  explicit Spinner(QWidget* parent = nullptr);

  void startAnimation();
  void stopAnimation();
  bool isAnimating() const { return timer_.isActive(); }
  QSize sizeHint() const override { return {16, 16}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int step_ = 0;
};

}  // namespace morvex
