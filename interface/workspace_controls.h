#pragma once

#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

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

// A pop-up button: only the open list changes the selection. While it is closed the wheel goes to the
// scroll view around it; Up, Down, Space, F4 and Alt+Down open the list, and Page Up, Page Down,
// Home, End and typed letters do nothing, as on the platform's pop-ups.
class PopUpButton : public QComboBox {
  Q_OBJECT
 public:
  explicit PopUpButton(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
};

// A label that can stop after a number of lines, ending the last one with an ellipsis, or keep to one
// line cut in the middle (a long project name keeps its beginning and its end). Each line is as high as
// the fonts it is drawn in (a line of CJK text is taller than a Latin one); a label that fits its height
// shows no more lines than lie whole inside it. Each line runs in the direction of its paragraph, which its
// first strong character decides: a Persian or Arabic sentence right to left, a Latin file name left to
// right; a run isolated within a paragraph keeps its own direction on every line it spans. A selectable
// label whose whole text fits draws as any label does, so that a selection shows; one that draws its own
// lines selects its whole text or nothing, and highlights every line it shows while selected.
class TextLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TextLabel(const QString& text = QString(), QWidget* parent = nullptr);

  // 0: no limit (the label draws as any label does).
  void setMaximumLines(int lines);
  int maximumLines() const { return maximumLines_; }
  // Whether a limited label shows only the lines its height holds, the last of them ending with the
  // ellipsis when text remains.
  void setFitsHeight(bool fits);
  bool fitsHeight() const { return fitsHeight_; }
  void setTruncatesInMiddle(bool middle);
  bool truncatesInMiddle() const { return middle_; }
  // The lines as drawn at the current width, after the limit and the truncation, without the marks that
  // isolate a run in its own direction (they are not drawn).
  QStringList visibleLines() const;
  // Whether the limit or the truncation cuts the text at the current width.
  bool isCut() const;
  // The height the label's own layout of its whole text takes at `width`, as QLabel::heightForWidth
  // answers for a wrapping label, measured without touching the label's document (which would ask for
  // another paint).
  int wholeTextHeight(int width) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  struct Line {
    QString text;
    bool rightToLeft;
    // The height of its line box, and of the line as shaped in the fonts it is drawn in.
    double height;
    double shapedHeight;
  };
  struct Layout {
    std::vector<Line> lines;
    // Whether the text was shortened to fit.
    bool cut = false;
    // Whether a selectable label's own drawing shows the whole text inside its height: then it draws as
    // any label does.
    bool drawnWholeByLabel = false;
  };
  // What a layout depends on: it is made again when any of these changes.
  struct LayoutKey {
    QString text;
    QSize size;
    QFont font;
    int maximumLines;
    bool fitsHeight;
    bool middle;
    bool wordWrap;
    int interaction;
    bool operator==(const LayoutKey&) const = default;
  };
  // The layout for the current text, size and font, made once for them.
  const Layout& laidOut() const;
  Layout layOut() const;
  Layout layOutLines() const;
  bool selectable() const;
  // Whether the label draws its own lines rather than letting QLabel draw its text.
  bool drawsOwnLines() const;
  // A label that draws its own lines selects all of its text once a selection is made.
  void selectWholeIfSelected();

  mutable std::optional<std::pair<LayoutKey, Layout>> laidOut_;
  int maximumLines_ = 0;
  bool fitsHeight_ = false;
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
