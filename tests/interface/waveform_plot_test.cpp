#include "interface/localization.h"
#include "interface/waveform_label.h"
#include "interface/waveform_plot.h"
#include "interface/waveform_time.h"

#include "engine/types.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Readable failures for texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace morvex {
namespace {

// A plot 1000 x 148 over 10 s: 100 points per second; the plot area spans Qt rows 20..119.
constexpr int kWidth = 1000;
constexpr int kHeight = 148;

QColor over(const QColor& below, const QColor& above, double alpha) {
  const auto mix = [alpha](double b, double a) { return static_cast<int>(std::lround(b * (1 - alpha) + a * alpha)); };
  return QColor(mix(below.red(), above.red()), mix(below.green(), above.green()), mix(below.blue(), above.blue()));
}

// Colour tolerances, in 8-bit steps of the largest channel difference:
// a colour composed of layers differs from the exact blend by each layer's rounding to 8 bits;
constexpr int kBlendRounding = 4;
// the same point drawn at two device pixels differs from it at one only by the rounding of its layers'
// coverage, which is finer there;
constexpr int kDensityRounding = 2;
// the middle row of a 1.5-point antialiased line is not wholly covered, so a little background shows.
constexpr int kThinLineCoverage = 6;

::testing::AssertionResult near(const QColor& actual, const QColor& expected, int tolerance = kBlendRounding) {
  const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                          std::abs(actual.blue() - expected.blue())});
  if (d <= tolerance) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << actual.name().toStdString() << " expected "
                                       << expected.name().toStdString();
}

std::shared_ptr<CutOutput> output(std::vector<AudioLevel> levels, std::vector<Span> kept, double duration = 10) {
  auto out = std::make_shared<CutOutput>();
  out->sourceDuration = duration;
  out->levels = std::move(levels);
  out->keptRanges = std::move(kept);
  return out;
}

QImage renderPlot(WaveformPlot& plot) { return plot.render(plot.rect()); }

// The composite of background and the plot-area tint of a span.
QColor areaColor(const QColor& span) { return over(waveformBackground(), span, 0.075); }

TEST(WaveformTime, FormatsMinutesAndSecondsWithoutCarryingIntoHours) {
  struct Case {
    double seconds;
    bool decimals;
    const char* text;
  };
  const Case cases[] = {
      {75.5, true, "01:15.50"},     {3725.25, true, "62:05.25"}, {75.9, false, "1:15"},
      {3725.25, false, "62:05"},    {-3, true, "00:00.00"},      {-3, false, "0:00"},
      {std::nan(""), true, "00:00.00"}, {0.1 * 13, true, "00:01.30"}, {0, false, "0:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(waveformTime(c.seconds, c.decimals).toStdString(), c.text) << c.seconds;
  EXPECT_EQ(waveformTime(75.9), QStringLiteral("1:15"));
}

TEST(IsKept, BinarySearchWithRangeEndsBelongingToWhatFollows) {
  const std::vector<Span> one{{0, 5}};
  const std::vector<Span> adjoining{{0, 5}, {5, 8}};
  const std::vector<Span> gap{{1, 2}, {4, 6}};
  EXPECT_FALSE(isKept(1, {}));
  EXPECT_TRUE(isKept(0, one));
  EXPECT_TRUE(isKept(4.999, one));
  EXPECT_FALSE(isKept(5, one));
  EXPECT_TRUE(isKept(5, adjoining));
  EXPECT_FALSE(isKept(8, adjoining));
  EXPECT_FALSE(isKept(0.5, gap));
  EXPECT_FALSE(isKept(3, gap));
  EXPECT_TRUE(isKept(4, gap));
  EXPECT_FALSE(isKept(7, gap));
}

TEST(TimeLabels, StepIsTheFirstSeventyPointsWide) {
  EXPECT_EQ(WaveformPlot::timeLabelStep(10, 600), 10);
  EXPECT_EQ(WaveformPlot::timeLabelStep(800, 10), 0.1);
  EXPECT_EQ(WaveformPlot::timeLabelStep(50, 2), 2);  // a 2-second project 100 points wide
  EXPECT_EQ(WaveformPlot::timeLabelStep(0.001, 100000), 20000);
  EXPECT_EQ(WaveformPlot::timeLabelStep(0.001, 2), 1);
}

constexpr float kNone = -std::numeric_limits<float>::infinity();

std::vector<float> maxima(const std::vector<AudioLevel>& levels, const waveform_detail::ColumnRange& range,
                          bool withBlocks = false) {
  std::vector<float> columns{1, 2, 3};  // whatever was there before is replaced
  waveform_detail::columnMaxima(levels, withBlocks ? waveform_detail::levelBlocks(levels) : waveform_detail::LevelBlocks{},
                                range, columns);
  return columns;
}

TEST(ColumnMaxima, EachColumnTakesTheLoudestLevelReachingIt) {
  // 10 points per second: column c shows c/10 to (c+1)/10 seconds.
  const std::vector<AudioLevel> levels{
      {0.00, 0.05, -30},                     // column 0
      {0.10, 0.15, -40}, {0.15, 0.19, -20},  // column 1: the louder one
      {0.30, 0.50, -50},                     // columns 3 to 5: its end lies on column 5's left edge
      {0.62, 0.68, std::nanf("")},           // column 6: never louder than nothing
      {0.81, 1.50, -10},                     // columns 8 onwards, up to the last one
  };
  struct Case {
    const char* name;
    waveform_detail::ColumnRange range;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"every column", {0, 10, 10, 0, 1}, {-30, -20, kNone, -50, -50, -50, kNone, kNone, -10, -10}},
      {"a visible part", {3, 6, 10, 0.3, 0.6}, {-50, -50, -50}},
      {"levels ending by t0 are not read", {0, 10, 10, 0.2, 1}, {kNone, kNone, kNone, -50, -50, -50, kNone, kNone, -10, -10}},
      {"levels starting at t1 or later are not read", {0, 10, 10, 0, 0.3}, {-30, -20, kNone, kNone, kNone, kNone, kNone, kNone, kNone, kNone}},
      {"no columns", {5, 5, 10, 0.5, 0.5}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maxima(levels, c.range), c.expected);
    EXPECT_EQ(maxima(levels, c.range, true), c.expected);
  }
  EXPECT_EQ(maxima({}, {0, 3, 10, 0, 0.3}), (std::vector<float>{kNone, kNone, kNone}));
}

TEST(ColumnMaxima, WholeBlocksInOneColumnGiveTheSameValuesAsEveryLevel) {
  // 1,000 windows of 10 ms; at 1 point per second a column holds 100 of them, so most blocks of
  // kLevelBlock fall into one column and some straddle two.
  std::vector<AudioLevel> levels;
  for (int i = 0; i < 1000; ++i) levels.push_back({i * 0.01, (i + 1) * 0.01, -55.0f + float(i % 7)});
  levels[37].db = -3;    // inside a block in column 0
  levels[99].db = -4;    // the last window of column 0, in a block that reaches column 1
  levels[640].db = std::nanf("");
  std::swap(levels[700], levels[701]);  // a block out of time order is read level by level
  levels[700].db = -2;
  std::vector<float> expected(10, kNone);
  for (const AudioLevel& l : levels)  // every level into the columns it reaches, one by one
    for (int c = std::max(int(std::floor(l.start)), 0); c <= std::min(int(std::floor(l.end)), 9); ++c)
      if (l.db > expected[size_t(c)]) expected[size_t(c)] = l.db;
  const waveform_detail::ColumnRange all{0, 10, 1, 0, 10};
  EXPECT_EQ(maxima(levels, all, true), expected);
  EXPECT_EQ(maxima(levels, all, false), expected);
  EXPECT_EQ(expected[0], -3);
  EXPECT_EQ(expected[1], -4);
  EXPECT_EQ(expected[7], -2);
}

TEST(WaveformPlotDrawing, BarsTakeTheLoudestWindowOfTheirColumnAndItsDecisionColour) {
  WaveformPlot plot;
  plot.resize(kWidth, kHeight);
  plot.setThreshold(-50);  // the line lies on rows 102..104, clear of the rows checked below
  plot.setResult(output(
      {
          {1.0, 1.0099, -30},                          // column 100, 50 points high
          {2.0, 2.005, -40}, {2.005, 2.0099, -20},     // column 200: the louder window wins
          {3.0, 3.0099, -75},                          // column 300: still 1 point
          {4.0, 4.0099, 6},                            // column 400: stops at the top
          {7.0, 7.0099, -30},                          // column 700: removed
      },
      {{0, 5}}));
  const QImage image = renderPlot(plot);
  const QColor keepBar = over(areaColor(keepColor()), keepColor(), 0.8);
  const QColor keepArea = areaColor(keepColor());

  // -30 dBFS: 30/60 of the 100-point plot area, rows 70..119.
  EXPECT_TRUE(near(image.pixelColor(100, 110), keepBar));
  EXPECT_TRUE(near(image.pixelColor(100, 70), keepBar));
  EXPECT_TRUE(near(image.pixelColor(100, 69), keepArea));
  EXPECT_TRUE(near(image.pixelColor(101, 110), keepArea)) << "one column per 10 ms window here";

  // -40 and -20 in one column show -20: 66.7 points high, top at row 53.3.
  EXPECT_TRUE(near(image.pixelColor(200, 55), keepBar));
  EXPECT_TRUE(near(image.pixelColor(200, 52), keepArea));

  // -75 dBFS: one point high, on the bottom row of the plot area.
  EXPECT_TRUE(near(image.pixelColor(300, 119), keepBar));
  EXPECT_TRUE(near(image.pixelColor(300, 118), keepArea));
  EXPECT_TRUE(near(image.pixelColor(300, 122), waveformBackground()));

  // Above 0 dBFS: the whole plot area and no further.
  EXPECT_TRUE(near(image.pixelColor(400, 22), keepBar));
  EXPECT_TRUE(near(image.pixelColor(400, 17), waveformBackground()));

  // A removed column.
  EXPECT_TRUE(near(image.pixelColor(700, 110), over(areaColor(cutColor()), cutColor(), 0.8)));

  // The decision strip: 6 points high, 12 below the top edge (rows 6..11).
  EXPECT_TRUE(near(image.pixelColor(100, 8), over(waveformBackground(), keepColor(), 0.85)));
  EXPECT_TRUE(near(image.pixelColor(700, 8), over(waveformBackground(), cutColor(), 0.85)));
  EXPECT_TRUE(near(image.pixelColor(100, 4), waveformBackground()));
}

TEST(WaveformPlotDrawing, ManyWindowsPerColumnShowTheLoudestWhereverItLies) {
  // 0.1 points per second: each column holds 1000 windows of 10 ms.
  WaveformPlot plot;
  plot.resize(100, kHeight);
  plot.setThreshold(-50);
  plot.setShowDecisions(false);
  auto out = output({}, {}, 1000);
  for (int i = 0; i < 100000; ++i) out->levels.push_back({i * 0.01, (i + 1) * 0.01, -55});
  out->levels[517].db = -30;            // column 0: inside a run of windows
  out->levels[1000 + 999].db = -30;     // column 1: its last window
  out->levels[5000].db = std::nanf(""); // never louder than anything
  out->levels[7013].db = -20;           // column 7
  plot.setResult(out);
  const QImage image = renderPlot(plot);
  const QColor bar = over(waveformBackground(), Qt::white, 0.8);
  for (const int column : {0, 1}) {
    EXPECT_TRUE(near(image.pixelColor(column, 72), bar)) << column;  // -30: rows 70..119
    EXPECT_TRUE(near(image.pixelColor(column, 68), waveformBackground())) << column;
  }
  EXPECT_TRUE(near(image.pixelColor(5, 115), bar));  // -55: 8.3 points
  EXPECT_TRUE(near(image.pixelColor(5, 108), waveformBackground()));
  EXPECT_TRUE(near(image.pixelColor(7, 55), bar));  // -20: 66.7 points
}

TEST(WaveformPlotDrawing, AVisiblePartAndADoubleDensityDeviceDrawTheSamePicture) {
  WaveformPlot plot;
  plot.resize(kWidth, kHeight);
  plot.setThreshold(0);  // out of the rows compared
  auto out = output({}, {{0.5, 3.257}, {6.1, 8.0}});
  for (int i = 0; i < 1000; ++i) out->levels.push_back({i * 0.01, (i + 1) * 0.01, -60.0f + (i % 57)});
  out->clipBoundaries = {2.345, 7.5};
  plot.setResult(out);
  const QImage whole = renderPlot(plot);

  const QRect part(437, 0, 300, kHeight);
  const QImage scrolled = plot.render(part);
  int differing = 0;
  for (int y = 25; y < 118; ++y)
    for (int x = 0; x < part.width(); ++x) differing += scrolled.pixel(x, y) != whole.pixel(part.x() + x, y);
  EXPECT_EQ(differing, 0);

  // At two device pixels per point every point is a 2 x 2 block of the same colour (the edges of
  // spans and bars lie on whole points here, boundaries aside).
  const QImage dense = plot.render(plot.rect(), 2.0);
  ASSERT_EQ(dense.size(), QSize(2 * kWidth, 2 * kHeight));
  for (const QPoint p : {QPoint(100, 110), QPoint(300, 119), QPoint(700, 65), QPoint(620, 100), QPoint(5, 8)})
    for (const QPoint d : {QPoint(0, 0), QPoint(1, 0), QPoint(0, 1), QPoint(1, 1)})
      EXPECT_TRUE(near(dense.pixelColor(2 * p + d), whole.pixelColor(p), kDensityRounding)) << p.x() << "," << p.y();
}

TEST(WaveformPlotDrawing, HiddenDecisionsAndMissingRangesChangeTheColours) {
  WaveformPlot plot;
  plot.resize(kWidth, kHeight);
  plot.setThreshold(-50);
  plot.setResult(output({{1.0, 1.0099, -30}, {7.0, 7.0099, -30}}, {}));
  QImage image = renderPlot(plot);
  // No kept ranges: one removed span over the whole timeline, every bar removed.
  EXPECT_TRUE(near(image.pixelColor(100, 110), over(areaColor(cutColor()), cutColor(), 0.8)));
  EXPECT_TRUE(near(image.pixelColor(700, 110), over(areaColor(cutColor()), cutColor(), 0.8)));
  EXPECT_TRUE(near(image.pixelColor(500, 8), over(waveformBackground(), cutColor(), 0.85)));

  plot.setShowDecisions(false);
  image = renderPlot(plot);
  // The secondary label colour given alpha 0.8, as every bar is.
  const QColor neutral = over(waveformBackground(), Qt::white, 0.8);
  EXPECT_TRUE(near(image.pixelColor(100, 110), neutral));
  EXPECT_TRUE(near(image.pixelColor(700, 110), neutral));
  EXPECT_TRUE(near(image.pixelColor(500, 8), waveformBackground())) << "no spans while stale";
  EXPECT_TRUE(near(image.pixelColor(500, 110), waveformBackground()));
}

TEST(WaveformPlotDrawing, ThresholdIsABrokenLineAtItsLevel) {
  WaveformPlot plot;
  plot.resize(kWidth, kHeight);
  plot.setShowDecisions(false);
  plot.setThreshold(-32);  // 28/60 of the plot area: y = 74.67 up, Qt row 73.33 (1.5 wide)
  plot.setResult(output({}, {}));
  const QImage image = renderPlot(plot);
  EXPECT_TRUE(near(image.pixelColor(2, 73), thresholdColor(), kThinLineCoverage));
  EXPECT_TRUE(near(image.pixelColor(11, 73), thresholdColor(), kThinLineCoverage));
  EXPECT_TRUE(near(image.pixelColor(7, 73), waveformBackground())) << "the gap of 4 after 5 drawn";
  EXPECT_TRUE(near(image.pixelColor(2, 70), waveformBackground()));
  EXPECT_TRUE(near(image.pixelColor(2, 76), waveformBackground()));
}

TEST(WaveformPlotDrawing, PlayheadAndClipBoundaries) {
  WaveformPlot plot;
  plot.resize(kWidth, kHeight);
  plot.setShowDecisions(false);
  plot.setThreshold(-60);
  auto out = output({}, {});
  out->clipBoundaries = {6.0, 12.0};
  plot.setResult(out);
  plot.setPlayhead(8.0);
  const QImage image = renderPlot(plot);
  EXPECT_TRUE(near(image.pixelColor(799, 50), Qt::white));
  EXPECT_TRUE(near(image.pixelColor(800, 5), Qt::white)) << "up to 4 points below the top";
  EXPECT_TRUE(near(image.pixelColor(800, 2), waveformBackground()));
  EXPECT_TRUE(near(image.pixelColor(800, 122), waveformBackground())) << "from the plot area's bottom";
  EXPECT_GT(image.pixelColor(600, 50).red(), image.pixelColor(610, 50).red() + 5) << "clip boundary";

  // Painting goes through the cached rendering with the playhead laid over it: the same picture.
  const QImage painted = plot.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  EXPECT_EQ(painted.pixelColor(799, 50), image.pixelColor(799, 50));
  EXPECT_EQ(painted.pixelColor(600, 50), image.pixelColor(600, 50));
}

// Text pixels differ clearly from the background below the plot area.
bool isInk(const QColor& c) {
  const QColor bg = waveformBackground();
  return std::abs(c.red() - bg.red()) + std::abs(c.green() - bg.green()) + std::abs(c.blue() - bg.blue()) > 60;
}

TEST(WaveformPlotDrawing, ALabelNearTheRightEdgeMovesInsideAndSitsOnItsLineBox) {
  WaveformPlot plot;
  plot.resize(400, kHeight);  // 40 points per second: a label every 2 s
  plot.setShowDecisions(false);
  plot.setResult(output({}, {}));
  const QImage image = renderPlot(plot);
  const double lineHeight = QFontMetricsF(waveform_detail::labelFont(9)).height();
  int leftmost = image.width();
  int lowest = -1, highest = image.height();
  for (int y = 121; y < image.height(); ++y)
    for (int x = 350; x < image.width(); ++x)
      if (isInk(image.pixelColor(x, y))) {
        leftmost = std::min(leftmost, x);
        lowest = std::max(lowest, y);
        highest = std::min(highest, y);
      }
  // The label of 0:10 lies at 403 and is drawn at 400 - 42 = 358 instead; 0:08 ends before 350.
  EXPECT_GE(leftmost, 358);
  EXPECT_LE(leftmost, 361);
  // The bottom of its line box is 6 points above the bottom edge.
  EXPECT_LT(lowest, kHeight - 6);
  EXPECT_GE(highest, kHeight - 6 - std::ceil(lineHeight));
}

TEST(WaveformPlotDrawing, EmptyPlotShowsItsTextOnly) {
  WaveformPlot plot;
  plot.resize(400, kHeight);
  const QImage image = renderPlot(plot);
  int inkLeft = image.width(), inkRows = 0;
  for (int y = 0; y < image.height(); ++y) {
    bool row = false;
    for (int x = 0; x < image.width(); ++x)
      if (isInk(image.pixelColor(x, y))) {
        inkLeft = std::min(inkLeft, x);
        row = true;
        // The line box's bottom is at the middle of the plot area: Qt row 148 - 78 = 70.
        EXPECT_LT(y, 70);
      }
    inkRows += row;
  }
  EXPECT_GE(inkLeft, 20);
  EXPECT_LE(inkLeft, 23);
  EXPECT_GT(inkRows, 3);
}

class WaveformPlotPointer : public ::testing::Test {
 protected:
  void SetUp() override {
    plot.resize(kWidth, kHeight);
    plot.onHover = [this](const QString& text) { hovers.push_back(text); };
    plot.onSeek = [this](double time) { seeks.push_back(time); };
  }

  void send(QEvent::Type type, double x, Qt::MouseButton button = Qt::NoButton) {
    QMouseEvent event(type, QPointF(x, 50), plot.mapToGlobal(QPointF(x, 50)), button,
                      type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&plot, &event);
  }

  static QString line(const char* time, const QString& level, const QString& decision) {
    const QString separator = QStringLiteral("  \uFF5C  ");
    return QString::fromUtf8(time) + separator + level + separator + decision;
  }

  QWidget window;  // declared first: the plot leaves it before it goes
  WaveformPlot plot;
  std::vector<QString> hovers;
  std::vector<double> seeks;
};

TEST_F(WaveformPlotPointer, HoverTextNamesTimeLevelAndDecision) {
  plot.setResult(output({{1.0, 1.01, -30.04f}, {1.01, 1.02, -12.0f}}, {{0, 5}, {5, 8}}));
  struct Case {
    double x;
    const char* time;
    QString level;
    QString decision;
  };
  const Case cases[] = {
      {100, "00:01.00", QStringLiteral("-30.0 dBFS"), L("keep")},
      {101.5, nullptr, QStringLiteral("-12.0 dBFS"), L("keep")},
      {500, "00:05.00", L("noLevel"), L("keep")},  // the adjoining range starts where the first ends
      {850, "00:08.50", L("noLevel"), L("cut")},
      {5000, "00:10.00", L("noLevel"), L("cut")},  // beyond the right end: the duration
      {-20, "00:00.00", L("noLevel"), L("keep")},
  };
  for (const Case& c : cases) {
    const QByteArray time = c.time ? QByteArray(c.time) : waveformTime(c.x / kWidth * 10, true).toUtf8();
    EXPECT_EQ(plot.hoverText(c.x), line(time.constData(), c.level, c.decision)) << c.x;
  }

  plot.setShowDecisions(false);
  EXPECT_EQ(plot.hoverText(100), line("00:01.00", QStringLiteral("-30.0 dBFS"), L("pending")));
}

TEST_F(WaveformPlotPointer, MovesReportDragsDoNotSeekExitShowsHelp) {
  send(QEvent::MouseMove, 100);
  EXPECT_TRUE(hovers.empty()) << "no result, nothing to report";

  plot.setResult(output({}, {{0, 5}}));
  send(QEvent::MouseMove, 100);
  send(QEvent::MouseMove, 700, Qt::LeftButton);  // a drag
  ASSERT_EQ(hovers.size(), 2u);
  EXPECT_EQ(hovers[0], line("00:01.00", L("noLevel"), L("keep")));
  EXPECT_EQ(hovers[1], line("00:07.00", L("noLevel"), L("cut")));
  EXPECT_TRUE(seeks.empty());

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&plot, &leave);
  EXPECT_EQ(hovers.back(), L("clickHelp"));
}

TEST_F(WaveformPlotPointer, ClickFocusesAndSeeksOnlyWhileDecisionsShow) {
  plot.setParent(&window);
  window.show();
  plot.setResult(output({}, {{0, 5}}));

  send(QEvent::MouseButtonPress, 250, Qt::LeftButton);
  EXPECT_EQ(window.focusWidget(), &plot);
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_DOUBLE_EQ(seeks[0], 2.5);
  ASSERT_EQ(hovers.size(), 1u);

  send(QEvent::MouseButtonPress, 5000, Qt::LeftButton);
  ASSERT_EQ(seeks.size(), 2u);
  EXPECT_DOUBLE_EQ(seeks[1], 10.0);

  plot.setShowDecisions(false);
  send(QEvent::MouseButtonPress, 250, Qt::LeftButton);
  EXPECT_EQ(seeks.size(), 2u) << "a stale result does not seek";
  EXPECT_EQ(hovers.back(), line("00:02.50", L("noLevel"), L("pending")));
}

TEST_F(WaveformPlotPointer, HoveringNeverRendersThePlotAgain) {
  window.resize(kWidth, kHeight);
  plot.setParent(&window);
  plot.setResult(output({{1.0, 1.01, -30}}, {{0, 5}}));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  plot.repaint();
  const int rendered = plot.renderCount();
  ASSERT_GE(rendered, 1);

  for (int x = 0; x < kWidth; x += 10) send(QEvent::MouseMove, x);
  QApplication::processEvents();
  plot.repaint();  // an expose with nothing changed reuses the rendering
  EXPECT_EQ(plot.renderCount(), rendered);
  EXPECT_EQ(hovers.size(), 100u);

  plot.setPlayhead(3.0);  // laid over the rendering
  plot.repaint();
  EXPECT_EQ(plot.renderCount(), rendered);

  plot.setThreshold(-20);
  plot.setNeedsDisplay();
  plot.repaint();
  EXPECT_EQ(plot.renderCount(), rendered + 1);
}

}  // namespace
}  // namespace morvex
