#pragma once

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace morvex {

// The engine's value types, declared only: the meta-object compiler cannot read the headers they need.
struct AudioLevel;
struct CutOutput;
struct Span;

// True when the time lies in a kept range; a range's end belongs to what follows it.
bool isKept(double time, const std::vector<Span>& ranges);

// The waveform colours, made once.
const QColor& keepColor();
const QColor& cutColor();
const QColor& thresholdColor();
const QColor& waveformBackground();

namespace waveform_detail {

// The plot area and decibel mapping shared by the plot and the decibel scale, in unflipped view
// coordinates (origin bottom left, y up): 28 points of time labels below, 20 of decision strip above.
struct PlotArea {
  double width = 0;
  double height = 0;  // bounds height of the view

  double minY() const { return 28.0; }
  double areaHeight() const { return std::max(height - 48.0, 20.0); }
  double maxY() const { return minY() + areaHeight(); }
  double midY() const { return minY() + areaHeight() / 2.0; }
  double y(double db) const;
  // The one conversion from unflipped view coordinates to Qt's.
  double flipY(double y) const { return height - y; }
  QPointF flip(QPointF p) const { return {p.x(), height - p.y()}; }
  QRectF flip(const QRectF& r) const { return {r.x(), height - r.y() - r.height(), r.width(), r.height()}; }
};

// The loudest window of each block of kLevelBlock levels in a row, and whether the block is in time
// order: a column covering a whole block takes its loudest window without reading every one.
constexpr size_t kLevelBlock = 32;
struct LevelBlocks {
  std::vector<float> loudest;
  std::vector<unsigned char> ordered;
};
LevelBlocks levelBlocks(const std::vector<AudioLevel>& levels);

// The point columns c0 to c1 - 1 of a plot drawn at pps points per second, on show from t0 to t1 seconds.
struct ColumnRange {
  int c0 = 0;
  int c1 = 0;
  double pps = 0;
  double t0 = 0;
  double t1 = 0;
};

// The value of each column of `range` (c1 - c0 of them): the largest db of the levels that reach it,
// minus infinity where none does. A level from start to end reaches the columns from floor(pps × start)
// to floor(pps × end), both inclusive; only levels ending after t0 and starting before t1 are read, the
// first found by binary search, so `levels` must be in time order. `blocks`, made from the same levels
// or empty, only spares reading every level of a block that falls into one column.
void columnMaxima(const std::vector<AudioLevel>& levels, const LevelBlocks& blocks, const ColumnRange& range,
                  std::vector<float>& columns);

}  // namespace waveform_detail

// The analysed levels as one bar per point column over the kept and removed spans, with grid, clip
// boundaries, threshold, playhead and time labels. The document view of the waveform panel.
class WaveformPlot : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::array<double, 17> timeLabelSteps{0.1, 0.25, 0.5, 1,    2,    5,    10,  15,   30,
                                                         60,  120,  300, 600, 1800, 3600, 7200, 14400};

  // The spacing of the time labels: the first step at least 70 points wide, else a fifth of the
  // duration (at least a second).
  static double timeLabelStep(double pointsPerSecond, double duration);

  explicit WaveformPlot(QWidget* parent = nullptr);
  ~WaveformPlot() override;

  // Fields. Setting one does not redraw: whoever sets one marks the view for display.
  const CutOutput* result() const { return result_.get(); }
  void setResult(std::shared_ptr<const CutOutput> result);
  float threshold() const { return threshold_; }
  void setThreshold(float threshold);
  bool showDecisions() const { return showDecisions_; }
  void setShowDecisions(bool show);
  std::optional<double> playhead() const { return playhead_; }
  void setPlayhead(std::optional<double> time);

  std::function<void(double)> onSeek;
  std::function<void(const QString&)> onHover;

  // Marks the view for display, dropping the rendered plot that paint events reuse.
  void setNeedsDisplay();

  // Draws the part `visible` (in widget coordinates, clipped to the bounds) with the painter set up
  // in widget coordinates. What paint events render into their cache; benchmarks call it directly.
  void draw(QPainter& painter, const QRectF& visible) const;
  // An image of the visible part, its top-left pixel at visible.topLeft().
  QImage render(const QRect& visible, qreal devicePixelRatio = 1.0) const;

  // The hover text for a pointer at x, or nothing without a result or width.
  std::optional<QString> hoverText(double x) const;
  // How many times paint events rendered the plot afresh instead of reusing the last rendering.
  int renderCount() const { return renderCount_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  double timeAt(double x) const;
  void hover(double x);
  void invalidate() { ++generation_; }
  void drawContent(QPainter& painter, const QRectF& visible, bool withPlayhead) const;
  void drawPlayhead(QPainter& painter) const;
  QImage renderWithoutPlayhead(const QRect& visible, qreal devicePixelRatio) const;

  std::shared_ptr<const CutOutput> result_;
  float threshold_ = -32.0f;
  bool showDecisions_ = true;
  std::optional<double> playhead_;

  // The last rendering of the visible part and what it was made from.
  struct Cache {
    QImage image;
    QRect visible;
    QSize size;
    qreal ratio = 0;
    quint64 generation = 0;
  };
  Cache cache_;
  quint64 generation_ = 1;
  int renderCount_ = 0;
  waveform_detail::LevelBlocks blocks_;
  mutable std::vector<float> columns_;
  mutable QImage barLayer_, areaLayer_, stripLayer_;
};

}  // namespace morvex
