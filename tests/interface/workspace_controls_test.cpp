#include "interface/workspace_controls.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace morvex {
namespace {

TEST(DoubleSlider, KeepsAValueSetInCodeExactlyAndPinsItToTheRange) {
  DoubleSlider slider(-32, -60, -10);
  EXPECT_EQ(slider.value(), -32);
  QSignalSpy moved(&slider, &DoubleSlider::moved);
  slider.setValue(-45.25);
  EXPECT_EQ(slider.value(), -45.25);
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
  slider.triggerAction(QAbstractSlider::SliderPageStepAdd);
  ASSERT_EQ(moved.count(), 1);
  EXPECT_GT(slider.value(), -32);
  EXPECT_LE(slider.value(), -10);
}

// A label laid out once shows, after any change that moves its lines, what a new label with the same
// settings shows.
TEST(TextLabel, ShowsTheLinesOfItsCurrentTextSizeAndFont) {
  struct Settings {
    QString text = QStringLiteral("one two three four five six seven eight nine ten eleven twelve");
    QSize size{120, 30};
    int pixels = 14;
    int lines = 2;
    bool fits = true;
  };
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
    ASSERT_NE(fresh.visibleLines(), before) << "the change does not move the lines";
    EXPECT_EQ(label.visibleLines(), fresh.visibleLines());
    EXPECT_EQ(label.isCut(), fresh.isCut());
  }
}

TEST(Spinner, IsShownOnlyWhileAnimating) {
  QWidget parent;
  auto* spinner = new Spinner(&parent);
  parent.show();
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
