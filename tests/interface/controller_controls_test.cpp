// The settings controls as a user handles them: the wheel over them scrolls the page, the threshold's
// keyboard steps, and how the analyze button and the slider look while disabled.
#include "controller_support.h"
#include "print_qt.h"

#include "interface/cut_presets.h"
#include "interface/workspace_controls.h"
#include "interface/workspace_views.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace morvex::test {
namespace {

using Controller = MorvexViewController;

class ControlsTest : public ControllerTest {
 protected:
  // Shown lower than the workspace, so that the page can scroll.
  Controller& shown(int height = 480) { return shownAt(1180, height); }

  static QScrollBar* pageScroller(Controller& c) {
    return static_cast<WorkspaceHost*>(c.view())->scroll()->verticalScrollBar();
  }

  // One notch of the wheel, down the page, over the middle of the control.
  static bool wheelDown(QWidget* control) {
    const QPointF centre = QRectF(control->rect()).center();
    QWheelEvent event(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &event);
    return event.isAccepted();
  }

  void savePresets(Controller& c) {
    c.presetStore->save(QStringLiteral("Loud room"), CutSettings(-20, 0.4, 0.1, 0.1));
    c.presetStore->save(QStringLiteral("Quiet room"), CutSettings(-50, 0.3, 0.2, 0.2));
    c.refreshSavedPresets();
  }
};

TEST_F(ControlsTest, TheWheelOverThePopUpsAndTheSliderScrollsThePageAndChangesNoSetting) {
  Controller& c = shown();
  savePresets(c);
  ASSERT_EQ(c.savedPresetPicker->count(), 3);
  QScrollBar* page = pageScroller(c);
  ASSERT_GT(page->maximum(), 0) << "the workspace must be taller than the window";
  const QString language = Localization::code();
  const QString statusText = c.status->text();

  struct Case {
    const char* name;
    QWidget* control;
  };
  for (const Case& control : {Case{"language", c.languagePicker}, Case{"saved presets", c.savedPresetPicker},
                              Case{"threshold", c.threshold}}) {
    SCOPED_TRACE(control.name);
    page->setValue(0);
    QWidget* focus = QApplication::focusWidget();
    const int languageIndex = c.languagePicker->currentIndex();
    wheelDown(control.control);
    wheelDown(control.control);
    EXPECT_GT(page->value(), 0) << "the page scrolls";
    EXPECT_EQ(c.languagePicker->currentIndex(), languageIndex);
    EXPECT_EQ(Localization::code(), language);
    EXPECT_EQ(c.savedPresetPicker->currentIndex(), 0);
    EXPECT_EQ(c.threshold->value(), -32);
    EXPECT_EQ(c.silence->text(), QStringLiteral("250"));
    EXPECT_FALSE(c.previewStale);
    EXPECT_EQ(c.status->text(), statusText);
    EXPECT_EQ(QApplication::focusWidget(), focus);
    EXPECT_NE(control.control->focusPolicy(), Qt::WheelFocus) << "the wheel gives it no focus either";
  }
}

TEST_F(ControlsTest, TheWheelGoesNowhereWithoutAScrollView) {
  // A pop-up outside any scroll view still ignores the wheel.
  QComboBox picker;
  picker.addItems({QStringLiteral("a"), QStringLiteral("b")});
  passWheelToScrollView(&picker);
  picker.show();
  wheelDown(&picker);
  EXPECT_EQ(picker.currentIndex(), 0);
}

TEST_F(ControlsTest, TheThresholdMovesHalfADecibelPerArrowAndFivePerPage) {
  Controller& c = shown();
  struct Case {
    Qt::Key key;
    int presses;
    const char* shown;
  };
  const Case cases[] = {
      {Qt::Key_Right, 1, "-31.5 dB"}, {Qt::Key_Up, 1, "-31.5 dB"},    {Qt::Key_Left, 1, "-32.5 dB"},
      {Qt::Key_Down, 1, "-32.5 dB"},  {Qt::Key_Right, 3, "-30.5 dB"}, {Qt::Key_PageUp, 1, "-27.0 dB"},
      {Qt::Key_PageDown, 1, "-37.0 dB"}, {Qt::Key_PageUp, 10, "-10.0 dB"}, {Qt::Key_PageDown, 10, "-60.0 dB"},
  };
  for (const Case& step : cases) {
    SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
    SCOPED_TRACE(step.presses);
    c.threshold->setValue(-32);
    c.threshold->setFocus();
    for (int press = 0; press < step.presses; ++press) QTest::keyClick(c.threshold, step.key);
    EXPECT_EQ(c.thresholdText->text(), QString::fromUtf8(step.shown));
    EXPECT_EQ(QString::asprintf("%.1f dB", c.threshold->value()), QString::fromUtf8(step.shown));
    EXPECT_TRUE(c.previewStale) << "a step is the user's change";
  }
}

// Pixels of about the given colour.
int pixelsNear(const QImage& image, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40 &&
          std::abs(pixel.blue() - colour.blue()) < 40)
        ++count;
    }
  }
  return count;
}

TEST_F(ControlsTest, ADisabledAnalyzeButtonLosesItsOrangeTitle) {
  Controller& c = shown(720);
  const QColor orange = workspace_colors::systemOrange();
  const auto title = [](QWidget* button, QPalette::ColorGroup group) {
    return button->palette().color(group, QPalette::ButtonText).name(QColor::HexArgb);
  };
  EXPECT_EQ(title(c.analyze, QPalette::Active), orange.name(QColor::HexArgb));
  EXPECT_EQ(title(c.analyze, QPalette::Inactive), orange.name(QColor::HexArgb));
  EXPECT_EQ(title(c.analyze, QPalette::Disabled), title(c.save, QPalette::Disabled))
      << "disabled like the other buttons";
  EXPECT_NE(title(c.analyze, QPalette::Disabled), orange.name(QColor::HexArgb));

  c.analyze->setEnabled(true);
  const QImage enabled = c.analyze->grab().toImage();
  c.analyze->setEnabled(false);
  const QImage disabled = c.analyze->grab().toImage();
  EXPECT_GT(pixelsNear(enabled, orange), 20);
  EXPECT_EQ(pixelsNear(disabled, orange), 0);
}

TEST_F(ControlsTest, ADisabledSliderIsDrawnGreyed) {
  Controller& c = shown(720);
  c.threshold->setEnabled(true);
  const QImage enabled = c.threshold->grab().toImage();
  c.threshold->setEnabled(false);
  const QImage disabled = c.threshold->grab().toImage();
  // The track's filled part is drawn in the accent colour only while the slider can be moved.
  const QColor accent = c.threshold->palette().color(QPalette::Active, QPalette::Highlight);
  EXPECT_GT(pixelsNear(enabled, accent), 50);
  EXPECT_EQ(pixelsNear(disabled, accent), 0);
}

}  // namespace
}  // namespace morvex::test
