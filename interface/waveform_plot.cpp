#include "interface/waveform_plot.h"

#include "engine/types.h"

#include "interface/localization.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>

namespace morvex {

using waveform_detail::PlotArea;
using waveform_detail::drawLabel;
using waveform_detail::secondaryLabelColor;

QString waveformTime(double seconds, bool decimals) {
  double s = seconds >= 0 ? seconds : 0;  // NaN fails the comparison too
  s = std::min(s, 1e15);                  // keeps the conversion below defined
  const long long whole = static_cast<long long>(s);
  if (decimals) return QString::asprintf("%02lld:%05.2f", whole / 60, std::fmod(s, 60.0));
  return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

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

QColor secondaryLabelColor() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.55f); }

QFont labelFont(qreal size) {
  // Points are device-independent pixels here, so the size is a pixel size. The system fonts of this
  // platform (Noto, DejaVu) set their digits at one width already.
  static QHash<int, QFont> fonts;
  const int pixels = std::max(qRound(size), 1);
  auto it = fonts.find(pixels);
  if (it == fonts.end()) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    it = fonts.insert(pixels, font);
  }
  return *it;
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

double PlotArea::y(double db) const {
  double fraction = (db + 60.0) / 60.0;
  fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
  return minY() + fraction * areaHeight();
}

}  // namespace waveform_detail

namespace {

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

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

void WaveformPlot::drawContent(QPainter& painter, const QRectF& visible, bool withPlayhead) const {
  const PlotArea g{static_cast<double>(width()), static_cast<double>(height())};
  const QRectF vis = visible.intersected(QRectF(0, 0, width(), height()));

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.fillRect(vis, waveformBackground());

  const CutOutput* result = result_.get();
  // A duration that is not a finite positive number has no timeline to draw on.
  if (!result || !(result->sourceDuration > 0) || !std::isfinite(result->sourceDuration) ||
      g.width <= 0) {
    drawLabel(painter, L("emptyWave"), g.flip(QPointF(20, g.midY())), secondaryLabelColor(), 12);
    painter.restore();
    return;
  }

  const double duration = result->sourceDuration;
  const double pps = g.width / duration;
  const double t0 = std::max(vis.left() / pps, 0.0);
  const double t1 = std::min(vis.right() / pps, duration);

  if (showDecisions_) {
    const auto span = [&](double start, double end, const QColor& color) {
      if (!(t0 < end && start < t1)) return;
      const double x = pps * start;
      const double w = pps * (end - start);
      painter.fillRect(g.flip(QRectF(x, g.minY(), w, g.areaHeight())), withAlpha(color, 0.075));
      painter.fillRect(g.flip(QRectF(x, g.height - 12, w, 6)), withAlpha(color, 0.85));
    };
    double prev = 0;
    for (const Span& range : result->keptRanges) {
      if (prev < range.start) span(prev, range.start, cutColor());
      span(range.start, range.end, keepColor());
      prev = range.end;
    }
    if (prev < duration) span(prev, duration, cutColor());
  }

  QPainterPath grid;
  for (const double db : {0.0, -12.0, -24.0, -36.0, -48.0, -60.0}) {
    const double y = g.flipY(g.y(db));
    grid.moveTo(vis.left(), y);
    grid.lineTo(vis.right(), y);
  }
  painter.strokePath(grid, linePen(withAlpha(Qt::white, 0.1), 0.5));

  // One value per visible point column: the loudest window that reaches it.
  const int c0 = std::max(static_cast<int>(std::floor(vis.left())), 0);
  const int c1 = std::min(static_cast<int>(std::ceil(vis.right())), static_cast<int>(std::ceil(g.width)));
  const int n = c1 - c0;
  if (n >= 1) {
    constexpr float none = -std::numeric_limits<float>::infinity();
    columns_.assign(static_cast<size_t>(n), none);
    const auto& levels = result->levels;
    auto it = std::partition_point(levels.begin(), levels.end(),
                                   [t0](const AudioLevel& level) { return !(level.end > t0); });
    const double first = c0;
    const double last = c1 - 1;
    for (; it != levels.end() && it->start < t1; ++it) {
      const double a = std::max(std::floor(pps * it->start), first);
      const double b = std::min(std::floor(pps * it->end), last);
      if (!(a <= b)) continue;
      const float db = it->db;
      for (int c = static_cast<int>(a), e = static_cast<int>(b); c <= e; ++c) {
        float& value = columns_[static_cast<size_t>(c - c0)];
        if (db > value) value = db;
      }
    }

    QVector<QRectF> kept, removed, neutral;
    for (int i = 0; i < n; ++i) {
      const float value = columns_[static_cast<size_t>(i)];
      if (!std::isfinite(value)) continue;
      const double x = c0 + i;
      const double h = std::max(std::clamp((value + 60.0) / 60.0, 0.0, 1.0) * g.areaHeight(), 1.0);
      const QRectF bar = g.flip(QRectF(x, g.minY(), 1, h));
      if (!showDecisions_)
        neutral.append(bar);
      else if (isKept((x + 0.5) / pps, result->keptRanges))
        kept.append(bar);
      else
        removed.append(bar);
    }
    painter.setPen(Qt::NoPen);
    const auto fill = [&](const QVector<QRectF>& bars, const QColor& color) {
      if (bars.isEmpty()) return;
      painter.setBrush(withAlpha(color, 0.8));
      painter.drawRects(bars);
    };
    fill(kept, keepColor());
    fill(removed, cutColor());
    fill(neutral, secondaryLabelColor());
    painter.setBrush(Qt::NoBrush);
  }

  QPainterPath clips;
  for (const double boundary : result->clipBoundaries) {
    if (!(t0 < boundary && boundary < t1)) continue;
    const double x = pps * boundary;
    clips.moveTo(x, g.flipY(g.minY()));
    clips.lineTo(x, g.flipY(g.maxY()));
  }
  if (!clips.isEmpty()) painter.strokePath(clips, linePen(withAlpha(Qt::white, 0.35), 0.5));

  {
    // Qt measures dashes in line widths: 5 points drawn, 4 left out at a width of 1.5.
    QPen dashed = linePen(thresholdColor(), 1.5);
    dashed.setDashPattern({5.0 / 1.5, 4.0 / 1.5});
    dashed.setDashOffset(0);
    const double y = g.flipY(g.y(threshold_));
    painter.setPen(dashed);
    painter.drawLine(QPointF(vis.left(), y), QPointF(vis.right(), y));
  }

  if (withPlayhead) drawPlayhead(painter);

  const double step = timeLabelStep(pps, duration);
  const double k0 = std::ceil(t0 / step);
  for (int i = 0;; ++i) {
    const double t = step * (k0 + i);
    if (!(t <= t1)) break;
    const double x = std::min(pps * t + 3, g.width - 42);
    drawLabel(painter, waveformTime(t, step < 1), g.flip(QPointF(x, 6)), secondaryLabelColor(), 9);
  }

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
