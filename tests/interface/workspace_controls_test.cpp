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
