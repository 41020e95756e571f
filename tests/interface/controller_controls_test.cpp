// The settings controls as a user handles them: the wheel over them scrolls the page, keys on a closed
// pop-up, the threshold's keyboard steps, and how the analyze button and the slider look while disabled.
#include "controller_support.h"
#include "print_qt.h"

#include "interface/cut_presets.h"
#include "interface/workspace_controls.h"
#include "interface/workspace_views.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QInputMethodEvent>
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

// Fixture whose controller is shown 1180 wide, with helpers to reach the page scroller, send wheel
// notches and save presets.
class ControlsTest : public ControllerTest {
 protected:
  // Shown lower than the workspace, so that the page can scroll.
  Controller& shown(int height = 480) { return shownAt(1180, height); }

  static QScrollBar* pageScroller(Controller& c) {
    // The controller's view is taken to be a WorkspaceHost, whose scroll area holds the page.
    return static_cast<WorkspaceHost*>(c.view())->scroll()->verticalScrollBar();
  }

  // One notch of the wheel, down the page, over the middle of the control.
  static bool wheelDown(QWidget* control) {
    const QPointF centre = QRectF(control->rect()).center();
    // An angle delta of -120 is one standard notch downward. No pixel delta is given.
    QWheelEvent event(centre, control->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(control, &event);
    return event.isAccepted();
  }

  // After these two saves the picker holds three entries, one more than the saved presets, as
  // checked below.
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
    // Each control starts from the top, so the page moving shows that this control passed the
    // wheel on.
    page->setValue(0);
    QWidget* focus = QApplication::focusWidget();
    const int languageIndex = c.languagePicker->currentIndex();
    wheelDown(control.control);
    wheelDown(control.control);
    EXPECT_GT(page->value(), 0) << "the page scrolls";
    EXPECT_EQ(c.languagePicker->currentIndex(), languageIndex);
    EXPECT_EQ(Localization::code(), language);
    EXPECT_EQ(c.savedPresetPicker->currentIndex(), 0);
    // These are the controller's starting values, -32 dB and 250, which the wheel must leave
    // unchanged.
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
  // With no scroll view among the picker's ancestors, the wheel still leaves index 0 chosen.
  passWheelToScrollView(&picker);
  picker.show();
  wheelDown(&picker);
  EXPECT_EQ(picker.currentIndex(), 0);
}

// A key on a pop-up: a named key with its modifiers, a typed letter, or a letter composed with an
// input method (committed text, not a key).
struct KeyPress {
  enum Kind { named, typed, composed };
  const char* name;
  Kind kind;
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};

// The letter is used only for typed and composed keys.
void press(QWidget* control, const KeyPress& key, const QString& letter) {
  switch (key.kind) {
    case KeyPress::named:
      QTest::keyClick(control, key.key, key.modifiers);
      break;
    case KeyPress::typed:
      QTest::keyClicks(control, letter);
      break;
    case KeyPress::composed: {
      QInputMethodEvent composed;
      composed.setCommitString(letter);
      QApplication::sendEvent(control, &composed);
      break;
    }
  }
}

TEST_F(ControlsTest, KeysOnAClosedPopUpOpenItOrDoNothingButNeverChooseAnItem) {
  Controller& c = shown(720);
  savePresets(c);
  c.presetStore->save(QStringLiteral("Studio"), CutSettings(-40, 0.5, 0.1, 0.1));
  c.refreshSavedPresets();
  ASSERT_EQ(c.savedPresetPicker->count(), 4);
  // German is chosen so the language picker starts at index 3, in the middle of its list.
  Localization::select(QStringLiteral("de"));
  c.refreshLanguage();
  c.updateButtons();
  ASSERT_EQ(c.languagePicker->currentIndex(), 3);

  struct Picker {
    const char* name;
    QComboBox* control;
    int start;           // an item in the middle, which every move would leave
    const char* letter;  // the first letter of another item's title
  };
  const Picker pickers[] = {{"language", c.languagePicker, 3, "p"}, {"saved presets", c.savedPresetPicker, 2, "l"}};
  struct Case {
    KeyPress key;
    bool opens;
  };
  // Up, Down, Alt+Down and F4 open the list; the others leave it closed. None may change the
  // choice.
  const Case cases[] = {
      {{"Up", KeyPress::named, Qt::Key_Up}, true},
      {{"Down", KeyPress::named, Qt::Key_Down}, true},
      {{"Alt+Down", KeyPress::named, Qt::Key_Down, Qt::AltModifier}, true},
      {{"F4", KeyPress::named, Qt::Key_F4}, true},
      {{"Page Up", KeyPress::named, Qt::Key_PageUp}, false},
      {{"Page Down", KeyPress::named, Qt::Key_PageDown}, false},
      {{"Home", KeyPress::named, Qt::Key_Home}, false},
      {{"End", KeyPress::named, Qt::Key_End}, false},
      {{"typed letter", KeyPress::typed}, false},
      {{"composed letter", KeyPress::composed}, false},
  };

  for (const Picker& picker : pickers) {
    SCOPED_TRACE(picker.name);
    for (const Case& item : cases) {
      SCOPED_TRACE(item.key.name);
      // Each case resets the index and focus, so one key's effect cannot carry into the next.
      picker.control->setCurrentIndex(picker.start);
      picker.control->setFocus(Qt::TabFocusReason);
      const double threshold = c.threshold->value();
      const QString status = c.status->text();
      const QVariant stored = settings->value(QStringLiteral("MorvexLanguage"));
      int activations = 0;
      // Counts activations for this key alone. The connection is dropped before the next case.
      const auto counting = QObject::connect(picker.control, &QComboBox::activated, [&] { ++activations; });
      press(picker.control, item.key, QString::fromUtf8(picker.letter));
      EXPECT_EQ(picker.control->view()->isVisible(), item.opens);
      // The list is closed again so the next key reaches a closed pop-up.
      picker.control->hidePopup();
      QObject::disconnect(counting);
      EXPECT_EQ(picker.control->currentIndex(), picker.start);
      EXPECT_EQ(activations, 0);
      EXPECT_EQ(Localization::code(), QStringLiteral("de"));
      EXPECT_EQ(settings->value(QStringLiteral("MorvexLanguage")), stored) << "no choice is stored";
      EXPECT_EQ(c.threshold->value(), threshold) << "no preset is applied";
      EXPECT_FALSE(c.previewStale);
      EXPECT_EQ(c.status->text(), status);
    }
  }
}

TEST_F(ControlsTest, TheOpenListStillChoosesWithTheKeyboard) {
  Controller& c = shown(720);
  ASSERT_EQ(c.languagePicker->currentIndex(), 0);
  c.languagePicker->setFocus(Qt::TabFocusReason);
  QTest::keyClick(c.languagePicker, Qt::Key_Down);
  ASSERT_TRUE(c.languagePicker->view()->isVisible());
  // Down inside the open list moves from index 0 to the next item, and Return chooses it, which is
  // "ru".
  QTest::keyClick(c.languagePicker->view(), Qt::Key_Down);
  QTest::keyClick(c.languagePicker->view(), Qt::Key_Return);
  EXPECT_FALSE(c.languagePicker->view()->isVisible());
  EXPECT_EQ(Localization::code(), QStringLiteral("ru"));
  EXPECT_EQ(settings->value(QStringLiteral("MorvexLanguage")).toString(), QStringLiteral("ru"));
}

TEST_F(ControlsTest, TheThresholdMovesHalfADecibelPerArrowAndFivePerPage) {
  Controller& c = shown();
  struct Case {
    Qt::Key key;
    int presses;
    const char* shown;
  };
  // From -32 dB, an arrow moves 0.5 dB and a page key moves 5 dB. Ten page steps stop at -10 dB
  // and -60 dB rather than reaching 18 or -82.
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
    // The value, formatted to one decimal, must match the label text.
    EXPECT_EQ(QString::asprintf("%.1f dB", c.threshold->value()), QString::fromUtf8(step.shown));
    EXPECT_TRUE(c.previewStale) << "a step is the user's change";
  }
}

TEST_F(ControlsTest, ADisabledAnalyzeButtonLosesItsOrangeTitle) {
  Controller& c = shown(720);
  const QColor orange = workspace_colors::systemOrange();
  const auto title = [](QWidget* button, QPalette::ColorGroup group) {
    return button->palette().color(group, QPalette::ButtonText).name(QColor::HexArgb);
  };
  EXPECT_EQ(title(c.analyze, QPalette::Active), orange.name(QColor::HexArgb));
  EXPECT_EQ(title(c.analyze, QPalette::Inactive), orange.name(QColor::HexArgb));
  // When disabled, the title must take the same colour as the save button's disabled title.
  EXPECT_EQ(title(c.analyze, QPalette::Disabled), title(c.save, QPalette::Disabled))
      << "disabled like the other buttons";
  EXPECT_NE(title(c.analyze, QPalette::Disabled), orange.name(QColor::HexArgb));

  c.analyze->setEnabled(true);
  const QImage enabled = c.analyze->grab().toImage();
  c.analyze->setEnabled(false);
  const QImage disabled = c.analyze->grab().toImage();
  // More than 20 orange pixels while enabled and none while disabled.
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
