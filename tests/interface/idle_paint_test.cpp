// A window at rest draws nothing: once a status has been shown and the events it caused have run, a
// second of the event loop brings no paint to the status line nor to any other part of the window.
#include "controller_support.h"

#include "engine/refusals.h"
#include "interface/workspace_controls.h"
#include "platform/core/error.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <functional>
#include <map>

namespace morvex::test {
namespace {

// Counts the paint events that reach any widget of the window.
class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
  ~PaintCounter() override { qApp->removeEventFilter(this); }

  std::map<QString, int> counts;
  int total = 0;
  int of(QWidget* widget) const {
    const auto found = counts.find(name(widget));
    return found == counts.end() ? 0 : found->second;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType()) {
      auto* widget = static_cast<QWidget*>(watched);
      if (widget == window_ || window_->isAncestorOf(widget)) {
        ++counts[name(widget)];
        ++total;
      }
    }
    return false;
  }

 private:
  static QString name(QWidget* widget) {
    return QString::fromUtf8(widget->metaObject()->className()) + QLatin1Char('@') +
           QString::number(reinterpret_cast<quintptr>(widget), 16);
  }
  QWidget* window_;
};

// Runs the event loop until nothing is left to do, for a few rounds, so that what a change posts and
// what that posts in turn has run.
void settle() {
  for (int round = 0; round < 5; ++round) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
  }
}

// Keeps the event loop running for a second (the condition: a second of events handled).
void runForASecond() {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

class IdlePaint : public ControllerTest, public ::testing::WithParamInterface<QString> {};

TEST_P(IdlePaint, AShownStatusLeftAloneBringsNoPaint) {
  Localization::select(GetParam());
  MorvexViewController& c = shownAt(1180, 720);
  const QString longFile = QStringLiteral(
      "A1_Interview_take_12_second_camera_lavalier_and_boom_whole_conversation_before_the_break_0042.wav");
  struct Case {
    const char* name;
    std::function<void()> show;
  };
  const Case cases[] = {
      {"loaded", [&] { c.accept(makeProject()); }},
      {"analysed",
       [&] {
         c.output = makeOutput(20);
         c.refreshLanguage();
         c.setStatus(QStringLiteral("complete"));
       }},
      {"saved", [&] { c.setStatus(QStringLiteral("saved")); }},
      {"an error that fits", [&] { c.error(CutError(refusal::oneProjectOnly)); }},
      {"an error that is cut",
       [&] { c.error(CutError(refusal::mediaUnreadablePrefix + longFile + refusal::mediaUnreadableAdvice)); }},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.name);
    item.show();
    settle();
    SCOPED_TRACE(c.status->text().toStdString());
    // Drawn once the way a window is, then left alone.
    c.view()->repaint();
    settle();
    PaintCounter counter(c.view()->window());
    runForASecond();
    EXPECT_EQ(counter.of(c.status), 0) << "the status line keeps painting";
    EXPECT_EQ(counter.total, 0) << "the window keeps painting";
  }
}

INSTANTIATE_TEST_SUITE_P(SomeLanguages, IdlePaint,
                         ::testing::Values(QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ja"),
                                           QStringLiteral("fa")),
                         [](const ::testing::TestParamInfo<QString>& info) { return info.param.toStdString(); });

}  // namespace
}  // namespace morvex::test
