#include "interface/waveform_panel.h"

#include "engine/types.h"

#include "interface/decibel_scale.h"
#include "interface/durations_text.h"
#include "interface/localization.h"
#include "interface/waveform_plot.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace morvex {

namespace {

// Reads the panel's name and value to assistive technology; the panel shows an image.
class WaveformPanelAccessible : public QAccessibleWidget {
 public:
  explicit WaveformPanelAccessible(WaveformPanel* panel) : QAccessibleWidget(panel, QAccessible::Graphic) {}

  QString text(QAccessible::Text type) const override {
    if (type == QAccessible::Value) {
      const auto* panel = static_cast<const WaveformPanel*>(widget());
      return panel->accessibilityValue().value_or(QString());
    }
    return QAccessibleWidget::text(type);
  }
};

QAccessibleInterface* accessibleFactory(const QString&, QObject* object) {
  if (auto* panel = qobject_cast<WaveformPanel*>(object)) return new WaveformPanelAccessible(panel);
  return nullptr;
}

QString durations(const CutOutput& output, bool withRemoved) {
  const DurationPiece keep{QStringLiteral("; "), QStringLiteral("keep"), output.duration};
  if (!withRemoved) return durationsText(output.sourceDuration, {keep});
  return durationsText(output.sourceDuration,
                       {keep, {QStringLiteral("; "), QStringLiteral("cut"), output.removedSeconds}});
}

}  // namespace

// The ring around the panel while the plot has the keyboard focus: the plot scrolls inside the panel,
// so the ring is drawn over the whole panel instead of by the plot.
class WaveformPanel::FocusRing final : public QWidget {
 public:
  FocusRing(QWidget* panel, QWidget* plot) : QWidget(panel) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    plot->installEventFilter(this);
    hide();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      setGeometry(parentWidget()->rect());
      raise();
      setVisible(event->type() == QEvent::FocusIn);
    }
    return false;
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
  }
};

WaveformPanel::WaveformPanel(QWidget* parent)
    : QWidget(parent), scale_(new DecibelScale(this)), scroll_(new QScrollArea(this)), plot_(new WaveformPlot) {
  static const bool factoryInstalled = (QAccessible::installFactory(accessibleFactory), true);
  (void)factoryInstalled;

  // The timeline and the scroll direction do not follow a right-to-left interface language.
  setLayoutDirection(Qt::LeftToRight);

  scroll_->setFrameShape(QFrame::NoFrame);
  // The plot, not its scroll view, takes the focus (and shows it).
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(false);
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  scroll_->setWidget(plot_);  // takes ownership
  plot_->setAutoFillBackground(false);
  focusRing_ = new FocusRing(this, plot_);

  setAccessibleName(L("wave"));
}

WaveformPanel::~WaveformPanel() = default;

const QWidget* WaveformPanel::focusRing() const { return focusRing_; }

QSize WaveformPanel::clipSize() const {
  // With a horizontal scroller that never hides and no vertical one, the clip view is the largest
  // viewport; unlike the viewport's own size this holds before the panel is first shown.
  const QSize size = scroll_->maximumViewportSize();
  return {std::max(size.width(), 0), std::max(size.height(), 0)};
}

QRectF WaveformPanel::visibleDocumentRect() const {
  const QSize clip = clipSize();
  return {static_cast<double>(scroll_->horizontalScrollBar()->value()), 0.0, static_cast<double>(clip.width()),
          static_cast<double>(clip.height())};
}

void WaveformPanel::layoutPanel() {
  scroll_->setGeometry(52, 0, std::max(width() - 52, 1), height());
  const QSize clip = clipSize();
  const int plotWidth = std::max(static_cast<int>(std::lround(clip.width() * zoom_)), 1);
  plot_->resize(plotWidth, clip.height());
  // The scroll view updates its range itself once shown; until then it is set here.
  QScrollBar* bar = scroll_->horizontalScrollBar();
  bar->setPageStep(std::max(clip.width(), 1));
  bar->setRange(0, std::max(plotWidth - clip.width(), 0));
  scale_->setGeometry(0, scroll_->geometry().top() + scroll_->frameWidth(), 50, clip.height());
  focusRing_->setGeometry(rect());
  plot_->setNeedsDisplay();
  scale_->update();
}

void WaveformPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutPanel();
}

void WaveformPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing, true);
  QPainterPath box;
  box.addRoundedRect(QRectF(rect()), 10, 10);
  painter.fillPath(box, waveformBackground());
}

void WaveformPanel::scrollTo(double x) {
  // The scroll view follows its scroller, so moving the scroller moves the clip view.
  scroll_->horizontalScrollBar()->setValue(static_cast<int>(std::lround(x)));
}

void WaveformPanel::setAccessibilityValue(const QString& value) {
  accessibilityValue_ = value;
  if (QAccessible::isActive()) {
    QAccessibleValueChangeEvent event(this, value);
    QAccessible::updateAccessibility(&event);
  }
}

void WaveformPanel::display(const CutOutput& output, float threshold) {
  display(std::make_shared<const CutOutput>(output), threshold);
}

void WaveformPanel::display(std::shared_ptr<const CutOutput> output, float threshold) {
  if (!output) {
    clear(threshold);
    return;
  }
  const CutOutput& shown = *output;
  plot_->setResult(std::move(output));
  plot_->setThreshold(threshold);
  plot_->setShowDecisions(true);
  scale_->setThreshold(threshold);
  scale_->update();
  zoom_ = 1;
  layoutPanel();
  scrollTo(0);
  setAccessibilityValue(durations(shown, true));
}

void WaveformPanel::markStale(float threshold) {
  plot_->setThreshold(threshold);
  scale_->setThreshold(threshold);
  scale_->update();
  plot_->setShowDecisions(false);
  plot_->setNeedsDisplay();
  setAccessibilityValue(L("changed"));
}

void WaveformPanel::clear(float threshold) {
  plot_->setResult(nullptr);
  zoom_ = 1;
  markStale(threshold);
  layoutPanel();
}

void WaveformPanel::refreshLanguage() {
  setAccessibleName(L("wave"));
  if (!plot_->showDecisions())
    setAccessibilityValue(L("changed"));
  else if (const CutOutput* result = plot_->result())
    setAccessibilityValue(durations(*result, false));
  plot_->setNeedsDisplay();
}

void WaveformPanel::setPlayhead(std::optional<double> time, bool follow) {
  plot_->setPlayhead(time);
  plot_->update();
  const CutOutput* result = plot_->result();
  if (!follow || !time || !result || !(result->sourceDuration > 0)) return;
  const double plotWidth = plot_->width();
  const double x = *time / result->sourceDuration * plotWidth;
  const QRectF vis = visibleDocumentRect();
  if (x < vis.left() || x > vis.right() - 8)
    scrollTo(std::max(std::min(x - 0.2 * vis.width(), plotWidth - vis.width()), 0.0));
}

void WaveformPanel::changeZoom(qreal factor) {
  if (!plot_->result()) return;
  const double centre = visibleDocumentRect().center().x();
  const double oldWidth = std::max(plot_->width(), 1);
  double zoom = factor == 0 ? 1.0 : std::min(zoom_ * factor, maximumZoom);
  if (!(zoom >= 1)) zoom = 1;  // also a factor that is not a number
  zoom_ = zoom;
  layoutPanel();
  const double plotWidth = plot_->width();
  const double clipWidth = clipSize().width();
  const double x = centre / oldWidth * plotWidth - 0.5 * clipWidth;
  scrollTo(std::max(std::min(x, plotWidth - clipWidth), 0.0));
}

}  // namespace morvex
