#include "interface/workspace_controls.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QTextLayout>
#include <QWheelEvent>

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

void DoubleSlider::setSteps(double arrow, double page) {
  setSingleStep(std::max(1, static_cast<int>(std::lround(arrow * kSteps))));
  setPageStep(std::max(1, static_cast<int>(std::lround(page * kSteps))));
}

void DoubleSlider::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
  if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
  if (!isEnabled()) {
    // The style fills the track in the accent colour whatever the state; a disabled slider is greyed
    // like the other disabled controls.
    option.palette.setColor(QPalette::Disabled, QPalette::Highlight,
                            option.palette.color(QPalette::Disabled, QPalette::WindowText));
    painter.setOpacity(0.5);
  }
  painter.drawComplexControl(QStyle::CC_Slider, option);
}

namespace {

class WheelToScrollView final : public QObject {
 public:
  explicit WheelToScrollView(QWidget* control) : QObject(control) {
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* control = static_cast<QWidget*>(watched);
    const auto& wheel = static_cast<const QWheelEvent&>(*event);
    for (QWidget* above = control->parentWidget(); above; above = above->parentWidget()) {
      auto* area = qobject_cast<QAbstractScrollArea*>(above);
      if (!area || !area->viewport()->isAncestorOf(control)) continue;
      QWidget* viewport = area->viewport();
      QWheelEvent passed(control->mapTo(viewport, wheel.position()), wheel.globalPosition(), wheel.pixelDelta(),
                         wheel.angleDelta(), wheel.buttons(), wheel.modifiers(), wheel.phase(), wheel.inverted(),
                         wheel.source(), wheel.pointingDevice());
      QCoreApplication::sendEvent(viewport, &passed);
      break;
    }
    // Taken either way: the control never sees it, and no view between it and the scroll view does.
    event->accept();
    return true;
  }
};

}  // namespace

void passWheelToScrollView(QWidget* control) {
  if (control) new WheelToScrollView(control);
}

PopUpButton::PopUpButton(QWidget* parent) : QComboBox(parent) { passWheelToScrollView(this); }

void PopUpButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      showPopup();
      event->accept();
      return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      event->accept();
      return;
    default:
      break;
  }
  // QComboBox picks the item whose title starts with a typed letter; Space still opens the list, and
  // Return, Escape and shortcuts with control characters go on to the base.
  const QString text = event->text();
  if (event->key() != Qt::Key_Space && !text.isEmpty() && text.front().isPrint()) {
    event->accept();
    return;
  }
  QComboBox::keyPressEvent(event);
}

void PopUpButton::inputMethodEvent(QInputMethodEvent* event) {
  // Text composed with an input method is a typed letter too.
  event->accept();
}

TextLabel::TextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

void TextLabel::setMaximumLines(int lines) {
  maximumLines_ = std::max(lines, 0);
  update();
}

void TextLabel::setTruncatesInMiddle(bool middle) {
  middle_ = middle;
  if (middle) {
    // The label takes what width it is given instead of asking for its whole text.
    QSizePolicy policy = sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    setSizePolicy(policy);
  }
  update();
}

QStringList TextLabel::visibleLines() const {
  QStringList lines;
  for (const Line& line : laidOutLines()) lines << line.text;
  return lines;
}

bool TextLabel::isCut() const {
  bool cut = false;
  laidOutLines(&cut);
  return cut;
}

std::vector<TextLabel::Line> TextLabel::laidOutLines(bool* cut) const {
  if (cut) *cut = false;
  const QFontMetricsF metrics(font());
  const double width = std::max(contentsRect().width(), 1);
  if (middle_ || !wordWrap()) {
    const QString line = text().section(QLatin1Char('\n'), 0, 0);
    const QString shown = metrics.elidedText(line, middle_ ? Qt::ElideMiddle : Qt::ElideRight, width);
    if (cut) *cut = shown != text();
    return {{shown, line.isRightToLeft()}};
  }
  std::vector<Line> lines;
  const QStringList paragraphs = text().split(QLatin1Char('\n'));
  for (int p = 0; p < paragraphs.size(); ++p) {
    const bool rightToLeft = paragraphs[p].isRightToLeft();
    QTextLayout layout(paragraphs[p], font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      if (maximumLines_ > 0 && static_cast<int>(lines.size()) == maximumLines_ - 1) {
        // The last line allowed takes the rest of the text, cut with an ellipsis.
        QString rest = paragraphs[p].mid(line.textStart());
        for (int q = p + 1; q < paragraphs.size(); ++q) rest += QLatin1Char(' ') + paragraphs[q];
        const QString shown = metrics.elidedText(rest, Qt::ElideRight, width);
        // Later paragraphs joined onto this line are not the text as written either.
        if (cut) *cut = shown != rest || p + 1 < paragraphs.size();
        lines.push_back({shown, rightToLeft});
        layout.endLayout();
        return lines;
      }
      lines.push_back({paragraphs[p].mid(line.textStart(), line.textLength()).trimmed(), rightToLeft});
    }
    layout.endLayout();
  }
  return lines;
}

void TextLabel::paintEvent(QPaintEvent* event) {
  const bool selectable = textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if ((maximumLines_ == 0 && !middle_) || (selectable && !isCut())) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const std::vector<Line> lines = laidOutLines();
  const QFontMetricsF metrics(font());
  const QRectF area = contentsRect();
  const double height = metrics.lineSpacing() * static_cast<double>(lines.size());
  double y = area.top();
  if (alignment() & Qt::AlignVCenter) y = area.top() + (area.height() - height) / 2;
  if (alignment() & Qt::AlignBottom) y = area.bottom() - height;
  // Left and right are the widget's, whatever direction a line runs in.
  const Qt::Alignment horizontal =
      QStyle::visualAlignment(layoutDirection(), alignment()) & (Qt::AlignHorizontal_Mask | Qt::AlignAbsolute);
  for (const Line& line : lines) {
    const QRectF box(area.left(), y, area.width(), metrics.lineSpacing());
    // A line with CJK text is taller than the label font's line (the fallback font's ascent and descent
    // are larger); it is not clipped to its line box, which would cut the descenders of its Latin letters.
    const int flags = static_cast<int>(horizontal | Qt::AlignVCenter) | Qt::TextDontClip |
                      (line.rightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight);
    painter.drawText(box, flags, line.text);
    y += metrics.lineSpacing();
  }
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
