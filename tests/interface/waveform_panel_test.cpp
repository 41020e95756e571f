/*
 * Tests how WaveformPanel lays out its decibel scale beside a horizontally scrolling plot and how
 * it zooms, scrolls and follows the playhead. Each fixture test uses a shown panel sized so that
 * the scroll view is 600 points wide. The tests drive the panel through display, changeZoom,
 * setPlayhead, markStale and clear, then read the scroll bar, the plot and the accessibility
 * texts. A separate test paints a DecibelScale into an image to check where its threshold badge
 * lands.
 */
#include "interface/waveform_panel.h"

#include "engine/types.h"
#include "interface/decibel_scale.h"
#include "interface/localization.h"
#include "interface/waveform_plot.h"

#include <QAccessible>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

namespace morvex {
namespace {

// One kept range of 70 s out of 100 s, so the accessibility value has distinct original, keep and
// cut times.
CutOutput hundredSeconds() {
  CutOutput out;
  out.sourceDuration = 100;
  out.duration = 70;
  out.removedSeconds = 30;
  out.keptRanges = {{0, 70}};
  out.levels = {{0, 0.01, -20}};
  return out;
}

// A panel whose scroll view is 600 points wide; shown, as in the window.
class WaveformPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 652-point width minus the 50-point scale and a 2-point gap leaves the 600-point scroll
    // view the tests assume.
    panel.resize(652, 200);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
  }

  int scrollX() const { return panel.scrollView()->horizontalScrollBar()->value(); }
  void scrollTo(int x) { panel.scrollView()->horizontalScrollBar()->setValue(x); }
  // Gives the view's centre as a fraction of the plot width, a measure that zooming should
  // preserve.
  double centreFraction() const {
    return panel.visibleDocumentRect().center().x() / panel.plot()->width();
  }

  WaveformPanel panel;
};

TEST_F(WaveformPanelTest, LayoutPutsTheScaleBesideAScrollViewOfClipWidthTimesZoom) {
  panel.resize(600, 200);
  EXPECT_EQ(panel.scrollView()->geometry(), QRect(52, 0, 548, 200));
  const int clipHeight = panel.scrollView()->viewport()->height();
  EXPECT_EQ(panel.scrollView()->viewport()->width(), 548);
  // The scale takes the viewport's height rather than the panel's, so it lines up with the plot
  // above the scroll bar.
  EXPECT_LT(clipHeight, 200) << "the horizontal scroller never hides";
  EXPECT_EQ(panel.decibelScale()->geometry(), QRect(0, 0, 50, clipHeight));
  EXPECT_EQ(panel.plot()->size(), QSize(548, clipHeight));

  panel.display(hundredSeconds(), -32);
  panel.changeZoom(2);
  EXPECT_EQ(panel.plot()->width(), 1096);
  EXPECT_EQ(panel.plot()->height(), clipHeight);

  panel.resize(40, 200);
  // The scroll view never shrinks below 1 point, even when the scale leaves no room.
  EXPECT_EQ(panel.scrollView()->width(), 1);
}

TEST_F(WaveformPanelTest, ZoomDoublesUpTo128AndFitReturnsToOne) {
  // With no result shown, zooming is ignored.
  panel.changeZoom(2);
  EXPECT_EQ(panel.zoom(), 1) << "no result, nothing changes";

  panel.display(hundredSeconds(), -32);
  for (const double expected : {2, 4, 8, 16, 32, 64, 128, 128}) {
    panel.changeZoom(2);
    EXPECT_EQ(panel.zoom(), expected);
  }
  EXPECT_EQ(panel.plot()->width(), 600 * 128);
  // A factor of 0 fits the plot back to zoom 1.
  panel.changeZoom(0);
  EXPECT_EQ(panel.zoom(), 1);
  panel.changeZoom(0.5);
  EXPECT_EQ(panel.zoom(), 1);
  panel.changeZoom(std::nan(""));
  EXPECT_EQ(panel.zoom(), 1);
}

TEST_F(WaveformPanelTest, ZoomKeepsTheCentreWithinTheScrollRange) {
  panel.display(hundredSeconds(), -32);
  panel.changeZoom(4);
  // At zoom 4 the plot is 2400 wide; the centre moves from 300 to 1200, so the view starts at 1200
  // - 300 = 900.
  EXPECT_EQ(scrollX(), 900) << "the middle of the view stays the middle";
  scrollTo(300);  // the centre at 25 % of the 2400-point plot
  ASSERT_DOUBLE_EQ(centreFraction(), 0.25);
  panel.changeZoom(2);
  // Zoom 8 makes the plot 4800 wide; the centre at 1200 becomes 2400, so the scroll value is 2400
  // - 300 = 900.
  EXPECT_EQ(scrollX(), 900);
  EXPECT_DOUBLE_EQ(centreFraction(), 0.25);

  scrollTo(4200);  // the end of the 4800-point plot
  ASSERT_EQ(scrollX(), 4200);
  panel.changeZoom(0.5);
  // The centre at 4500 of 4800 maps to 2250 of 2400, which would give 1950; the scroll range
  // clamps this to 2400 - 600.
  EXPECT_EQ(scrollX(), 1800) << "the last possible position of the 2400-point plot";
}

TEST_F(WaveformPanelTest, FollowingPlayheadJumpsToAFifthOfTheView) {
  panel.display(hundredSeconds(), -32);
  panel.changeZoom(4);  // 24 points per second, view 600 wide
  scrollTo(0);

  panel.setPlayhead(24.65, true);  // x = 591.6: not yet past 8 points before the right edge
  EXPECT_EQ(scrollX(), 0);
  EXPECT_EQ(panel.plot()->playhead(), 24.65);
  panel.setPlayhead(25, true);  // x = 600
  // Past the right edge, the view scrolls so the playhead sits a fifth of the way in: 600 - 120 =
  // 480.
  EXPECT_EQ(scrollX(), 480);
  panel.setPlayhead(10, true);  // x = 240, left of the view
  // Left of the view at 480, the same rule gives 240 - 120 = 120.
  EXPECT_EQ(scrollX(), 120);
  panel.setPlayhead(99.9, true);
  // 99.9 s is at 2397.6, so 2277.6 would be the target; it is clamped to 1800.
  EXPECT_EQ(scrollX(), 1800) << "within the scroll range";

  scrollTo(0);
  panel.setPlayhead(50, false);
  EXPECT_EQ(scrollX(), 0) << "not following";
  panel.setPlayhead(std::nullopt, true);
  EXPECT_EQ(scrollX(), 0);
  EXPECT_FALSE(panel.plot()->playhead());
}

TEST_F(WaveformPanelTest, DisplayStaleAndClearSetThePlotAndTheAccessibilityTexts) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&panel);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Graphic);
  EXPECT_EQ(accessible->text(QAccessible::Name), L("wave"));
  EXPECT_FALSE(panel.accessibilityValue());
  panel.refreshLanguage();
  EXPECT_FALSE(panel.accessibilityValue()) << "no result yet: unchanged";

  panel.display(hundredSeconds(), -40);
  EXPECT_TRUE(panel.plot()->result());
  EXPECT_TRUE(panel.plot()->showDecisions());
  EXPECT_EQ(panel.plot()->threshold(), -40);
  EXPECT_EQ(panel.decibelScale()->threshold(), -40);
  const QString three = L("original") + " 01:40.00; " + L("keep") + " 01:10.00; " + L("cut") + " 00:30.00";
  EXPECT_EQ(accessible->text(QAccessible::Value), three);

  panel.refreshLanguage();
  EXPECT_EQ(accessible->text(QAccessible::Value), L("original") + " 01:40.00; " + L("keep") + " 01:10.00");

  panel.changeZoom(4);
  scrollTo(500);
  // Marking stale keeps the levels, zoom and scroll position but hides the decisions until a new
  // result arrives.
  panel.markStale(-20);
  EXPECT_TRUE(panel.plot()->result()) << "the levels stay";
  EXPECT_FALSE(panel.plot()->showDecisions());
  EXPECT_EQ(panel.plot()->threshold(), -20);
  EXPECT_EQ(panel.decibelScale()->threshold(), -20);
  EXPECT_EQ(panel.zoom(), 4);
  EXPECT_EQ(scrollX(), 500);
  EXPECT_EQ(accessible->text(QAccessible::Value), L("changed"));

  panel.display(hundredSeconds(), -32);
  // A new result resets zoom and scroll.
  EXPECT_EQ(panel.zoom(), 1);
  EXPECT_EQ(scrollX(), 0);

  panel.changeZoom(2);
  panel.clear(-25);
  EXPECT_FALSE(panel.plot()->result());
  EXPECT_FALSE(panel.plot()->showDecisions());
  EXPECT_EQ(panel.zoom(), 1);
  EXPECT_EQ(panel.plot()->width(), 600);
  EXPECT_EQ(panel.decibelScale()->threshold(), -25);
  // After clear the value stays the stale text, even when the language is refreshed.
  EXPECT_EQ(accessible->text(QAccessible::Value), L("changed"));
  panel.refreshLanguage();
  EXPECT_EQ(accessible->text(QAccessible::Value), L("changed"));
}

TEST(DecibelScale, ThresholdBadgeSitsAtItsLevel) {
  DecibelScale scale;
  // The 148-point height puts the plot area on Qt rows 20..119, as in the plot tests.
  scale.resize(50, 148);  // plot area 100 high, its bottom 28 above the scale's bottom
  QImage image(scale.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    scale.draw(painter);
  }
  // -32 dBFS: 28/60 of the plot area above its bottom, y = 74.67 up, Qt row 73.33; 16 high.
  const QColor badge = image.pixelColor(45, 73);
  EXPECT_EQ(badge.alpha(), 255);
  EXPECT_NEAR(badge.red(), 33, 2);
  EXPECT_NEAR(badge.blue(), 33, 2);
  EXPECT_EQ(image.pixelColor(45, 67).alpha(), 255);
  EXPECT_EQ(image.pixelColor(45, 79).alpha(), 255);
  // Rows 63 and 83 lie just outside the 16-high badge centred near row 73.
  EXPECT_EQ(image.pixelColor(45, 63).alpha(), 0) << "draws no background of its own";
  EXPECT_EQ(image.pixelColor(45, 83).alpha(), 0);
  EXPECT_EQ(image.pixelColor(49, 73).alpha(), 0) << "2 points short of the right edge";

  // The reading is in the threshold colour inside the badge.
  int orange = 0;
  // The scan counts the reading's pixels that pass a rough colour test; antialiasing means only
  // some of them pass.
  for (int y = 66; y < 81; ++y)
    for (int x = 3; x < 40; ++x) {
      const QColor c = image.pixelColor(x, y);
      orange += c.red() > 180 && c.green() > 100 && c.blue() < 110;
    }
  EXPECT_GT(orange, 10);
}

}  // namespace
}  // namespace morvex
