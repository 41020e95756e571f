// Renders the whole working view with an analysed project in every interface language and checks that
// no text is cut off. It measures with the fonts installed on this machine (the Noto families the
// setup script installs), so it skips where they are missing instead of judging other fonts.
// With MORVEX_RENDER_DIR set, the images are also written there to be looked at.
#include "controller_support.h"
#include "print_qt.h"

#include "engine/analysis_control.h"
#include "engine/refusals.h"
#include "interface/cut_presets.h"
#include "interface/waveform_panel.h"
#include "interface/workspace_controls.h"
#include "platform/core/error.h"
#include "tests/support/media_fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>

namespace morvex::test {
namespace {

// Room a button's title keeps from the inner edge of its bezel (what the style's own size hint gives it).
constexpr int kBezelGap = 3;
// Rounding slack of one pixel between the text's measured box and the area it is drawn in.
constexpr double kSlack = 1.0;

// The families the measurements were made for: Latin, Cyrillic, Greek, Vietnamese, Arabic, Persian,
// Thai, and the Han, kana and Hangul of ja, zh-Hans and ko.
QStringList missingFonts() {
  QStringList missing;
  const QStringList installed = QFontDatabase::families();
  for (const char* family : {"Noto Sans", "Noto Sans Arabic", "Noto Sans Thai", "Noto Sans CJK JP"}) {
    if (!installed.contains(QString::fromUtf8(family))) missing << QString::fromUtf8(family);
  }
  return missing;
}

// The part of a widget that reaches the screen: its rectangle cut by every ancestor's up to the root,
// in the widget's own coordinates.
QRect visibleArea(QWidget* widget, QWidget* root) {
  const QPoint origin = widget->mapTo(root, QPoint(0, 0));
  QRect area(origin, widget->size());
  for (QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
    area &= QRect(ancestor->mapTo(root, QPoint(0, 0)), ancestor->size());
    if (ancestor == root) break;
  }
  return area.translated(-origin);
}

// Lines of a text as a word-wrapping label breaks them at a width (words are never split).
QStringList wrapLines(const QString& text, const QFont& font, double width) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      lines << paragraph.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
  }
  return lines;
}

// Whether lines of text, placed in `area` by `alignment`, keep all their ink inside `clip`. Returns
// the reason when they do not.
QString misfit(const QStringList& lines, const QFont& font, const QRect& area, Qt::Alignment alignment,
               const QRect& clip) {
  const QFontMetricsF metrics(font);
  const double blockHeight = metrics.lineSpacing() * (lines.size() - 1) + metrics.height();
  double top = area.top();
  if (alignment & Qt::AlignVCenter) top = area.top() + (area.height() - blockHeight) / 2;
  if (alignment & Qt::AlignBottom) top = area.top() + area.height() - blockHeight;
  // Wrapped lines need their whole line boxes: two lines squeezed into a one-line row overlap its edges.
  if (lines.size() > 1 && metrics.lineSpacing() * lines.size() > clip.height() + kSlack) {
    return QStringLiteral("%1 lines do not fit %2 high").arg(lines.size()).arg(clip.height());
  }
  for (int index = 0; index < lines.size(); ++index) {
    const QString& line = lines[index];
    if (line.isEmpty()) continue;
    const double width = metrics.horizontalAdvance(line);
    double left = area.left();
    if (alignment & Qt::AlignRight) left = area.left() + area.width() - width;
    if (alignment & Qt::AlignHCenter) left = area.left() + (area.width() - width) / 2;
    const QRectF ink = metrics.tightBoundingRect(line);
    // A line that mixes in a fallback font (CJK) is taller than the font's own line and is centred on
    // its line box by its real ascent and descent.
    QTextLayout layout(line, font);
    layout.beginLayout();
    const QTextLine shaped = layout.createLine();
    layout.endLayout();
    const double baseline = top + index * metrics.lineSpacing() + (metrics.height() - shaped.height()) / 2 + shaped.ascent();
    if (left < clip.left() - kSlack || left + width > clip.left() + clip.width() + kSlack) {
      return QStringLiteral("line \"%1\" is %2 wide in %3").arg(line).arg(width, 0, 'f', 1).arg(clip.width());
    }
    if (baseline + ink.top() < clip.top() - kSlack || baseline + ink.bottom() > clip.top() + clip.height() + kSlack) {
      return QStringLiteral("%1 lines do not fit %2 high").arg(lines.size()).arg(clip.height());
    }
  }
  return {};
}

// Why a label's text is clipped, elided or wrapped beyond the room it is shown in; empty when it fits.
QString labelMisfit(QLabel* label, QWidget* root) {
  const QRect area = label->contentsRect();
  // A label draws its text into its contents rectangle and clips it there when the lines are taller.
  const QRect clip = visibleArea(label, root) & area;
  const Qt::Alignment alignment = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
  auto* limited = qobject_cast<TextLabel*>(label);
  if (limited && limited->truncatesInMiddle()) {
    // A long project name is cut in the middle on purpose; its one line must still fit in height.
    return misfit({limited->visibleLines().value(0)}, label->font(), area, alignment | Qt::AlignVCenter,
                  QRect(clip.left(), clip.top(), 1 << 20, clip.height()));
  }
  if (limited && limited->maximumLines() > 0) {
    const QStringList lines = limited->visibleLines();
    if (limited->isCut()) return QStringLiteral("elided after %1 lines").arg(lines.size());
    return misfit(lines, label->font(), area, alignment | Qt::AlignVCenter, clip);
  }
  const QStringList lines = label->wordWrap() ? wrapLines(label->text(), label->font(), area.width())
                                              : label->text().split(QLatin1Char('\n'));
  return misfit(lines, label->font(), area, alignment, clip);
}

// Every text of the view that is clipped, elided or wrapped beyond the room it is shown in.
QStringList clippedTexts(QWidget* root) {
  QStringList clipped;
  const auto report = [&clipped](const char* kind, const QString& text, const QString& reason) {
    if (!reason.isEmpty()) clipped << QStringLiteral("%1 \"%2\": %3").arg(QString::fromUtf8(kind), text, reason);
  };
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    report("label", label->text(), labelMisfit(label, root));
  }
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QRect contents = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QRect inner = contents.adjusted(kBezelGap, 0, -kBezelGap, 0) & visibleArea(button, root);
    report("button", button->text(), misfit({button->text()}, button->font(), contents, Qt::AlignCenter, inner));
  }
  for (QComboBox* box : root->findChildren<QComboBox*>()) {
    if (!box->isVisible() || box->currentText().isEmpty()) continue;
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.currentText = box->currentText();
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box).adjusted(1, 0, -1, 0);
    report("pop-up", box->currentText(),
           misfit({box->currentText()}, box->font(), field, Qt::AlignLeft | Qt::AlignVCenter, field & visibleArea(box, root)));
  }
  for (QLineEdit* field : root->findChildren<QLineEdit*>()) {
    if (!field->isVisible() || field->text().isEmpty() || field->window() != root->window()) continue;
    // A frame of two and the line edit's own margin of two on each side.
    const QRect text = field->rect().adjusted(4, 0, -4, 0);
    report("field", field->text(), misfit({field->text()}, field->font(), text, field->alignment() | Qt::AlignVCenter,
                                          text & visibleArea(field, root)));
  }
  return clipped;
}

using Controller = MorvexViewController;

// Renders in the interface language of the parameter, with the fonts the measurements were made for.
class RenderTest : public ControllerTest, public ::testing::WithParamInterface<QString> {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    if (const QStringList missing = missingFonts(); !missing.isEmpty()) {
      GTEST_SKIP() << "text is measured with the installed Noto fonts; missing here: "
                   << missing.join(QStringLiteral(", ")).toStdString();
    }
  }

  // The working view in the parameter's language, shown at its content size.
  Controller& shownInLanguage() {
    Localization::select(GetParam());
    Controller& c = makeWithView();
    c.view()->resize(1180, 720);
    c.view()->show();
    return c;
  }
};

class WorkspaceRender : public RenderTest {};

TEST_P(WorkspaceRender, AnalysedWindowShowsEveryTextWholeWithTheInstalledFonts) {
  const QString code = GetParam();
  Controller& c = shownInLanguage();
  QWidget* view = c.view();
  // A real analysis of speech-like media, so that the waveform shows what a user sees.
  const QString media = directory.filePath(QStringLiteral("talk.wav"));
  AudioContent content;
  content.channels = 1;
  content.frames = 48000 * 20;
  content.generator = speechLike(SpeechPattern{}, 48000);
  writeSoundFile(media, SoundContainer::Wav, SampleEncoding::Int16, content);
  QByteArray xml = projectXML(QStringLiteral("Interview with a rather long project name for the card"),
                              QUrl::fromLocalFile(media).toString(QUrl::FullyEncoded), QStringLiteral("20s"));
  c.accept(Project::fromData(xml, std::nullopt));
  QCoreApplication::processEvents();
  c.runAnalysis();
  ASSERT_TRUE(test::waitUntil([&] { return !c.busy; }));
  ASSERT_TRUE(c.output) << c.status->text().toStdString();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);

  const QPixmap image = view->grab();
  EXPECT_EQ(image.size(), QSize(1180, 720) * image.devicePixelRatio());
  if (const QByteArray folder = qgetenv("MORVEX_RENDER_DIR"); !folder.isEmpty()) {
    QDir().mkpath(QString::fromLocal8Bit(folder));
    image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/workspace-") + code + QStringLiteral(".png"));
  }
  EXPECT_EQ(clippedTexts(view).join(QStringLiteral("\n")).toStdString(), "") << code.toStdString();
}

std::vector<QString> languageCodes() {
  std::vector<QString> codes;
  for (const AppLanguage& language : Localization::languages()) codes.push_back(language.code);
  return codes;
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, WorkspaceRender, ::testing::ValuesIn(languageCodes()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           return QString(info.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

// The columns of a line of drawn text: where its ink starts and ends.
struct InkSpan {
  int left = -1;
  int right = -1;
  bool empty() const { return left < 0; }
};

QImage drawn(QWidget* label) { return label->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The colour most pixels have: what the text is drawn on.
QRgb background(const QImage& image) {
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  return std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

bool isInk(QRgb pixel, QRgb ground) {
  return std::abs(qGray(pixel) - qGray(ground)) > 40;
}

// The height of a line of text as it is drawn: the label font's line spacing, or more for a line with
// CJK or Thai characters, which takes the height of the fallback font they are drawn in.
double drawnHeight(const QString& line, const QFont& font) {
  QTextLayout layout(line, font);
  layout.beginLayout();
  const QTextLine shaped = layout.createLine();
  layout.endLayout();
  const double own = shaped.ascent() + shaped.descent() + std::max(shaped.leading(), 0.0);
  return std::max(QFontMetricsF(font).lineSpacing(), own);
}

// The first and the last pixel row that hold ink; {-1, -1} when none does.
std::pair<int, int> inkRows(const QImage& image) {
  const QRgb ground = background(image);
  std::pair<int, int> rows{-1, -1};
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!isInk(image.pixel(x, y), ground)) continue;
      if (rows.first < 0) rows.first = y;
      rows.second = y;
      break;
    }
  }
  return rows;
}

// Every text the status line shows, at the window's content size of 1180 x 720: the status row keeps
// its height, nothing else of the workspace moves, and no scroller appears. A text of the catalogue
// shows whole; an error that names a long clip or file may be cut, and its tooltip holds all of it.
class StatusRender : public RenderTest {};

TEST_P(StatusRender, NoStatusTextMovesTheWorkspaceOrShowsAScroller) {
  Controller& c = shownInLanguage();
  c.accept(makeProject());
  const auto settle = [] {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  };
  settle();
  auto* scroll = c.view()->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  QWidget* root = scroll->widget();
  QWidget* statusRow = c.status->parentWidget();
  QWidget* settingsCard = statusRow->parentWidget();
  QWidget* waveformCard = c.waveform->parentWidget();
  // The cards and what their columns hold; the spinner and the status line are inside the status row.
  const auto geometries = [&] {
    std::vector<QRect> all{settingsCard->geometry(), waveformCard->geometry()};
    for (QWidget* card : {settingsCard, waveformCard}) {
      for (QWidget* element : card->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) all.push_back(element->geometry());
    }
    return all;
  };
  const std::vector<QRect> before = geometries();
  ASSERT_EQ(statusRow->height(), Controller::kStatusRowHeight);

  const QString longClip = QStringLiteral(
      "Interview take 12, second camera with the lavalier and the boom, the whole conversation before the break");
  const QString longFile = QStringLiteral(
      "A1_Interview_take_12_second_camera_lavalier_and_boom_whole_conversation_before_the_break_0042.wav");
  const QString longPath = QStringLiteral("/media/editor/Projects/Documentary 2026/Day 3/Sound/") + longFile;
  const auto shown = [&c](const Error& failure) { c.error(failure); };
  const auto progress = [this, &c](bool cancelling) {
    c.busy = true;
    c.analysisControl = std::make_shared<AnalysisControl>();
    if (cancelling) c.analysisControl->cancel();
    c.analysisStarted = clock - (99 * 60 + 59);
    c.analysisFraction = 0.99;
    c.updateButtons();  // the spinner turns and narrows the status line
    c.refreshAnalysisProgress();
  };
  struct Case {
    std::string name;
    std::function<void()> show;
    bool whole;  // a text of the catalogue, or a fixed sentence: never cut
  };
  std::vector<Case> cases;
  for (const char* key : {"initial", "loaded", "stale", "cancelled", "complete", "saved", "accessReady", "playbackError"}) {
    cases.push_back({key, [&c, key] { c.setStatus(QString::fromUtf8(key)); }, true});
  }
  cases.push_back({"analyzing 99% after 99:59", [&] { progress(false); }, true});
  cases.push_back({"cancelling 99% after 99:59", [&] { progress(true); }, true});
  for (const char* key : {"oneXML", "dragXML", "busy", "invalidTime"}) {
    cases.push_back({key, [&shown, key] { shown(CutError(L(QString::fromUtf8(key)))); }, true});
  }
  const std::pair<const char*, QString> sentences[] = {
      {"all silent", refusal::everythingSilent},
      {"one project", refusal::oneProjectOnly},
      {"invalid time value", refusal::timeUnreadable},
      {"discontinuous audio", refusal::timestampsDiscontinuous},
      {"invalid preset", refusal::invalidPreset},
  };
  for (const auto& [name, sentence] : sentences) {
    cases.push_back({name, [&shown, sentence] { shown(CutError(sentence)); }, true});
  }
  // The longest English detail: after a category of two lines its second line may be cut.
  cases.push_back({"unsupported structure", [&] { shown(CutError(refusal::unsupportedStructure)); }, false});
  cases.push_back({"refused compound clip with a long name",
                   [&] { shown(CutError(refusal::nameOpen + longClip + refusal::compoundUnsupported +
                                        QStringLiteral("別素材・エフェクト・複数音声") + refusal::compoundKept)); },
                   false});
  cases.push_back({"refused ref-clip with a long name",
                   [&] { shown(CutError(refusal::nameOpen + longClip + refusal::refClipUnsupported)); }, false});
  cases.push_back({"unreadable media with a long name",
                   [&] { shown(CutError(refusal::mediaUnreadablePrefix + longFile + refusal::mediaUnreadableAdvice)); },
                   false});
  cases.push_back({"media audio failure with a long name",
                   [&] {
                     shown(MediaAudioError(longPath, std::make_shared<CutError>(refusal::timestampsDiscontinuous)));
                   },
                   false});
  cases.push_back({"missing file with a long path", [&] { shown(PlatformError::fromErrno(ENOENT, longPath)); }, false});

  const double lineSpacing = QFontMetricsF(c.status->font()).lineSpacing();
  int tallest = 0;
  QStringList tallestNames;
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    item.show();
    settle();
    const QString text = c.status->text();
    SCOPED_TRACE(text.toStdString());
    c.status->grab();
    // Which way the label draws is decided by its own measure of the whole text, which must be QLabel's.
    EXPECT_EQ(c.status->wholeTextHeight(c.status->width()), c.status->heightForWidth(c.status->width()));

    EXPECT_EQ(root->size(), QSize(1180, 720));
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
    EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(statusRow->height(), Controller::kStatusRowHeight);
    EXPECT_EQ(c.status->height(), Controller::kStatusRowHeight);
    EXPECT_TRUE(geometries() == before) << "an element of the workspace moved";

    const QStringList lines = c.status->visibleLines();
    EXPECT_LE(lines.size(), Controller::kStatusMaximumLines);
    EXPECT_LE(lines.size() * lineSpacing, Controller::kStatusRowHeight);
    const QRect area = c.status->contentsRect();
    const QRect clip = visibleArea(c.status, root) & area;
    const Qt::Alignment alignment = QStyle::visualAlignment(c.status->layoutDirection(), c.status->alignment());
    EXPECT_EQ(misfit(lines, c.status->font(), area, alignment | Qt::AlignVCenter, clip).toStdString(), "");
    // Stacked each by its own height in the fonts it is drawn in, the lines lie whole inside the row.
    double drawnLines = 0;
    for (const QString& line : lines) drawnLines += drawnHeight(line, c.status->font());
    EXPECT_LE(drawnLines, area.height())
        << "a line passes the row's bottom: " << lines.join(QLatin1Char('|')).toStdString();
    const QImage image = drawn(c.status);
    EXPECT_GE(inkRows(image).first, 0) << "nothing is drawn";
    if (const QByteArray folder = qgetenv("MORVEX_RENDER_DIR"); !folder.isEmpty()) {
      QDir().mkpath(QString::fromLocal8Bit(folder));
      const QString name = QString::fromStdString(item.name)
                               .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
      image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/status-") + GetParam() + QLatin1Char('-') + name +
                 QStringLiteral(".png"));
    }
    if (item.whole) {
      EXPECT_EQ(labelMisfit(c.status, root).toStdString(), "");
      // Drawn by the label itself while it is not cut, so its own wrapping must fit too.
      EXPECT_EQ(misfit(wrapLines(text, c.status->font(), area.width()), c.status->font(), area,
                       alignment | Qt::AlignVCenter, clip)
                    .toStdString(),
                "");
      if (lines.size() > tallest) tallestNames.clear();
      if (lines.size() >= tallest) {
        tallest = static_cast<int>(lines.size());
        tallestNames << QString::fromStdString(item.name);
      }
    } else {
      EXPECT_EQ(c.status->toolTip(), text) << "a shortened error keeps its whole text in the tooltip";
      if (c.status->isCut()) {
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
      }
      // The catalogue's sentence before the detail line shows whole (in Japanese the engine's own
      // sentence is the whole text).
      if (Localization::code() != QLatin1String("ja")) {
        QString visible = lines.join(QString());
        QString first = text.section(QLatin1Char('\n'), 0, 0);
        visible.remove(QLatin1Char(' '));
        first.remove(QLatin1Char(' '));
        EXPECT_TRUE(visible.startsWith(first)) << lines.join(QLatin1Char('|')).toStdString();
      }
    }
    c.busy = false;
    c.analysisControl.reset();
    c.updateButtons();
  }
  std::cout << "[ status   ] " << GetParam().toStdString() << ": the texts never cut take at most " << tallest
            << " lines (" << tallestNames.join(QStringLiteral(", ")).toStdString() << ")\n";
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, StatusRender, ::testing::ValuesIn(languageCodes()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           return QString(info.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

// The height of a line box of a line-limited label: as high as the fonts its line is drawn in when the
// label fits its height, the font's line spacing otherwise.
double lineBoxHeight(TextLabel* label, const QString& line) {
  return label->fitsHeight() ? drawnHeight(line, label->font()) : QFontMetricsF(label->font()).lineSpacing();
}

// The rows of each line of a line-limited label: its line boxes stacked from the middle of the label.
std::pair<int, int> lineRows(TextLabel* label, int lines, int line) {
  const QStringList shown = label->visibleLines();
  std::vector<double> heights;
  for (int index = 0; index < lines; ++index) heights.push_back(lineBoxHeight(label, shown.value(index)));
  const QRect area = label->contentsRect();
  double top = area.top() + (area.height() - std::accumulate(heights.begin(), heights.end(), 0.0)) / 2;
  for (int index = 0; index < line; ++index) top += heights[static_cast<std::size_t>(index)];
  return {static_cast<int>(std::floor(top)), static_cast<int>(std::ceil(top + heights[static_cast<std::size_t>(line)]))};
}

// A column test over the rows of one line.
template <typename Test>
InkSpan columnsWhere(const QImage& image, std::pair<int, int> rows, Test test) {
  InkSpan span;
  for (int y = std::max(rows.first, 0); y < std::min(rows.second, image.height()); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (!test(x, y)) continue;
      if (span.empty() || x < span.left) span.left = x;
      span.right = std::max(span.right, x);
    }
  }
  return span;
}

InkSpan lineInk(const QImage& image, TextLabel* label, int lines, int line) {
  const QRgb ground = background(image);
  return columnsWhere(image, lineRows(label, lines, line), [&](int x, int y) { return isInk(image.pixel(x, y), ground); });
}

class LinePitchRender : public RenderTest {};

// A two-line label that does not fit its height spaces its lines by its font's line spacing, whatever
// fonts its characters are drawn in, so that a CJK or Thai pair of lines is no taller than a Latin one;
// one that fits its height gives each line the height of its fonts. The pitch is read from the ink: the
// same line drawn twice spans one pitch more than drawn once.
TEST_P(LinePitchRender, LinesAreSpacedByTheFontUnlessTheLabelFitsItsHeight) {
  Localization::select(GetParam());
  QFont font(QStringLiteral("Noto Sans"));
  // Large, so that a fallback font's taller line differs from the line spacing by whole pixels.
  font.setPixelSize(40);
  const QFontMetricsF metrics(font);
  constexpr int kWidth = 600;
  // A line of the language's own text that fits the width.
  QString line = metrics.elidedText(L("explanation"), Qt::ElideRight, kWidth - 40);
  if (line.endsWith(QChar(0x2026))) line.chop(1);
  line = line.trimmed();
  ASSERT_FALSE(line.isEmpty());
  SCOPED_TRACE(line.toStdString());
  struct Case {
    const char* name;
    bool fits;
    double pitch;
  };
  const Case cases[] = {
      {"spaced by the font", false, metrics.lineSpacing()},
      {"fitted to its height", true, drawnHeight(line, font)},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    TextLabel label;
    label.setFont(font);
    label.setWordWrap(true);
    label.setMaximumLines(2);
    label.setFitsHeight(item.fits);
    label.resize(kWidth, static_cast<int>(std::ceil(3 * drawnHeight(line, font))));
    label.setText(line);
    ASSERT_EQ(label.visibleLines(), QStringList{line});
    const std::pair<int, int> once = inkRows(drawn(&label));
    label.setText(line + QLatin1Char('\n') + line);
    ASSERT_EQ(label.visibleLines(), (QStringList{line, line}));
    ASSERT_FALSE(label.isCut());
    const QImage image = drawn(&label);
    if (const QByteArray folder = qgetenv("MORVEX_RENDER_DIR"); !folder.isEmpty()) {
      QDir().mkpath(QString::fromLocal8Bit(folder));
      image.save(QString::fromLocal8Bit(folder) + QStringLiteral("/pitch-") + GetParam() +
                 (item.fits ? QStringLiteral("-fitted") : QStringLiteral("-spaced")) + QStringLiteral(".png"));
    }
    const std::pair<int, int> twice = inkRows(image);
    ASSERT_GE(once.first, 0);
    const int pitch = (twice.second - twice.first) - (once.second - once.first);
    EXPECT_NEAR(pitch, item.pitch, 1.0);
  }
}

// A line taller than the row of a label that fits its height shows its top, as the same label with room
// for it drawn from its top does; a label with no horizontal alignment starts its lines at the left,
// whatever direction they run in.
TEST_P(LinePitchRender, ALineTallerThanAFittedRowShowsItsTop) {
  Localization::select(GetParam());
  QFont font(QStringLiteral("Noto Sans"));
  font.setPixelSize(40);
  constexpr int kWidth = 600;
  constexpr int kRow = 24;
  QString line = QFontMetricsF(font).elidedText(L("explanation"), Qt::ElideRight, kWidth - 40);
  if (line.endsWith(QChar(0x2026))) line.chop(1);
  line = line.trimmed();
  SCOPED_TRACE(line.toStdString());
  ASSERT_GT(drawnHeight(line, font), kRow);
  const auto labelOf = [&](int height, Qt::Alignment alignment) {
    auto label = std::make_unique<TextLabel>();
    label->setFont(font);
    label->setWordWrap(true);
    label->setMaximumLines(2);
    label->setFitsHeight(true);
    label->setAlignment(alignment);
    label->resize(kWidth, height);
    label->setText(line);
    return label;
  };
  struct Case {
    const char* name;
    Qt::Alignment alignment;
    Qt::Alignment roomy;
  };
  const Case cases[] = {
      {"centred", Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignLeft | Qt::AlignTop},
      {"at the bottom", Qt::AlignLeft | Qt::AlignBottom, Qt::AlignLeft | Qt::AlignTop},
      {"no horizontal alignment", Qt::AlignVCenter, Qt::AlignAbsolute | Qt::AlignLeft | Qt::AlignTop},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    const auto low = labelOf(kRow, item.alignment);
    ASSERT_EQ(low->visibleLines(), QStringList{line});
    const QImage image = drawn(low.get());
    const auto roomy = labelOf(static_cast<int>(std::ceil(2 * drawnHeight(line, font))), item.roomy);
    const QImage whole = drawn(roomy.get());
    ASSERT_GE(inkRows(image).first, 0);
    EXPECT_EQ(image, whole.copy(0, 0, image.width(), image.height()));
  }
}

INSTANTIATE_TEST_SUITE_P(AllLanguages, LinePitchRender, ::testing::ValuesIn(languageCodes()),
                         [](const ::testing::TestParamInfo<QString>& info) {
                           return QString(info.param).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

class RightToLeftRender : public RenderTest {};

// The sentences of the waveform card, the export line and the status line in Persian and Arabic: they read right to
// left, so the full stop closes the last line on its left and every line ends at the right edge.
TEST_P(RightToLeftRender, SentencesEndOnTheLeftAndLinesEndAtTheRightEdge) {
  Controller& c = shownInLanguage();
  QCoreApplication::processEvents();
  TextLabel* explanation = nullptr;
  for (TextLabel* label : c.view()->findChildren<TextLabel*>()) {
    if (label->text() == L("explanation")) explanation = label;
  }
  ASSERT_NE(explanation, nullptr);

  struct Case {
    const char* name;
    std::function<void()> state;
    TextLabel* label;
    bool sentence;  // ends with a full stop
  };
  const auto refresh = [&c] {
    c.refreshLanguage();
    c.updateButtons();
  };
  const Case cases[] = {
      {"summary without a project", [&] { refresh(); }, c.summary, true},
      {"explanation", [&] { refresh(); }, explanation, true},
      {"hover line", [&] { c.accept(makeProject()); }, c.hoverText, true},
      {"summary with a project", [&] { refresh(); }, c.summary, true},
      {"result line", [&] {
         c.output = makeOutput(20);
         refresh();
       },
       c.resultStats, false},
      {"stale hover line", [&] {
         c.output.reset();
         c.previewStale = true;
         refresh();
       },
       c.hoverText, true},
      {"stale result line", [&] { refresh(); }, c.resultStats, true},
      {"status line after a settings change", [&] { c.setStatus(QStringLiteral("stale")); }, c.status, true},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    item.state();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    TextLabel* label = item.label;
    const QString text = label->text();
    SCOPED_TRACE(text.toStdString());
    ASSERT_TRUE(text.isRightToLeft());
    EXPECT_EQ(label->alignment() & (Qt::AlignHorizontal_Mask | Qt::AlignAbsolute), Qt::AlignAbsolute | Qt::AlignRight);
    const QStringList lines = label->visibleLines();
    ASSERT_FALSE(lines.isEmpty());
    const QImage image = drawn(label);
    const int count = static_cast<int>(lines.size());
    const int rightEdge = label->contentsRect().right();
    for (int line = 0; line < count; ++line) {
      const InkSpan ink = lineInk(image, label, count, line);
      ASSERT_FALSE(ink.empty()) << "line " << line;
      EXPECT_GE(ink.right, rightEdge - 3) << "line " << line << " ends short of the right edge";
    }
    if (!item.sentence) continue;

    // Drawn again with a comma for its full stop (a mark of the same kind and about the same width, so
    // the lines break alike), the last line changes only at its leftmost ink.
    ASSERT_TRUE(lines.back().endsWith(QLatin1Char('.'))) << lines.back().toStdString();
    label->setText(text.chopped(1) + QLatin1Char(','));
    const QStringList other = label->visibleLines();
    const QImage withComma = drawn(label);
    label->setText(text);
    ASSERT_EQ(other.size(), lines.size());
    ASSERT_EQ(other.back(), lines.back().chopped(1) + QLatin1Char(','));
    const InkSpan last = lineInk(image, label, count, count - 1);
    const InkSpan changed = columnsWhere(image, lineRows(label, count, count - 1),
                                         [&](int x, int y) { return image.pixel(x, y) != withComma.pixel(x, y); });
    ASSERT_FALSE(changed.empty());
    const double stop = QFontMetricsF(label->font()).horizontalAdvance(QLatin1Char('.'));
    EXPECT_LE(changed.left, last.left + 1) << "the full stop is not the leftmost ink";
    EXPECT_LE(changed.right, last.left + 2 * stop + 2) << "the full stop is not the leftmost ink";
    EXPECT_EQ(lineInk(withComma, label, count, count - 1).right, last.right);
  }
}

// Where a full stop is drawn in a widget that shows `text`: the widget is drawn again with a comma in its
// place (about as wide, so the lines break alike) and the columns that change are the stop's. Also gives
// the leftmost ink of the stop's line.
struct StopPlace {
  InkSpan stop;
  int lineLeft = -1;
};

StopPlace placeOfStop(QWidget* widget, const std::function<void(const QString&)>& show, const QString& text,
                      qsizetype stopIndex) {
  const QImage image = drawn(widget);
  QString withComma = text;
  withComma[stopIndex] = QLatin1Char(',');
  show(withComma);
  const QImage other = drawn(widget);
  show(text);
  StopPlace place;
  int top = -1;
  for (int y = 0; y < std::min(image.height(), other.height()); ++y) {
    for (int x = 0; x < std::min(image.width(), other.width()); ++x) {
      if (image.pixel(x, y) == other.pixel(x, y)) continue;
      if (place.stop.empty() || x < place.stop.left) place.stop.left = x;
      place.stop.right = std::max(place.stop.right, x);
      if (top < 0) top = y;
    }
  }
  if (place.stop.empty()) return place;
  // The stop sits on the baseline: its line's letters rise from there to about the capital height.
  const int capital = static_cast<int>(std::ceil(QFontMetricsF(widget->font()).capHeight()));
  const QRgb ground = background(image);
  place.lineLeft = columnsWhere(image, {top - capital, top + 1}, [&](int x, int y) {
                     return isInk(image.pixel(x, y), ground);
                   }).left;
  return place;
}

// The marks that isolate a run of text in its own direction; they are not drawn.
bool isIsolate(QChar c) { return c.unicode() >= 0x2066 && c.unicode() <= 0x2069; }

QString withoutIsolates(QString text) {
  text.removeIf(isIsolate);
  return text;
}

// An English detail in a Persian or Arabic error reads left to right as a run of its own: every full
// stop of it follows its words, on the status line and in its tooltip.
TEST_P(RightToLeftRender, AnEnglishDetailKeepsItsFullStopsAfterItsWords) {
  Controller& c = shownInLanguage();
  c.accept(makeProject());
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const QFontMetricsF metrics(c.status->font());
  struct Case {
    const char* name;
    QString sentence;
  };
  // A detail that fits beside its label, and one of two sentences over several lines.
  const Case cases[] = {
      {"short detail", refusal::timeUnreadable},
      {"two sentences", refusal::unsupportedStructure},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    c.error(CutError(item.sentence));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QString text = c.status->text();
    SCOPED_TRACE(text.toStdString());
    EXPECT_EQ(c.status->toolTip(), text);
    const QString plain = withoutIsolates(text);
    // The detail is the last paragraph: the translated label, ": " and the English run.
    const qsizetype english = plain.indexOf(QStringLiteral(": "), plain.lastIndexOf(QLatin1Char('\n'))) + 2;
    ASSERT_GE(english, 2);

    // The status line: each full stop of the English run that shows, found by walking the lines through
    // the text.
    int checked = 0;
    qsizetype offset = 0;
    for (const QString& shown : c.status->visibleLines()) {
      QString line = withoutIsolates(shown);
      if (line.endsWith(QChar(0x2026))) line.chop(1);
      const qsizetype start = plain.indexOf(line, offset);
      ASSERT_GE(start, 0) << line.toStdString();
      offset = start + line.size();
      for (qsizetype stop = line.indexOf(QLatin1Char('.')); stop >= 0; stop = line.indexOf(QLatin1Char('.'), stop + 1)) {
        if (start + stop < english) continue;
        const qsizetype from = std::max<qsizetype>(english - start, 0);
        const QString words = line.mid(from, stop - from);
        SCOPED_TRACE(words.toStdString());
        // The same stop in the text as the label holds it.
        qsizetype inText = -1;
        for (qsizetype index = 0, seen = 0; index < text.size(); ++index) {
          if (isIsolate(text[index])) continue;
          if (seen++ == start + stop) {
            inText = index;
            break;
          }
        }
        ASSERT_EQ(text.at(inText), QLatin1Char('.'));
        const StopPlace place = placeOfStop(
            c.status, [&c](const QString& changed) { c.status->setText(changed); }, text, inText);
        ASSERT_FALSE(place.stop.empty());
        EXPECT_GE(place.stop.left - place.lineLeft, metrics.horizontalAdvance(words) - 3)
            << "the full stop is not drawn after its words";
        ++checked;
      }
    }
    EXPECT_GE(checked, 1);

    // The tooltip shows the whole text: every full stop of the detail follows its words.
    QToolTip::showText(c.status->mapToGlobal(QPoint(4, 4)), text, c.status);
    QWidget* tip = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->objectName() == QLatin1String("qtooltip_label") && widget->isVisible()) tip = widget;
    }
    ASSERT_NE(tip, nullptr);
    auto* tipLabel = qobject_cast<QLabel*>(tip);
    ASSERT_NE(tipLabel, nullptr);
    ASSERT_EQ(tipLabel->text(), text);
    if (const QByteArray folder = qgetenv("MORVEX_RENDER_DIR"); !folder.isEmpty()) {
      QDir().mkpath(QString::fromLocal8Bit(folder));
      drawn(tip).save(QString::fromLocal8Bit(folder) + QStringLiteral("/tooltip-") + GetParam() + QLatin1Char('-') +
                      QString::fromUtf8(item.name).replace(QLatin1Char(' '), QLatin1Char('-')) + QStringLiteral(".png"));
    }
    const QString detail = text.section(QLatin1Char('\n'), -1);
    const qsizetype run = detail.indexOf(QStringLiteral(": ")) + 2;
    const QFontMetricsF tipMetrics(tip->font());
    int stops = 0;
    for (qsizetype stop = detail.indexOf(QLatin1Char('.'), run); stop >= 0; stop = detail.indexOf(QLatin1Char('.'), stop + 1)) {
      const QString words = withoutIsolates(detail.mid(run, stop - run));
      SCOPED_TRACE(words.toStdString());
      const StopPlace place = placeOfStop(
          tip, [tipLabel](const QString& shown) { tipLabel->setText(shown); }, text,
          text.size() - detail.size() + stop);
      ASSERT_FALSE(place.stop.empty());
      EXPECT_GE(place.stop.left - place.lineLeft, tipMetrics.horizontalAdvance(words) - 3)
          << "the full stop is not drawn after its words in the tooltip";
      ++stops;
    }
    EXPECT_GE(stops, 1);
    QToolTip::hideText();
  }
}

// A cut status whose last line starts in a left-to-right paragraph (a file name) and takes the later
// right-to-left paragraphs onto it: each of those reads right to left on that line, so the detail's label
// stands right of its colon and the English run after it left of both.
TEST_P(RightToLeftRender, AJoinedParagraphKeepsItsOwnDirection) {
  Controller& c = shownInLanguage();
  c.accept(makeProject());
  QCoreApplication::processEvents();
  // The file name grows letter by letter until the last line shown starts in it and holds the detail.
  const auto lastLineStartsInTheName = [&c] {
    const QString last = c.status->visibleLines().back();
    return !last.isRightToLeft() && last.contains(QStringLiteral("libsndfile (1)"));
  };
  for (int letters = 0; letters < 80 && !lastLineStartsInTheName(); ++letters) {
    const QString file = QStringLiteral("/media/editor/Projects/Documentary 2026/Day 3/Sound/") +
                         QString(letters, QLatin1Char('A')) + QStringLiteral(" (camera B, boom).wav");
    c.error(MediaAudioError(file, std::make_shared<PlatformError>(QStringLiteral("libsndfile"), 1, QString())));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  }
  const QString text = c.status->text();
  SCOPED_TRACE(text.toStdString());
  const QStringList lines = c.status->visibleLines();
  SCOPED_TRACE(lines.join(QLatin1Char('|')).toStdString());
  ASSERT_TRUE(c.status->isCut());
  const QString last = lines.back();
  ASSERT_TRUE(lastLineStartsInTheName()) << "no name gives a last line that starts in it and holds the detail";
  const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
  const qsizetype digit = text.lastIndexOf(QLatin1Char('1'));
  ASSERT_GT(digit, colon);
  ASSERT_TRUE(last.contains(QStringLiteral("libsndfile (1)"))) << "the detail is not on the last line";
  // Where a character is drawn: the columns that change when it is replaced.
  const auto columnsOf = [&](qsizetype index, QChar replacement) {
    const QImage image = drawn(c.status);
    QString changed = text;
    changed[index] = replacement;
    c.status->setText(changed);
    const QImage other = drawn(c.status);
    c.status->setText(text);
    InkSpan span;
    for (int y = 0; y < std::min(image.height(), other.height()); ++y) {
      for (int x = 0; x < std::min(image.width(), other.width()); ++x) {
        if (image.pixel(x, y) == other.pixel(x, y)) continue;
        if (span.empty() || x < span.left) span.left = x;
        span.right = std::max(span.right, x);
      }
    }
    return span;
  };
  const InkSpan colonInk = columnsOf(colon, QLatin1Char(';'));
  const InkSpan digitInk = columnsOf(digit, QLatin1Char('2'));
  ASSERT_FALSE(colonInk.empty());
  ASSERT_FALSE(digitInk.empty());
  EXPECT_LT(digitInk.right, colonInk.left) << "the detail runs left to right";
}

INSTANTIATE_TEST_SUITE_P(PersianAndArabic, RightToLeftRender, ::testing::Values(QStringLiteral("fa"), QStringLiteral("ar")),
                         [](const ::testing::TestParamInfo<QString>& info) { return info.param.toStdString(); });

}  // namespace
}  // namespace morvex::test
