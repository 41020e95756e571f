/*
 * Checks the controls of the working view, each test building its own widgets. DoubleSlider must
 * keep values set in code exactly, pin them to its range and signal moved only for user actions. A
 * TextLabel laid out again must show the same lines as a fresh one, and a cut selectable label
 * selects its whole text. Spinner is visible only while it animates.
 */
#include "interface/workspace_controls.h"

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace morvex {
namespace {

TEST(DoubleSlider, KeepsAValueSetInCodeExactlyAndPinsItToTheRange) {
  // The arguments act as value, minimum and maximum: -32 reads back, and values below -60 or above
  // -10 are pinned there.
  DoubleSlider slider(-32, -60, -10);
  EXPECT_EQ(slider.value(), -32);
  QSignalSpy moved(&slider, &DoubleSlider::moved);
  slider.setValue(-45.25);
  EXPECT_EQ(slider.value(), -45.25);
  // Three decimals read back unchanged, so a value set in code is not rounded to the slider's
  // steps.
  slider.setValue(-45.253);
  EXPECT_EQ(slider.value(), -45.253);
  slider.setValue(-75);
  EXPECT_EQ(slider.value(), -60);
  slider.setValue(0);
  EXPECT_EQ(slider.value(), -10);
  EXPECT_EQ(moved.count(), 0) << "values set in code are not the user's action";
}

TEST(DoubleSlider, UserMovesReportTheNewValue) {
  DoubleSlider slider(-32, -60, -10);
  QSignalSpy moved(&slider, &DoubleSlider::moved);
  // triggerAction takes the path a user action takes, so moved fires once; a page step raises the
  // value, and the maximum still caps it at -10.
  slider.triggerAction(QAbstractSlider::SliderPageStepAdd);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_GT(slider.value(), -32);
  EXPECT_LE(slider.value(), -10);
}

// A label laid out once shows, after any change that moves its lines, what a new label with the same
// settings shows.
TEST(TextLabel, ShowsTheLinesOfItsCurrentTextSizeAndFont) {
  // The base every case starts from; each case below changes one setting, and "more lines" changes
  // two.
  struct Settings {
    QString text = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    QSize size{120, 30};
    int pixels = 14;
    int lines = 2;
    bool fits = true;
  };
  // Every setter runs in the same order for the reused label and the fresh one, with the text set
  // last, so both reach the same state.
  const auto configured = [](TextLabel& label, const Settings& settings) {
    QFont font = label.font();
    font.setPixelSize(settings.pixels);
    label.setFont(font);
    label.setWordWrap(true);
    label.setMaximumLines(settings.lines);
    label.setFitsHeight(settings.fits);
    label.resize(settings.size);
    label.setText(settings.text);
  };
  struct Case {
    const char* name;
    void (*change)(Settings&);
  };
  const Case cases[] = {
      {"text", [](Settings& s) { s.text = QStringLiteral("short"); }},
      {"other words", [](Settings& s) { s.text.replace(QStringLiteral("two"), QStringLiteral("twenty")); }},
      {"narrower", [](Settings& s) { s.size.setWidth(60); }},
      {"wider", [](Settings& s) { s.size.setWidth(400); }},
      {"higher", [](Settings& s) { s.size.setHeight(60); }},
      {"larger font", [](Settings& s) { s.pixels = 24; }},
      {"more lines", [](Settings& s) {
         // The height grows with the limit so that the extra lines have room to show.
         s.lines = 4;
         s.size.setHeight(200);
       }},
      {"not fitted", [](Settings& s) { s.fits = false; }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    Settings settings;
    TextLabel label;
    configured(label, settings);
    const QStringList before = label.visibleLines();
    ASSERT_FALSE(before.isEmpty());
    item.change(settings);
    configured(label, settings);
    TextLabel fresh;
    configured(fresh, settings);
    // Without this guard a change that leaves the lines as they were would let the next two checks
    // pass even if the label never laid itself out again.
    ASSERT_NE(fresh.visibleLines(), before) << "the change does not move the lines";
    EXPECT_EQ(label.visibleLines(), fresh.visibleLines());
    EXPECT_EQ(label.isCut(), fresh.isCut());
  }
}

// A selectable label that draws its own lines (its text is cut) selects all of it or nothing: a drag over
// any of its lines highlights every line it shows, copies the whole text with line feeds, and a click
// takes the selection away.
TEST(TextLabel, ACutSelectableLabelSelectsAndCopiesItsWholeText) {
  const QString text = QStringLiteral(
      "An error occurred while the project was read.\nDetails: Requires sequential primary-storyline asset clips, "
      "one after the other, with nothing connected above or below them.");
  struct Case {
    const char* name;
    int lines;
    QSize size;
    bool cut;
  };
  // At 220 by 40 with two lines the text must be cut; at 600 by 200 with eight it shows whole, as
  // the assertion after the window is shown checks.
  const Case cases[] = {
      {"cut", 2, {220, 40}, true},
      {"whole", 8, {600, 200}, false},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    QWidget window;
    auto* label = new TextLabel(text, &window);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMaximumLines(item.lines);
    label->setFitsHeight(true);
    label->setGeometry(QRect(QPoint(0, 0), item.size));
    window.resize(item.size);
    window.show();
    QApplication::setActiveWindow(&window);
    label->setFocus();
    ASSERT_EQ(label->isCut(), item.cut);
    // The unselected picture, against which the selection must differ and the click that clears it
    // must match again.
    const QImage plain = label->grab().toImage();
    // Over the last line of the cut label; over the middle of the whole text, which is centred.
    const int lastLine = item.cut ? label->height() - 8 : label->height() / 2;
    // The drag runs from right to left along a single line, so any highlight on the other lines
    // comes from selecting all.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(label->width() - 10, lastLine));
    QTest::mouseMove(label, QPoint(label->width() / 2, lastLine));
    QTest::mouseMove(label, QPoint(10, lastLine));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(10, lastLine));
    ASSERT_TRUE(label->hasSelectedText());
    const QImage selected = label->grab().toImage();
    EXPECT_NE(selected, plain) << "the selection is not shown";
    if (item.cut) {
      EXPECT_EQ(label->selectedText().size(), text.size()) << "a cut label selects its whole text";
      // Every line shown is highlighted: its rows hold the highlight colour.
      const QColor highlight = label->palette().color(QPalette::Active, QPalette::Highlight);
      const int count = static_cast<int>(label->visibleLines().size());
      for (int line = 0; line < count; ++line) {
        const int y = (line * 2 + 1) * label->height() / (count * 2);
        int found = 0;
        for (int x = 0; x < selected.width(); ++x) found += selected.pixelColor(x, y) == highlight;
        EXPECT_GT(found, 0) << "line " << line << " is not highlighted";
      }
      // Cleared first, so the check below cannot pass on text copied earlier.
      QGuiApplication::clipboard()->clear();
      QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
      EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    } else {
      // Drawn by QLabel itself, a part of the text is selected, as in any label.
      EXPECT_LT(label->selectedText().size(), text.size());
    }
    // A plain click near the top-left corner must drop the selection and restore the unselected
    // picture.
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(10, 8));
    EXPECT_FALSE(label->hasSelectedText());
    EXPECT_EQ(label->grab().toImage(), plain);
  }
}

TEST(Spinner, IsShownOnlyWhileAnimating) {
  QWidget parent;
  auto* spinner = new Spinner(&parent);
  parent.show();
  // Hidden even though its parent is already shown.
  EXPECT_FALSE(spinner->isVisible());
  spinner->startAnimation();
  EXPECT_TRUE(spinner->isAnimating());
  EXPECT_TRUE(spinner->isVisible());
  spinner->stopAnimation();
  EXPECT_FALSE(spinner->isAnimating());
  EXPECT_FALSE(spinner->isVisible());
}

}  // namespace
}  // namespace morvex
