#include "interface/workspace_controls.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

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

void TextLabel::setFitsHeight(bool fits) {
  fitsHeight_ = fits;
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
  for (const Line& line : laidOut().lines) {
    QString shown = line.text;
    shown.removeIf([](QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; });
    lines << shown;
  }
  return lines;
}

bool TextLabel::isCut() const { return laidOut().cut; }

namespace {

// Keeps `open` to the isolates opened and not yet closed by `c`: a line that starts inside one is laid
// out inside it too, so that an embedded run keeps its own direction on every line it spans.
void followIsolates(QString& open, QChar c) {
  const char16_t code = c.unicode();
  if (code == 0x2066 || code == 0x2067 || code == 0x2068) {
    open += c;
  } else if (code == 0x2069 && !open.isEmpty()) {
    open.chop(1);
  }
}

// One line of text laid out as it is drawn: in its paragraph's direction, never wrapped.
struct ShapedLine {
  explicit ShapedLine(const QString& text, const QFont& font, bool rightToLeft, Qt::Alignment alignment = {},
                      double width = 0)
      : layout(text, font) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    if (alignment) option.setAlignment(alignment);
    layout.setTextOption(option);
    layout.beginLayout();
    line = layout.createLine();
    if (line.isValid()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
  }
  // The height of the line in the fonts its characters are drawn in: a fallback font (CJK, Thai) may
  // be taller than the label's own.
  double height() const {
    return line.isValid() ? line.ascent() + line.descent() + std::max(line.leading(), 0.0) : 0.0;
  }

  QTextLayout layout;
  QTextLine line;
};

}  // namespace

const TextLabel::Layout& TextLabel::laidOut() const {
  LayoutKey key{text(), contentsRect().size(), font(), maximumLines_, fitsHeight_, middle_, wordWrap(),
                static_cast<int>(textInteractionFlags())};
  if (!laidOut_ || !(laidOut_->first == key)) laidOut_.emplace(std::move(key), layOut());
  return laidOut_->second;
}

int TextLabel::wholeTextHeight(int width) const {
  if (!wordWrap()) return -1;
  // The document as QLabel sets up its own: the plain text in the label's font, wrapped at words, no
  // frame margin; the width and the height less and plus the label's margins.
  QTextDocument document;
  document.setDefaultFont(font());
  document.setPlainText(text());
  QTextOption option = document.defaultTextOption();
  option.setAlignment(alignment());
  option.setWrapMode(QTextOption::WordWrap);
  document.setDefaultTextOption(option);
  QTextFrameFormat frame = document.rootFrame()->frameFormat();
  frame.setMargin(0);
  document.rootFrame()->setFrameFormat(frame);
  const QMargins margins = contentsMargins();
  const int extra = 2 * margin();
  document.setTextWidth(std::max(std::max(width, minimumWidth()) - extra - margins.left() - margins.right(), 0));
  const int height = static_cast<int>(std::ceil(document.size().height())) + extra + margins.top() + margins.bottom();
  return std::max(height, minimumHeight());
}

TextLabel::Layout TextLabel::layOut() const {
  Layout result = layOutLines();
  // The label's own layout of the whole text must fit its height too; it is not the one above. Only a
  // selectable label ever draws that way, so only its text is measured twice.
  result.drawnWholeByLabel =
      selectable() && !middle_ && !result.cut && (!fitsHeight_ || wholeTextHeight(width()) <= height());
  return result;
}

TextLabel::Layout TextLabel::layOutLines() const {
  Layout result;
  const QFontMetricsF metrics(font());
  const double width = std::max(contentsRect().width(), 1);
  const auto made = [&](const QString& text, bool rightToLeft) {
    const double shaped = ShapedLine(text, font(), rightToLeft).height();
    // A label that fits its height gives each line the height of the fonts it is drawn in; any other
    // spaces its lines by its font's line spacing, as a label does.
    return Line{text, rightToLeft, fitsHeight_ ? std::max(metrics.lineSpacing(), shaped) : metrics.lineSpacing(),
                shaped};
  };
  if (middle_ || !wordWrap()) {
    const QString line = text().section(QLatin1Char('\n'), 0, 0);
    const QString shown = metrics.elidedText(line, middle_ ? Qt::ElideMiddle : Qt::ElideRight, width);
    result.cut = shown != text();
    result.lines.push_back(made(shown, line.isRightToLeft()));
    return result;
  }
  // The lines the paragraphs wrap to, up to the limit: where each starts and the isolates open there.
  struct Wrapped {
    Line line;
    int paragraph;
    qsizetype start;
    QString open;
  };
  std::vector<Wrapped> wrapped;
  // Whether there are lines past the limit; only that they exist matters.
  bool more = false;
  const QStringList paragraphs = text().split(QLatin1Char('\n'));
  for (int p = 0; p < paragraphs.size() && !more; ++p) {
    const QString& paragraph = paragraphs[p];
    const bool rightToLeft = paragraph.isRightToLeft();
    QTextLayout layout(paragraph, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QString open;
    qsizetype followed = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      if (maximumLines_ > 0 && static_cast<int>(wrapped.size()) == maximumLines_) {
        more = true;
        break;
      }
      line.setLineWidth(width);
      for (; followed < line.textStart(); ++followed) followIsolates(open, paragraph[followed]);
      wrapped.push_back({made(open + paragraph.mid(line.textStart(), line.textLength()).trimmed(), rightToLeft), p,
                         line.textStart(), open});
    }
    layout.endLayout();
  }

  if (maximumLines_ == 0) {
    for (const Wrapped& item : wrapped) result.lines.push_back(item.line);
    return result;
  }
  // The lines that fit the limit, and the height when the label fits it, each by its own height; the
  // last one that fits takes the rest of the text, cut with an ellipsis.
  const double room = fitsHeight_ ? contentsRect().height() : std::numeric_limits<double>::infinity();
  const auto count = static_cast<int>(wrapped.size());
  // above[n]: the height of the first n lines.
  std::vector<double> above{0};
  for (const Wrapped& item : wrapped) above.push_back(above.back() + item.line.height);
  if (!more && above.back() <= room) {
    for (const Wrapped& item : wrapped) result.lines.push_back(item.line);
    return result;
  }
  for (int shown = count; shown >= 1; --shown) {
    const Wrapped& last = wrapped[static_cast<std::size_t>(shown - 1)];
    QString rest = last.open + paragraphs[last.paragraph].mid(last.start);
    // A paragraph joined onto the line keeps its own direction, isolated from the line's.
    for (int q = last.paragraph + 1; q < paragraphs.size(); ++q) {
      rest += QLatin1Char(' ') + QChar(paragraphs[q].isRightToLeft() ? 0x2067 : 0x2066) + paragraphs[q] +
              QChar(0x2069);
    }
    const Line ending = made(metrics.elidedText(rest, Qt::ElideRight, width), last.line.rightToLeft);
    if (above[static_cast<std::size_t>(shown - 1)] + ending.height > room && shown > 1) continue;
    for (int index = 0; index + 1 < shown; ++index) result.lines.push_back(wrapped[static_cast<std::size_t>(index)].line);
    result.lines.push_back(ending);
    // Later lines joined onto the last one are not the text as written either.
    result.cut = ending.text != rest || shown < count || more;
    break;
  }
  return result;
}

bool TextLabel::selectable() const {
  return textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

bool TextLabel::drawsOwnLines() const {
  if (maximumLines_ == 0 && !middle_) return false;
  return !laidOut().drawnWholeByLabel;
}

void TextLabel::selectWholeIfSelected() {
  // The lines drawn are not the label's own layout, so a part of a selection could not be shown where
  // it is drawn: a selection is all of the text.
  if (!selectable() || !drawsOwnLines() || !hasSelectedText()) return;
  const auto whole = static_cast<int>(text().size());
  if (selectedText().size() != whole) setSelection(0, whole);
}

void TextLabel::mousePressEvent(QMouseEvent* event) {
  QLabel::mousePressEvent(event);
  selectWholeIfSelected();
}

void TextLabel::mouseMoveEvent(QMouseEvent* event) {
  QLabel::mouseMoveEvent(event);
  selectWholeIfSelected();
}

void TextLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  selectWholeIfSelected();
}

void TextLabel::mouseDoubleClickEvent(QMouseEvent* event) {
  QLabel::mouseDoubleClickEvent(event);
  selectWholeIfSelected();
}

void TextLabel::paintEvent(QPaintEvent* event) {
  if (!drawsOwnLines()) {
    QLabel::paintEvent(event);
    return;
  }
  const Layout& layout = laidOut();
  // Selected, every line shows highlighted (see selectWholeIfSelected).
  const bool highlighted = selectable() && hasSelectedText();
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRectF area = contentsRect();
  double height = 0;
  for (const Line& line : layout.lines) height += line.height;
  double y = area.top();
  // A line taller than the room a fitted label has (the only one it then shows) starts at its top, so
  // that what is cut off is the bottom of its descenders.
  if (!fitsHeight_ || height <= area.height()) {
    if (alignment() & Qt::AlignVCenter) y = area.top() + (area.height() - height) / 2;
    if (alignment() & Qt::AlignBottom) y = area.bottom() - height;
  }
  // Left and right are the widget's, whatever direction a line runs in (with no horizontal alignment the
  // absolute flag alone lays a line out from the left).
  const Qt::Alignment horizontal =
      QStyle::visualAlignment(layoutDirection(), alignment()) & Qt::AlignHorizontal_Mask;
  for (const Line& line : layout.lines) {
    // A line lower than its box is centred in it.
    const ShapedLine shaped(line.text, font(), line.rightToLeft, horizontal | Qt::AlignAbsolute, area.width());
    QList<QTextLayout::FormatRange> selections;
    if (highlighted) {
      QTextLayout::FormatRange all;
      all.start = 0;
      all.length = static_cast<int>(line.text.size());
      all.format.setBackground(palette().brush(QPalette::Active, QPalette::Highlight));
      all.format.setForeground(palette().brush(QPalette::Active, QPalette::HighlightedText));
      selections << all;
    }
    shaped.layout.draw(&painter, QPointF(area.left(), y + (line.height - line.shapedHeight) / 2), selections);
    y += line.height;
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
