#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class QScrollArea;

namespace morvex {

// The engine's value types, declared only: the meta-object compiler cannot read the headers they need.
struct AudioLevel;
struct CutOutput;
struct Span;

class DecibelScale;
class WaveformPlot;

// The rounded dark box of the waveform card: the decibel scale on the left and, beside it, a
// horizontal scroll view whose document is the plot. Main thread only.
class WaveformPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal maximumZoom = 128;

  explicit WaveformPanel(QWidget* parent = nullptr);
  ~WaveformPanel() override;

  WaveformPlot* plot() const { return plot_; }
  // Plot width as a multiple of the visible width, within 1...128.
  qreal zoom() const { return zoom_; }

  // Shows the output as a fresh result. A null output clears the panel instead.
  void display(std::shared_ptr<const CutOutput> output, float threshold);
  void display(const CutOutput& output, float threshold);
  // The settings changed: the levels stay, the decisions are hidden.
  void markStale(float threshold);
  // A new project: no result at all.
  void clear(float threshold);
  void refreshLanguage();
  // Moves the playhead (none removes it) and, when following, scrolls it into view.
  void setPlayhead(std::optional<double> time, bool follow);
  // 0 resets to 1; otherwise the zoom is multiplied, keeping the centre of the view in place.
  void changeZoom(qreal factor);

  // The accessibility value, none until the first display, stale or clear.
  const std::optional<QString>& accessibilityValue() const { return accessibilityValue_; }

  // The parts of the panel, for layout checks.
  QScrollArea* scrollView() const { return scroll_; }
  DecibelScale* decibelScale() const { return scale_; }
  // The part of the plot that the scroll view shows, in the plot's coordinates.
  QRectF visibleDocumentRect() const;
  // Lays the scale, scroll view and plot out at once.
  void layoutPanel();
  // The ring that shows the plot's keyboard focus; visible exactly while the plot has the focus.
  const QWidget* focusRing() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QSize clipSize() const;
  void scrollTo(double x);
  void setAccessibilityValue(const QString& value);

  class FocusRing;
  DecibelScale* scale_;
  QScrollArea* scroll_;
  WaveformPlot* plot_;
  FocusRing* focusRing_;
  qreal zoom_ = 1;
  std::optional<QString> accessibilityValue_;
};

}  // namespace morvex
