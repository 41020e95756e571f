#include "interface/waveform_plot.h"

#include "engine/types.h"

#include "interface/localization.h"
#include "interface/waveform_label.h"
#include "interface/waveform_time.h"
#include "interface/workspace_colors.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace morvex {

using waveform_detail::PlotArea;
using waveform_detail::drawLabel;

bool isKept(double time, const std::vector<Span>& ranges) {
  const auto it = std::partition_point(ranges.begin(), ranges.end(),
                                       [time](const Span& range) { return !(range.end > time); });
  return it != ranges.end() && !(it->start > time);
}

const QColor& keepColor() {
  static const QColor color = QColor::fromRgbF(0.22f, 0.84f, 0.67f);
  return color;
}

const QColor& cutColor() {
  static const QColor color = QColor::fromRgbF(0.98f, 0.36f, 0.42f);
  return color;
}

const QColor& thresholdColor() {
  static const QColor color = QColor::fromRgbF(1.0f, 0.71f, 0.27f);
  return color;
}

const QColor& waveformBackground() {
  static const QColor color = QColor::fromRgbF(0.055f, 0.065f, 0.09f);
  return color;
}

namespace waveform_detail {

double PlotArea::y(double db) const {
  double fraction = (db + 60.0) / 60.0;
  fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  return minY() + fraction * areaHeight();
}

LevelBlocks levelBlocks(const std::vector<AudioLevel>& levels) {
  LevelBlocks blocks;
  const size_t count = levels.size() / kLevelBlock;
  blocks.loudest.resize(count, -std::numeric_limits<float>::infinity());
  blocks.ordered.resize(count, 0);
  for (size_t b = 0; b < count; ++b) {
    const AudioLevel* block = levels.data() + b * kLevelBlock;
    float loudest = -std::numeric_limits<float>::infinity();
    bool ordered = true;
    for (size_t k = 0; k < kLevelBlock; ++k) {
      if (block[k].db > loudest) loudest = block[k].db;  // NaN never wins, as in drawing
      if (k > 0) ordered = ordered && block[k - 1].start <= block[k].start && block[k - 1].end <= block[k].end;
      ordered = ordered && block[k].start <= block[k].end;
    }
    blocks.loudest[b] = loudest;
    blocks.ordered[b] = ordered ? 1 : 0;
  }
  return blocks;
}

namespace {

// floor() without the library call for the usual non-negative values of moderate size.
inline double floorQuick(double v) {
  if (v >= 0 && v < 4.0e18) return static_cast<double>(static_cast<long long>(v));
  return std::floor(v);
}

}  // namespace

void columnMaxima(const std::vector<AudioLevel>& levels, const LevelBlocks& blocks, const ColumnRange& range,
                  std::vector<float>& columns) {
  const int c0 = range.c0;
  const int n = range.c1 - c0;
  columns.assign(static_cast<size_t>(std::max(n, 0)), -std::numeric_limits<float>::infinity());
  if (n < 1) return;
  const double pps = range.pps, t0 = range.t0, t1 = range.t1;
  const auto from = std::partition_point(levels.begin(), levels.end(),
                                         [t0](const AudioLevel& level) { return !(level.end > t0); });
  const double first = c0;
  const double last = range.c1 - 1;
  const auto columnsOf = [&](const AudioLevel& level) {
    return std::pair{std::max(floorQuick(pps * level.start), first), std::min(floorQuick(pps * level.end), last)};
  };
  const size_t count = levels.size();
  const size_t blockCount = std::min(blocks.loudest.size(), blocks.ordered.size());
  size_t i = static_cast<size_t>(from - levels.begin());
  while (i < count && levels[i].start < t1) {
    // A whole block of windows in time order that falls into one column gives that column the
    // block's loudest window, exactly as taking them one by one would.
    const size_t b = i / kLevelBlock;
    if (i % kLevelBlock == 0 && i + kLevelBlock <= count && b < blockCount && blocks.ordered[b]) {
      const AudioLevel& lastLevel = levels[i + kLevelBlock - 1];
      if (lastLevel.start < t1) {
        const auto [a0, b0] = columnsOf(levels[i]);
        const auto [a1, b1] = columnsOf(lastLevel);
        if (a0 == b0 && a1 == b1 && a0 == a1) {
          float& value = columns[static_cast<size_t>(static_cast<int>(a0) - c0)];
          value = std::max(value, blocks.loudest[b]);
          i += kLevelBlock;
          continue;
        }
      }
    }
    const auto [a, e] = columnsOf(levels[i]);
    const float db = levels[i].db;
    ++i;
    if (!(a <= e)) continue;
    for (int c = static_cast<int>(a), end = static_cast<int>(e); c <= end; ++c) {
      float& value = columns[static_cast<size_t>(c - c0)];
      if (db > value) value = db;
    }
  }
}

}  // namespace waveform_detail

namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

// Qt's raster engine hands a blend of many rows to worker threads; bands of few rows stay on this
// thread, which is faster for the sizes drawn here and does not wait for a busy machine.
constexpr double kBand = 48;

void drawInBands(QPainter& painter, QPointF topLeft, const QImage& image) {
  const qreal ratio = image.devicePixelRatio();
  const int band = std::max(static_cast<int>(kBand * ratio), 1);
  for (int y = 0; y < image.height(); y += band) {
    const int h = std::min(band, image.height() - y);
    painter.drawImage(QPointF(topLeft.x(), topLeft.y() + y / ratio), image, QRectF(0, y, image.width(), h));
  }
}

QRgb premultiplied(const QColor& color, double alpha) {
  QColor c = color;
  c.setAlphaF(static_cast<float>(alpha));
  return qPremultiply(c.rgba());
}

// A premultiplied pixel at a part of its coverage.
QRgb scaled(QRgb pixel, double coverage) {
  const auto part = [coverage](int v) { return static_cast<int>(std::lround(v * coverage)); };
  return qRgba(part(qRed(pixel)), part(qGreen(pixel)), part(qBlue(pixel)), part(qAlpha(pixel)));
}

// One row of device pixels holding how much of each is covered by kept and by removed spans;
// stretched over the plot area and the decision strip, it draws every span at once.
class SpanLayer {
 public:
  SpanLayer(double left, double width, qreal ratio)
      : left_(left), ratio_(ratio), pixels_(std::max(static_cast<int>(std::ceil(width * ratio)), 1)),
        kept_(static_cast<size_t>(pixels_), 0.0), removed_(static_cast<size_t>(pixels_), 0.0) {}

  double width() const { return pixels_ / ratio_; }

  void add(double x0, double x1, bool kept) {
    const double a = std::max((x0 - left_) * ratio_, 0.0);
    const double b = std::min((x1 - left_) * ratio_, static_cast<double>(pixels_));
    if (!(a < b)) return;
    std::vector<double>& coverage = kept ? kept_ : removed_;
    for (int p = static_cast<int>(a), last = std::min(static_cast<int>(std::ceil(b)), pixels_); p < last; ++p)
      coverage[static_cast<size_t>(p)] += std::min(b, p + 1.0) - std::max(a, static_cast<double>(p));
  }

  // Draws the spans at the alpha over `target` (Qt coordinates, starting at the layer's left edge),
  // as an image of whole device pixels so that it is copied, not scaled.
  void paint(QPainter& painter, const QRectF& target, double alpha, QImage& buffer) const {
    const int rows = std::max(static_cast<int>(std::ceil(target.height() * ratio_)), 1);
    if (buffer.width() != pixels_ || buffer.height() != rows)
      buffer = QImage(pixels_, rows, QImage::Format_ARGB32_Premultiplied);
    buffer.setDevicePixelRatio(ratio_);
    auto* first = reinterpret_cast<QRgb*>(buffer.scanLine(0));
    const QColor keep = keepColor(), cut = cutColor();
    for (int p = 0; p < pixels_; ++p) {
      const double k = std::min(kept_[static_cast<size_t>(p)], 1.0) * alpha;
      const double c = std::min(removed_[static_cast<size_t>(p)], 1.0) * alpha;
      const auto channel = [&](double kv, double cv) {
        return std::clamp(static_cast<int>(255 * (k * kv + c * cv) + 0.5), 0, 255);
      };
      first[p] = qRgba(channel(keep.redF(), cut.redF()), channel(keep.greenF(), cut.greenF()),
                       channel(keep.blueF(), cut.blueF()), channel(1, 1));
    }
    for (int r = 1; r < rows; ++r)
      std::memcpy(buffer.scanLine(r), first, static_cast<size_t>(pixels_) * sizeof(QRgb));
    drawInBands(painter, target.topLeft(), buffer);
  }

 private:
  double left_;
  qreal ratio_;
  int pixels_;
  std::vector<double> kept_, removed_;
};

QPen linePen(const QColor& color, double width) {
  return QPen(QBrush(color), width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
}

}  // namespace

double WaveformPlot::timeLabelStep(double pointsPerSecond, double duration) {
  for (const double step : timeLabelSteps)
    if (pointsPerSecond * step >= 70) return step;
  return std::max(duration / 5, 1.0);
}

WaveformPlot::WaveformPlot(QWidget* parent) : QWidget(parent) {
  // Mouse tracking stands in for the tracking area: moves arrive without a button held.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  // The timeline runs left to right in every interface language.
  setLayoutDirection(Qt::LeftToRight);
}

WaveformPlot::~WaveformPlot() = default;

void WaveformPlot::setResult(std::shared_ptr<const CutOutput> result) {
  result_ = std::move(result);
  blocks_ = result_ ? waveform_detail::levelBlocks(result_->levels) : waveform_detail::LevelBlocks{};
  invalidate();
}

void WaveformPlot::setThreshold(float threshold) {
  threshold_ = threshold;
  invalidate();
}

void WaveformPlot::setShowDecisions(bool show) {
  showDecisions_ = show;
  invalidate();
}

void WaveformPlot::setPlayhead(std::optional<double> time) {
  // The playhead is laid over the rendered plot, so moving it needs no new rendering.
  playhead_ = time;
}

void WaveformPlot::setNeedsDisplay() {
  invalidate();
  update();
}

void WaveformPlot::draw(QPainter& painter, const QRectF& visible) const {
  drawContent(painter, visible, true);
}

void WaveformPlot::drawPlayhead(QPainter& painter) const {
  const CutOutput* result = result_.get();
  if (!playhead_ || !std::isfinite(*playhead_) || !result || !(result->sourceDuration > 0) ||
      !std::isfinite(result->sourceDuration) || width() <= 0)
    return;
  const PlotArea g{static_cast<double>(width()), static_cast<double>(height())};
  const double x = g.width / result->sourceDuration * *playhead_;
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(linePen(Qt::white, 2));
  painter.drawLine(QPointF(x, g.flipY(g.minY())), QPointF(x, g.flipY(g.height - 4)));
  painter.restore();
}

namespace {

using waveform_detail::ColumnRange;

// What one drawing of a result shows: the geometry, the visible part, the timeline on show and the
// device pixels per point.
struct Shown {
  PlotArea g;
  QRectF vis;
  double duration = 0;
  double pps = 0;
  double t0 = 0;
  double t1 = 0;
  qreal ratio = 1;
};

// The painter hands every tall fill to worker threads, which costs far more than the fill itself; so
// the spans and the bars are composed as pixels and drawn with one image each (same colours, same
// alphas, nothing overlaps).

// Kept and removed spans: a tint over the plot area and the decision strip above it.
void drawDecisions(QPainter& painter, const Shown& v, const std::vector<Span>& keptRanges, QImage& areaLayer,
                   QImage& stripLayer) {
  SpanLayer layer(v.vis.left(), v.vis.width(), v.ratio);
  double prev = 0;
  const auto span = [&](double start, double end, bool kept) {
    if (v.t0 < end && start < v.t1) layer.add(v.pps * start, v.pps * end, kept);
  };
  for (const Span& range : keptRanges) {
    if (prev < range.start) span(prev, range.start, false);
    span(range.start, range.end, true);
    prev = range.end;
  }
  if (prev < v.duration) span(prev, v.duration, false);
  const QRectF area = v.g.flip(QRectF(v.vis.left(), v.g.minY(), layer.width(), v.g.areaHeight()));
  const QRectF strip = v.g.flip(QRectF(v.vis.left(), v.g.height - 12, layer.width(), 6));
  layer.paint(painter, area, 0.075, areaLayer);
  layer.paint(painter, strip, 0.85, stripLayer);
}

void drawGrid(QPainter& painter, const Shown& v) {
  QPainterPath grid;
  for (const double db : {0.0, -12.0, -24.0, -36.0, -48.0, -60.0}) {
    const double y = v.g.flipY(v.g.y(db));
    grid.moveTo(v.vis.left(), y);
    grid.lineTo(v.vis.right(), y);
  }
  painter.strokePath(grid, linePen(withAlpha(Qt::white, 0.1), 0.5));
}

// The layer the bars and boundaries are composed in: one device pixel column per column of `range`
// and the plot area's height, its bottom row on the plot area's bottom edge. Kept between drawings: a
// fresh image of this size costs more in page faults than in pixels.
QImage& barImage(QImage& layer, const ColumnRange& range, const Shown& v) {
  const int rows = std::max(static_cast<int>(std::ceil(v.g.areaHeight() * v.ratio)), 1);
  const int pixels = std::max(static_cast<int>(std::ceil((range.c1 - range.c0) * v.ratio)), 1);
  if (layer.width() != pixels || layer.height() != rows)
    layer = QImage(pixels, rows, QImage::Format_ARGB32_Premultiplied);
  layer.setDevicePixelRatio(v.ratio);
  return layer;
}

// A bar for every column that a level reached, in its decision colour (`keptRanges` given) or the neutral
// one (decisions hidden), at alpha 0.8; every other pixel of the layer becomes transparent.
void paintBars(QImage& bars, const std::vector<float>& columns, const ColumnRange& range, const Shown& v,
               const std::vector<Span>* keptRanges) {
  const int rows = bars.height();
  const int pixels = bars.width();
  const int n = range.c1 - range.c0;
  const QRgb keptPixel = premultiplied(keepColor(), 0.8);
  const QRgb removedPixel = premultiplied(cutColor(), 0.8);
  const QRgb neutralPixel = premultiplied(workspace_colors::secondaryLabel(), 0.8);
  // Per device column: its colour, how many whole pixels it fills from the bottom, and the covered
  // part of the pixel above them.
  struct Bar {
    QRgb pixel = 0;
    QRgb top = 0;
    int whole = 0;
  };
  std::vector<Bar> columnBars(static_cast<size_t>(pixels));
  for (int p = 0; p < pixels; ++p) {
    const int i = std::min(static_cast<int>(p / v.ratio), n - 1);
    const float value = columns[static_cast<size_t>(i)];
    if (!std::isfinite(value)) continue;
    const double x = range.c0 + i;
    const double h = std::max(std::clamp((value + 60.0) / 60.0, 0.0, 1.0) * v.g.areaHeight(), 1.0);
    Bar& bar = columnBars[static_cast<size_t>(p)];
    bar.pixel = !keptRanges                                  ? neutralPixel
                : isKept((x + 0.5) / v.pps, *keptRanges) ? keptPixel
                                                           : removedPixel;
    const double height = std::min(h * v.ratio, static_cast<double>(rows));
    bar.whole = static_cast<int>(height);
    if (height > bar.whole) bar.top = scaled(bar.pixel, height - bar.whole);
  }
  // Row by row, from the bottom pixel row (k = 0) up.
  for (int k = 0; k < rows; ++k) {
    auto* line = reinterpret_cast<QRgb*>(bars.scanLine(rows - 1 - k));
    for (int p = 0; p < pixels; ++p) {
      const Bar& bar = columnBars[static_cast<size_t>(p)];
      line[p] = k < bar.whole ? bar.pixel : k == bar.whole ? bar.top : 0;
    }
  }
}

// The clip boundaries, over the bars and within the plot area: vertical lines 0.5 wide with butt ends,
// white at alpha 0.35. Composed into the bars' pixels (one over the other here is the same as one after
// the other on the view); antialiased thin shapes are slow to rasterize one by one.
void paintBoundaries(QImage& bars, const std::vector<double>& boundaries, const ColumnRange& range, const Shown& v) {
  const int rows = bars.height();
  const int pixels = bars.width();
  for (const double boundary : boundaries) {
    if (!(v.t0 < boundary && boundary < v.t1)) continue;
    const double from = (v.pps * boundary - 0.25 - range.c0) * v.ratio;
    const double to = (v.pps * boundary + 0.25 - range.c0) * v.ratio;
    for (int p = std::max(static_cast<int>(std::floor(from)), 0); p < pixels && p < to; ++p) {
      const double covered = std::min(to, p + 1.0) - std::max(from, static_cast<double>(p));
      const QRgb line = premultiplied(Qt::white, 0.35 * covered);
      const int keepAlpha = 255 - qAlpha(line);
      const auto over = [&](int s, int d) { return s + (d * keepAlpha + 127) / 255; };
      for (int r = 0; r < rows; ++r) {
        QRgb& pixel = reinterpret_cast<QRgb*>(bars.scanLine(r))[p];
        pixel = qRgba(over(qRed(line), qRed(pixel)), over(qGreen(line), qGreen(pixel)),
                      over(qBlue(line), qBlue(pixel)), over(qAlpha(line), qAlpha(pixel)));
      }
    }
  }
}

void drawThreshold(QPainter& painter, const Shown& v, float threshold) {
  // Qt measures dashes in line widths: 5 points drawn, 4 left out at a width of 1.5.
  QPen dashed = linePen(thresholdColor(), 1.5);
  dashed.setDashPattern({5.0 / 1.5, 4.0 / 1.5});
  dashed.setDashOffset(0);
  const double y = v.g.flipY(v.g.y(threshold));
  painter.setPen(dashed);
  painter.drawLine(QPointF(v.vis.left(), y), QPointF(v.vis.right(), y));
}

void drawTimeLabels(QPainter& painter, const Shown& v) {
  const double step = WaveformPlot::timeLabelStep(v.pps, v.duration);
  const double k0 = std::ceil(v.t0 / step);
  for (int i = 0;; ++i) {
    const double t = step * (k0 + i);
    if (!(t <= v.t1)) break;
    const double x = std::min(v.pps * t + 3, v.g.width - 42);
    drawLabel(painter, waveformTime(t, step < 1), v.g.flip(QPointF(x, 6)), workspace_colors::secondaryLabel(), 9);
  }
}

}  // namespace

void WaveformPlot::drawContent(QPainter& painter, const QRectF& visible, bool withPlayhead) const {
  // The visible part, on the background.
  const PlotArea g{static_cast<double>(width()), static_cast<double>(height())};
  const QRectF vis = visible.intersected(QRectF(0, 0, width(), height()));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  for (double y = vis.top(); y < vis.bottom(); y += kBand)
    painter.fillRect(QRectF(vis.left(), y, vis.width(), std::min(kBand, vis.bottom() - y)), waveformBackground());

  const CutOutput* result = result_.get();
  // A duration that is not a finite positive number has no timeline to draw on.
  if (!result || !(result->sourceDuration > 0) || !std::isfinite(result->sourceDuration) ||
      g.width <= 0) {
    drawLabel(painter, L("emptyWave"), g.flip(QPointF(20, g.midY())), workspace_colors::secondaryLabel(), 12);
    painter.restore();
    return;
  }

  // The timeline on show.
  Shown v{g, vis, result->sourceDuration, g.width / result->sourceDuration, 0, 0, 1.0};
  v.t0 = std::max(vis.left() / v.pps, 0.0);
  v.t1 = std::min(vis.right() / v.pps, v.duration);
  v.ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;

  if (showDecisions_) drawDecisions(painter, v, result->keptRanges, areaLayer_, stripLayer_);
  drawGrid(painter, v);

  // One value per visible point column, the loudest window that reaches it; then its bar, with the
  // clip boundaries laid over the bars.
  const ColumnRange range{std::max(static_cast<int>(std::floor(vis.left())), 0),
                          std::min(static_cast<int>(std::ceil(vis.right())), static_cast<int>(std::ceil(g.width))),
                          v.pps, v.t0, v.t1};
  if (range.c1 - range.c0 >= 1) {
    waveform_detail::columnMaxima(result->levels, blocks_, range, columns_);
    QImage& bars = barImage(barLayer_, range, v);
    paintBars(bars, columns_, range, v, showDecisions_ ? &result->keptRanges : nullptr);
    paintBoundaries(bars, result->clipBoundaries, range, v);
    drawInBands(painter, QPointF(range.c0, g.flipY(g.minY()) - bars.height() / v.ratio), bars);
  }

  drawThreshold(painter, v, threshold_);
  if (withPlayhead) drawPlayhead(painter);
  drawTimeLabels(painter, v);
  painter.restore();
}

QImage WaveformPlot::render(const QRect& visible, qreal devicePixelRatio) const {
  if (visible.isEmpty()) return {};
  QImage image(visible.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.translate(-visible.topLeft());
  draw(painter, visible);
  return image;
}

QImage WaveformPlot::renderWithoutPlayhead(const QRect& visible, qreal devicePixelRatio) const {
  QImage image(visible.size() * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(devicePixelRatio);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.translate(-visible.topLeft());
  drawContent(painter, visible, false);
  return image;
}

void WaveformPlot::paintEvent(QPaintEvent* event) {
  QRect vis = visibleRegion().boundingRect().intersected(rect());
  // Rendering into a pixmap of a hidden view has no visible region; the requested part stands in.
  if (vis.isEmpty()) vis = event->rect().intersected(rect());
  if (vis.isEmpty()) return;
  const qreal ratio = devicePixelRatioF();
  if (cache_.generation != generation_ || cache_.visible != vis || cache_.size != size() ||
      cache_.ratio != ratio) {
    cache_.image = renderWithoutPlayhead(vis, ratio);
    cache_.visible = vis;
    cache_.size = size();
    cache_.ratio = ratio;
    cache_.generation = generation_;
    ++renderCount_;
  }
  QPainter painter(this);
  painter.drawImage(vis.topLeft(), cache_.image);
  // Nothing drawn after the playhead (the time labels) reaches up into the plot area, so laying it
  // over the rendering gives the same picture as drawing it in its place.
  drawPlayhead(painter);
}

double WaveformPlot::timeAt(double x) const {
  const double duration = result_ ? result_->sourceDuration : 0;
  return std::max(std::min(x / width() * duration, duration), 0.0);
}

std::optional<QString> WaveformPlot::hoverText(double x) const {
  if (!result_ || width() <= 0) return std::nullopt;
  const double t = timeAt(x);
  const auto& levels = result_->levels;
  const auto it = std::partition_point(levels.begin(), levels.end(),
                                       [t](const AudioLevel& level) { return !(level.end > t); });
  const QString level = it != levels.end() && !(it->start > t)
                            ? QString::asprintf("%.1f dBFS", static_cast<double>(it->db))
                            : L("noLevel");
  const QString decision =
      showDecisions_ ? (isKept(t, result_->keptRanges) ? L("keep") : L("cut")) : L("pending");
  const QString separator = QStringLiteral("  \uFF5C  ");
  return waveformTime(t, true) + separator + level + separator + decision;
}

void WaveformPlot::hover(double x) {
  const auto text = hoverText(x);
  if (text && onHover) onHover(*text);
}

void WaveformPlot::mouseMoveEvent(QMouseEvent* event) {
  // Dragging reports like moving; it does not seek.
  hover(event->position().x());
  event->accept();
}

void WaveformPlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  const double x = event->position().x();
  hover(x);
  if (result_ && showDecisions_ && width() > 0 && onSeek) onSeek(timeAt(x));
  event->accept();
}

void WaveformPlot::leaveEvent(QEvent* event) {
  if (onHover) onHover(L("clickHelp"));
  QWidget::leaveEvent(event);
}

}  // namespace morvex
