// The working view built in code: bindings, the space bar, the preview's callbacks and the cards.
#include "controller_support.h"

#include "engine/preview_playback.h"
#include "interface/waveform_panel.h"
#include "interface/waveform_plot.h"
#include "interface/workspace_controls.h"
#include "interface/workspace_views.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace morvex::test {
namespace {

using Controller = MorvexViewController;

// Each test gets a controller shown 720 pixels high, built on ControllerTest's temporary settings
// and scripted panels.
class LayoutTest : public ControllerTest {
 protected:
  Controller& shown(int width = 1180) { return shownAt(width, 720); }

  static QLabel* labelWithText(QWidget* root, const QString& text) {
    // findChildren searches recursively, so labels inside nested cards are found; with duplicates,
    // the first in findChildren's order wins.
    for (QLabel* label : root->findChildren<QLabel*>()) {
      if (label->text() == text) return label;
    }
    return nullptr;
  }

  static void chooseAndRefresh(Controller& c, const QString& code) {
    // Selecting alone does not retitle the view. The bound texts are re-applied first, and only
    // then are button texts and enabling updated.
    Localization::select(code);
    c.refreshLanguage();
    c.updateButtons();
  }
};

// Records whether a key press got past the application's filters to its target.
class Arrival final : public QObject {
 public:
  // Only KeyPress events are counted.
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++count;
    // Returning false lets every event on to its target, so the filter only watches.
    return false;
  }
};

// Legend labels show a prefix ("● " or "— ") before the translation. After the switch to German, L
// returns German, and the keep label must show prefix plus new text, carry the bare text as
// tooltip, and no label may show the bare text alone. So the legend's own binding runs after the
// label's ordinary one.
TEST_F(LayoutTest, LegendBindingWithPrefixRunsAfterTheLabelsOwn) {
  Controller& c = shown();
  for (const char* key : {"keep", "cut"}) {
    EXPECT_NE(labelWithText(c.view(), QStringLiteral("● ") + L(key)), nullptr) << key;
  }
  EXPECT_NE(labelWithText(c.view(), QStringLiteral("— ") + L("threshold")), nullptr);
  chooseAndRefresh(c, QStringLiteral("de"));
  QLabel* keep = labelWithText(c.view(), QStringLiteral("● ") + L("keep"));
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(keep->toolTip(), L("keep"));
  EXPECT_EQ(labelWithText(c.view(), L("keep")), nullptr) << "the bare translation is never left showing";
}

TEST_F(LayoutTest, ArabicRightAlignsBoundLabelsAfterTheFirstRefreshButNotTheFields) {
  // Arabic is chosen before the view is built, so the alignment below comes from construction.
  Localization::select(QStringLiteral("ar"));
  Controller& c = shown();
  QLabel* wave = labelWithText(c.view(), L("wave"));
  ASSERT_NE(wave, nullptr);
  EXPECT_TRUE(wave->alignment() & Qt::AlignRight);
  QLabel* legend = labelWithText(c.view(), QStringLiteral("● ") + L("keep"));
  ASSERT_NE(legend, nullptr);
  EXPECT_TRUE(legend->alignment() & Qt::AlignRight);
  for (QLineEdit* field : {c.silence, c.before, c.after}) {
    EXPECT_TRUE(field->alignment() & Qt::AlignRight);
    EXPECT_EQ(field->toolTip(), L("invalidTime"));
  }
  EXPECT_EQ(c.silence->accessibleName(), L("minSilence"));
  Localization::select(QStringLiteral("en"));
  c.refreshLanguage();
  // The same label object turns left-aligned, so a refresh re-aligns existing widgets, not only
  // new ones.
  EXPECT_TRUE(wave->alignment() & Qt::AlignLeft);
  EXPECT_TRUE(c.silence->alignment() & Qt::AlignRight) << "the fields stay right-aligned";
  EXPECT_EQ(c.before->accessibleName(), L("before"));
}

// The state construction leaves: English titles, preview disabled without a project, a picker
// entry for each language at width 150, three zoom and three preset buttons, two fixed texts shown
// and a key monitor in place.
TEST_F(LayoutTest, ConstructionEndsWithTextsAndEnabling) {
  Controller& c = shown();
  EXPECT_EQ(c.analyze->text(), L("preview"));
  EXPECT_FALSE(c.analyze->isEnabled());
  EXPECT_EQ(c.save->text(), L("save"));
  EXPECT_EQ(c.unchanged->text(), L("saveOriginal"));
  EXPECT_EQ(c.stopButton->text(), L("stop"));
  EXPECT_EQ(c.playButton->text(), L("play"));
  EXPECT_EQ(c.playButton->toolTip(), L("spaceHelp"));
  EXPECT_EQ(c.status->text(), L("initial"));
  EXPECT_EQ(c.languagePicker->count(), static_cast<int>(Localization::languages().size()));
  EXPECT_EQ(c.languagePicker->width(), 150);
  ASSERT_EQ(c.zoomButtons.size(), 3u);
  EXPECT_EQ(c.zoomButtons[2]->text(), L("zoomIn"));
  ASSERT_EQ(c.presetButtons.size(), 3u);
  EXPECT_EQ(c.presetButtons[1]->text(), L("fast"));
  EXPECT_EQ(c.savePresetButton->text(), L("savePreset"));
  EXPECT_EQ(c.deletePresetButton->text(), L("deletePreset"));
  EXPECT_NE(labelWithText(c.view(), QStringLiteral("0.6.0")), nullptr);
  EXPECT_NE(labelWithText(c.view(), L("TROVANE")), nullptr);
  EXPECT_TRUE(c.keyMonitor);
}

TEST_F(LayoutTest, TheSettingsCardKeepsItsWidthAtEveryWindowWidth) {
  for (int width : {760, 1000, 1180, 1600}) {
    Controller& c = shown(width);
    QWidget* card = c.analyze->parentWidget();
    ASSERT_NE(card, nullptr);
    // The settings card stays at 340 and the analyze button at 312, i.e. 14 pixels of margin on
    // each side.
    EXPECT_EQ(card->width(), 340) << width;
    EXPECT_EQ(c.analyze->width(), 340 - 28) << width;
    // The waveform card takes the rest: 20 + waveform + 16 + 340 + 20.
    QWidget* waveCard = c.waveform->parentWidget();
    // For 1180: 1180 - 20 - 16 - 340 - 20 = 784 for the card and 744 for the plot inside it; for
    // 760: 364 and 324.
    EXPECT_EQ(waveCard->width(), std::max(width, 760) - 20 - 16 - 340 - 20) << width;
    EXPECT_EQ(c.waveform->width(), waveCard->width() - 40) << width;
    // Each width needs a freshly built controller, so the old one is destroyed before the next
    // shown().
    controller.reset();
  }
}

TEST_F(LayoutTest, TheSpaceBarTogglesThePreviewExceptWhereItBelongsToSomethingElse) {
  Controller& c = shown();
  QPushButton* button = c.presetButtons[0];
  // Whether a press was taken for the preview shows in whether it reaches its target.
  Arrival arrival;
  button->installEventFilter(&arrival);
  // Asks handleKey directly whether it takes a space with these modifiers and this auto-repeat
  // flag, independent of how the event would be routed.
  const auto swallowedBy = [&](QWidget* target, Qt::KeyboardModifiers modifiers, bool repeat) {
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, modifiers, QStringLiteral(" "), repeat);
    return c.handleKey(target, &event);
  };
  {  // End to end: a taken press never reaches its target.
    button->setFocus();
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "));
    // The press is taken before the button's own filter sees it, so count stays 0; the letter that
    // follows shows the filter does see presses that are not taken.
    QCoreApplication::sendEvent(button, &event);
    EXPECT_EQ(arrival.count, 0);
    QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, {}, QStringLiteral("a"));
    QCoreApplication::sendEvent(button, &letter);
    EXPECT_EQ(arrival.count, 1);
  }

  button->setFocus();
  EXPECT_TRUE(swallowedBy(button, {}, false)) << "a plain space goes to the preview";
  EXPECT_TRUE(swallowedBy(button, {}, true)) << "a repeat is swallowed too";
  for (Qt::KeyboardModifier modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
    EXPECT_FALSE(swallowedBy(button, modifier, false)) << modifier;
  }
  // The keypad flag does not count as a modifier that would hand the space to something else.
  EXPECT_TRUE(swallowedBy(button, Qt::KeypadModifier, false));

  // While a field is being edited the space goes to it.
  Arrival fieldArrival;
  c.silence->installEventFilter(&fieldArrival);
  c.silence->setFocus();
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "));
  QCoreApplication::sendEvent(c.silence, &typed);
  EXPECT_EQ(fieldArrival.count, 1);
  // The direct check agrees with what delivery to the field showed.
  EXPECT_FALSE(swallowedBy(c.silence, {}, false));

  // Events of another window go on unchanged.
  QWidget other;
  other.show();
  Arrival otherArrival;
  other.installEventFilter(&otherArrival);
  QKeyEvent elsewhere(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "));
  QCoreApplication::sendEvent(&other, &elsewhere);
  EXPECT_EQ(otherArrival.count, 1);
  EXPECT_FALSE(swallowedBy(&other, {}, false));

  // An attached sheet (a window-modal dialog of the view's window) and an application-modal dialog
  // let the space through.
  button->setFocus();
  {
    // The sheet's parent is the view's window, so it is window-modal to it; it is deleted before
    // focus returns to the button.
    auto* sheet = new QDialog(c.view()->window());
    sheet->setWindowModality(Qt::WindowModal);
    sheet->show();
    EXPECT_FALSE(swallowedBy(button, {}, false));
    delete sheet;
  }
  {
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    EXPECT_FALSE(swallowedBy(button, {}, false));
  }
  button->setFocus();
  // With both dialogs gone and focus back on the button, the space is taken again, so the refusals
  // came from the dialogs and not from a state that lingers.
  EXPECT_TRUE(swallowedBy(button, {}, false));

  // A gone controller lets everything through.
  QKeyEvent late(QEvent::KeyPress, Qt::Key_Space, {}, QStringLiteral(" "));
  controller.reset();
  QWidget window;
  window.show();
  Arrival lateArrival;
  window.installEventFilter(&lateArrival);
  QCoreApplication::sendEvent(&window, &late);
  EXPECT_EQ(lateArrival.count, 1);
}

// Controls that draw their focus: buttons, pop-ups, fields and the slider.
bool showsFocus(const QWidget* widget) {
  // qobject_cast accepts subclasses, so push buttons, check boxes, combo boxes and the like all
  // count.
  return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
         qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QAbstractSlider*>(widget);
}

TEST_F(LayoutTest, TabVisitsOnlyControlsThatShowTheirFocusAndThePlotShowsItsOwn) {
  Controller& c = shown();
  // A project makes Save Uncut Copy enabled; disabled widgets are skipped by Tab, and the walk
  // starts from it.
  c.accept(makeProject());
  c.updateButtons();
  ASSERT_TRUE(c.unchanged->isEnabled());
  // The view's appearance gives the plot the focus, and the panel shows it.
  ASSERT_TRUE(test::waitUntil([&] { return c.waveform->plot()->hasFocus(); }));
  const QColor ring = c.waveform->palette().color(QPalette::Active, QPalette::Highlight);
  EXPECT_TRUE(c.waveform->focusRing()->isVisible());
  // A visible ring must colour more than 200 pixels near the palette's highlight; once focus moves
  // away, none may remain.
  EXPECT_GT(pixelsNear(c.waveform->grab().toImage(), ring), 200);

  c.unchanged->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(c.waveform->focusRing()->isVisible());
  EXPECT_EQ(pixelsNear(c.waveform->grab().toImage(), ring), 0);

  std::vector<QWidget*> chain;
  // Tab is pressed at most 100 times, so a chain that never comes back ends the loop instead of
  // hanging.
  for (int step = 0; step < 100; ++step) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus == c.unchanged) break;
    chain.push_back(focus);
  }
  ASSERT_EQ(QApplication::focusWidget(), c.unchanged) << "Tab comes round to where it started";
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front(), c.languagePicker) << "the language pop-up follows Save Uncut Copy";
  for (QWidget* focus : chain) {
    EXPECT_TRUE(showsFocus(focus)) << focus->metaObject()->className() << " shows no focus";
  }
  // Exactly once: a control reached twice, or never, fails.
  const auto visits = [&chain](QWidget* control) { return std::count(chain.begin(), chain.end(), control) == 1; };
  for (QWidget* control : std::initializer_list<QWidget*>{c.languagePicker, c.savedPresetPicker, c.savePresetButton,
                                                           c.threshold, c.silence, c.before, c.after, c.analyze}) {
    EXPECT_TRUE(visits(control)) << control->metaObject()->className();
  }
  for (QPushButton* button : c.presetButtons) EXPECT_TRUE(visits(button));
}

TEST_F(LayoutTest, PreviewStateAndErrorCallbacks) {
  Controller& c = shown();
  c.waveform->display(makeOutput(), -32);
  ASSERT_TRUE(c.playback->onChange);
  // Time 3.25 is shown as "00:03.25". With both flags false, play and stop are disabled and the
  // plot shows no playhead.
  c.playback->onChange(3.25, false, false);
  EXPECT_EQ(c.playbackTime->text(), QStringLiteral("00:03.25"));
  EXPECT_FALSE(c.playButton->isEnabled());
  EXPECT_FALSE(c.stopButton->isEnabled());
  EXPECT_EQ(c.waveform->plot()->playhead(), std::nullopt);

  // With both flags true, the play button reads Pause, is enabled, and the playhead follows the
  // reported time.
  c.playback->onChange(4.5, true, true);
  EXPECT_EQ(c.playButton->text(), L("pause"));
  EXPECT_TRUE(c.playButton->isEnabled());
  EXPECT_EQ(c.waveform->plot()->playhead(), 4.5);

  // busy is set by hand for one call and cleared again, so later checks see the normal state.
  c.busy = true;
  c.playback->onChange(4.5, false, true);
  EXPECT_EQ(c.playButton->text(), L("play"));
  EXPECT_FALSE(c.playButton->isEnabled()) << "an analysis keeps play and stop disabled";
  EXPECT_FALSE(c.stopButton->isEnabled());
  c.busy = false;

  ASSERT_TRUE(c.playback->onError);
  const PlatformError failure(QStringLiteral("FFmpeg"), -5, QStringLiteral("device lost"));
  // The status shows the localised summary, the tooltip shows the error's own text in orange, and
  // lastError stays empty; after switching to Japanese, the summary is re-translated.
  c.playback->onError(failure);
  EXPECT_EQ(c.status->text(), L("playbackError"));
  EXPECT_EQ(c.status->toolTip(), QStringLiteral("device lost"));
  EXPECT_EQ(textColor(c.status), workspace_colors::systemOrange());
  EXPECT_EQ(c.lastError, nullptr) << "a preview error is not stored";
  chooseAndRefresh(c, QStringLiteral("ja"));
  EXPECT_EQ(c.status->text(), L("playbackError"));

  // Hover and seek callbacks of the plot.
  ASSERT_TRUE(c.waveform->plot()->onHover);
  // The plot's hover text is shown as given, unchanged.
  c.waveform->plot()->onHover(QStringLiteral("00:01.00  ｜  -20.0 dBFS  ｜  keep"));
  EXPECT_EQ(c.hoverText->text(), QStringLiteral("00:01.00  ｜  -20.0 dBFS  ｜  keep"));
  ASSERT_TRUE(c.waveform->plot()->onSeek);
  c.waveform->plot()->onSeek(2.0);  // the preview is not ready: nothing happens, nothing breaks
  EXPECT_FALSE(c.playback->playing());
}

TEST_F(LayoutTest, ZoomButtonsReportTheFactor) {
  Controller& c = shown();
  c.waveform->display(makeOutput(), -32);
  c.updateButtons();
  // Button 2 doubles the factor, button 1 halves it and button 0 goes back to 1×: 1→2→4→2→1.
  c.zoomButtons[2]->click();
  EXPECT_EQ(c.zoomText->text(), QStringLiteral("2×"));
  c.zoomButtons[2]->click();
  EXPECT_EQ(c.zoomText->text(), QStringLiteral("4×"));
  c.zoomButtons[1]->click();
  EXPECT_EQ(c.zoomText->text(), QStringLiteral("2×"));
  c.zoomButtons[0]->click();
  EXPECT_EQ(c.zoomText->text(), QStringLiteral("1×"));
}

// Tags that no button gives: zooming takes them as the last button's, a preset as none.
TEST_F(LayoutTest, TagsNoButtonGivesZoomInAndApplyNoPreset) {
  Controller& c = shown();
  c.waveform->display(makeOutput(), -32);
  c.updateButtons();
  // Tag 3 from 1× gives 2×, and -1 then doubles again to 4×, as the last button's tag would.
  c.changeZoom(3);
  EXPECT_EQ(c.zoomText->text(), QStringLiteral("2×"));
  c.changeZoom(-1);
  EXPECT_EQ(c.zoomText->text(), QStringLiteral("4×"));

  // Tags 3, -1 and 1000 leave the fields at 250, 150 and 200 and do not mark the preview stale.
  for (const int tag : {3, -1, 1000}) {
    c.preset(tag);
    EXPECT_EQ(c.silence->text(), QStringLiteral("250")) << tag;
    EXPECT_EQ(c.before->text(), QStringLiteral("150")) << tag;
    EXPECT_EQ(c.after->text(), QStringLiteral("200")) << tag;
    EXPECT_FALSE(c.previewStale) << tag;
  }
}

}  // namespace
}  // namespace morvex::test
