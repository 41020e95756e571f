// Renders the whole working view with an analysed project and checks that no text is cut off.
// With MORVEX_RENDER_DIR set, the images are also written there to be looked at.
#include "controller_support.h"

#include "interface/waveform_panel.h"
#include "interface/workspace_controls.h"
#include "tests/support/media_fixtures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>

namespace morvex::test {
namespace {

// Texts that do not fit their widget: a label whose lines are taller than it, a one-line label or
// button whose text is wider than it.
QStringList clippedTexts(QWidget* root) {
  QStringList clipped;
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty()) continue;
    const QRect area = label->contentsRect();
    const QFontMetrics metrics(label->font());
    if (auto* limited = qobject_cast<TextLabel*>(label); limited && (limited->maximumLines() > 0 || limited->truncatesInMiddle())) {
      // Lines beyond the limit are cut with an ellipsis by design; each shown line must fit in height.
      if (limited->truncatesInMiddle()) continue;
      const QStringList lines = limited->visibleLines();
      const int ink = (static_cast<int>(lines.size()) - 1) * metrics.lineSpacing() +
                      metrics.tightBoundingRect(lines.join(QString())).height();
      if (lines.join(QString()).endsWith(QChar(0x2026)) || ink > area.height() + 1) {
        clipped << label->text();
      }
      continue;
    }
    if (label->wordWrap()) {
      // The line box may be taller than the row as long as the letters themselves fit.
      const int lines = std::max(1, label->heightForWidth(area.width()) / std::max(metrics.lineSpacing(), 1));
      const int ink = (lines - 1) * metrics.lineSpacing() + metrics.tightBoundingRect(label->text()).height();
      if (ink > area.height() + 1) clipped << label->text();
    } else if (metrics.horizontalAdvance(label->text()) > area.width() + 1) {
      clipped << label->text();
    }
  }
  for (QComboBox* box : root->findChildren<QComboBox*>()) {
    if (!box->isVisible()) continue;
    const QFontMetrics metrics(box->font());
    if (metrics.horizontalAdvance(box->currentText()) + 30 > box->width()) clipped << box->currentText();
  }
  for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
    if (!button->isVisible() || button->text().isEmpty()) continue;
    const QFontMetrics metrics(button->font());
    if (metrics.horizontalAdvance(button->text()) + 8 > button->width()) clipped << button->text();
  }
  return clipped;
}

using Controller = MorvexViewController;

class WorkspaceRender : public ControllerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WorkspaceRender, AnalysedProjectReadsWithoutClippedTexts) {
  const QString code = QString::fromUtf8(GetParam());
  Localization::select(code);
  Controller& c = makeWithView();
  QWidget* view = c.view();
  view->resize(1180, 720);
  view->show();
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
  EXPECT_EQ(clippedTexts(view).join(QStringLiteral(" | ")).toStdString(), "") << code.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Languages, WorkspaceRender, ::testing::Values("en", "ja", "ar"));

}  // namespace
}  // namespace morvex::test
