/*
 * Tests MorvexViewController through the fixture's make and makeWithView. The tests cover the
 * initial view, class registration, a table of states and the texts and enabled controls each one
 * shows, error display and its re-rendering on language change, and attempt catching whatever a
 * command throws. They also cover saved-preset selection by identifier, language binding and
 * alignment, and teardown. Most tests set the controller's fields directly, then call
 * refreshLanguage and updateButtons, which render texts and enabling from those fields.
 */
#include "controller_support.h"

#include "engine/preview_playback.h"
#include "interface/cut_presets.h"
#include "interface/localized_diagnostic.h"
#include "interface/waveform_panel.h"
#include "interface/waveform_plot.h"
#include "interface/workspace_controls.h"
#include "platform/extension_kit/class_registry.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <functional>
#include <new>
#include <stdexcept>

namespace morvex::test {
namespace {

using Controller = MorvexViewController;

// What a user sees when the workspace first appears: the default settings, the invitation to drop a
// project, and nothing to run, save or play before one arrives.
TEST_F(ControllerTest, OpensWithTheDefaultSettingsAndNothingToRunYet) {
  Controller& c = makeWithView();
  // Default threshold is -32; the expected label uses the Unicode minus sign U+2212, so a plain
  // hyphen would not match.
  EXPECT_EQ(c.threshold->value(), -32);
  EXPECT_EQ(c.thresholdText->text(), QStringLiteral("\u221232 dB"));
  EXPECT_EQ(c.silence->text(), QStringLiteral("250"));
  EXPECT_EQ(c.before->text(), QStringLiteral("150"));
  EXPECT_EQ(c.after->text(), QStringLiteral("200"));
  EXPECT_EQ(c.status->text(), QStringLiteral("Drag one project from the Final Cut Pro browser."));
  // With no project, none of these may act, and play and stop also have no preview.
  for (QPushButton* button : {c.analyze, c.unchanged, c.save, c.playButton, c.stopButton})
    EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
  ASSERT_FALSE(c.zoomButtons.empty());
  for (QPushButton* button : c.zoomButtons) EXPECT_FALSE(button->isEnabled()) << "no result to zoom";
  ASSERT_FALSE(c.presetButtons.empty());
  // Presets only change settings, so they are usable before a project arrives.
  for (QPushButton* button : c.presetButtons) EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
}

TEST_F(ControllerTest, RegisteredUnderItsPlainNameAndExposesItsView) {
  Controller::registerClass();
  ASSERT_TRUE(extension_kit::isRegistered(QStringLiteral("MorvexViewController")));
  // Registration uses the bare class name; the module-qualified form must not be found.
  EXPECT_FALSE(extension_kit::isRegistered(QStringLiteral("Morvex.MorvexViewController")));
  // The registered factory makes a controller over the deliverable's own settings; here only the
  // lookup is checked, and the view is made by a controller over the test's settings.
  Controller& c = make();
  QWidget* view = c.view();
  ASSERT_NE(view, nullptr);
  // A second call returns the same pointer, so view() builds the widget tree only on first use.
  EXPECT_EQ(c.view(), view) << "the view is built once";
  EXPECT_TRUE(c.isViewLoaded());
}

// The state table: each state's texts and enabled controls, reached by setting the fields.
struct StateCase {
  const char* name;
  // project, output, busy, control, cancelled and stale are the fields the test sets; cancelled
  // only takes effect together with control.
  bool project;
  bool output;
  bool busy;
  bool control;
  bool cancelled;
  bool stale;
  const char* stats;      // key of resultStats' text, or "" for the durations forms
  // Expected localization key of the analyze button's text, with analyzeEnabled its expected
  // enabled state.
  const char* analyzeKey;
  bool analyzeEnabled;
};

class ControllerStates : public ControllerTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ControllerStates, TextsAndEnabling) {
  const StateCase& state = GetParam();
  Controller& c = makeWithView();
  if (state.project) c.project = makeProject();
  if (state.output) {
    c.output = makeOutput();
    // The output is also shown in the waveform at the default threshold, as it would be after a
    // finished analysis.
    c.waveform->display(*c.output, -32);
  }
  c.busy = state.busy;
  if (state.control) {
    c.analysisControl = std::make_shared<AnalysisControl>();
    if (state.cancelled) c.analysisControl->cancel();
  }
  c.previewStale = state.stale;
  // Texts are rendered before enabling is computed, so both checks see one consistent state.
  c.refreshLanguage();
  c.updateButtons();

  const QString stats = QString::fromUtf8(state.stats);
  if (stats == QLatin1String("durations")) {
    // Expects the fixture's output to give 10 s original, split into 5 s kept and 5 s cut.
    EXPECT_EQ(c.resultStats->text(), L("original") + " 00:10.00  →  " + L("keep") + " 00:05.00  /  " + L("cut") + " 00:05.00");
  } else if (stats == QLatin1String("pending")) {
    EXPECT_EQ(c.resultStats->text(), L("original") + " 00:10.00 / " + L("pending"));
  } else if (!stats.isEmpty()) {
    EXPECT_EQ(c.resultStats->text(), L(stats));
  }
  EXPECT_EQ(c.hoverText->text(), state.stale ? L("stale") : L("clickHelp"));
  EXPECT_EQ(c.analyze->text(), L(QString::fromUtf8(state.analyzeKey)));
  EXPECT_EQ(c.analyze->isEnabled(), state.analyzeEnabled);
  EXPECT_EQ(c.summary->text(), state.project ? L("fileName", QStringLiteral("Interview_Trovane")) : L("exportHelp"));
  if (!state.project) {
    EXPECT_EQ(c.projectLabel->text(), L("noProject"));
  }

  // Most controls follow idle alone; unchanged also needs a project, and save and zoom also need
  // an output.
  const bool idle = !state.busy;
  EXPECT_EQ(c.unchanged->isEnabled(), state.project && idle);
  EXPECT_EQ(c.save->isEnabled(), state.output && idle);
  for (QWidget* control : std::initializer_list<QWidget*>{c.savedPresetPicker, c.savePresetButton, c.languagePicker,
                                                           c.threshold, c.silence, c.before, c.after}) {
    EXPECT_EQ(control->isEnabled(), idle) << control->metaObject()->className();
  }
  // The first item is the placeholder, not a saved preset, so there is nothing to delete.
  EXPECT_FALSE(c.deletePresetButton->isEnabled()) << "the first item is selected";
  for (QPushButton* button : c.presetButtons) EXPECT_EQ(button->isEnabled(), idle);
  for (QPushButton* button : c.zoomButtons) EXPECT_EQ(button->isEnabled(), state.output && idle);
  EXPECT_FALSE(c.playButton->isEnabled()) << "no preview is ready";
  EXPECT_FALSE(c.stopButton->isEnabled());
  EXPECT_EQ(c.spinner->isAnimating(), state.busy);
}

// Examples: "cancelling" (busy, control cancelled) shows the cancelling text disabled;
// "busyWithoutControl" shows cancelAnalysis but disabled, since there is nothing to cancel;
// "noProjectChanged" shows updatePreview but stays disabled without a project.
INSTANTIATE_TEST_SUITE_P(
    Table, ControllerStates,
    ::testing::Values(
        StateCase{"noProject", false, false, false, false, false, false, "emptyStats", "preview", false},
        StateCase{"noProjectChanged", false, false, false, false, false, true, "changed", "updatePreview", false},
        StateCase{"projectLoaded", true, false, false, false, false, false, "pending", "preview", true},
        StateCase{"analysing", true, false, true, true, false, false, "pending", "cancelAnalysis", true},
        StateCase{"cancelling", true, false, true, true, true, false, "pending", "cancelling", false},
        StateCase{"busyWithoutControl", true, false, true, false, false, false, "pending", "cancelAnalysis", false},
        StateCase{"resultShown", true, true, false, false, false, false, "durations", "preview", true},
        StateCase{"stale", true, false, false, false, false, true, "changed", "updatePreview", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Position of code in Localization::languages, or -1 when absent, which clears the picker's
// selection.
int languageIndex(const QString& code) {
  const auto& languages = Localization::languages();
  for (std::size_t i = 0; i < languages.size(); ++i) {
    if (languages[i].code == code) return static_cast<int>(i);
  }
  return -1;
}

void chooseLanguage(Controller& c, const QString& code) {
  c.languagePicker->setCurrentIndex(languageIndex(code));
  // Called explicitly after setting the index, so the test does not depend on a signal from the
  // picker.
  c.languageChanged();
}

TEST_F(ControllerTest, LanguageChangeRendersTheShownErrorAgain) {
  Controller& c = makeWithView();
  c.project = makeProject();
  c.refreshLanguage();
  c.error(CutError(QStringLiteral("XMLの時間情報を読み取れません。")));
  const QString english = c.status->text();
  // The shown status is the error's localized diagnostic, orange, with the same text as tooltip.
  EXPECT_EQ(english, localizedDiagnostic(CutError(QStringLiteral("XMLの時間情報を読み取れません。"))));
  EXPECT_EQ(textColor(c.status), workspace_colors::systemOrange());
  EXPECT_EQ(c.status->toolTip(), english);
  EXPECT_TRUE(c.resultStats->text().endsWith(L("noResult")));

  chooseLanguage(c, QStringLiteral("ja"));
  EXPECT_EQ(Localization::code(), QStringLiteral("ja"));
  // After switching to ja the kept lastError is rendered again in the new language.
  EXPECT_EQ(c.status->text(), QStringLiteral("XMLの時間情報を読み取れません。"));
  EXPECT_EQ(c.status->toolTip(), c.status->text());
  EXPECT_EQ(textColor(c.status), workspace_colors::systemOrange());
  // With a project but no result, stats show the original duration followed by noResult.
  EXPECT_EQ(c.resultStats->text(), L("original") + " 00:10.00 / " + L("noResult"));
  ASSERT_NE(c.lastError, nullptr);
}

TEST_F(ControllerTest, ErrorWhileAnalysingKeepsTheProgressText) {
  Controller& c = makeWithView();
  c.project = makeProject();
  c.busy = true;
  c.resultStats->setText(QStringLiteral("progress"));
  c.error(CutError(QStringLiteral("x")));
  // While busy, resultStats holds progress, and an error must not overwrite it.
  EXPECT_EQ(c.resultStats->text(), QStringLiteral("progress"));
}

TEST_F(ControllerTest, StatusAfterAnErrorKeepsOrangeAndTheOldTooltip) {
  Controller& c = makeWithView();
  c.error(CutError(QStringLiteral("XMLの時間情報を読み取れません。")));
  const QString tooltip = c.status->toolTip();
  c.setStatus(QStringLiteral("stale"));
  // setStatus forgets the error, yet the orange colour and the error's tooltip stay.
  EXPECT_EQ(c.lastError, nullptr);
  EXPECT_EQ(c.status->text(), L("stale"));
  EXPECT_EQ(c.status->toolTip(), tooltip);
  EXPECT_EQ(textColor(c.status), workspace_colors::systemOrange());
  // A language change now renders the key, not the forgotten error.
  chooseLanguage(c, QStringLiteral("fr"));
  EXPECT_EQ(c.status->text(), L("stale"));
  c.setStatus(QStringLiteral("analyzing"), QStringLiteral(" 42%"));
  chooseLanguage(c, QStringLiteral("de"));
  // A status given a suffix keeps the suffix after a re-render in another language.
  EXPECT_EQ(c.status->text(), L("analyzing") + QStringLiteral(" 42%"));
}

// Whatever a command throws (one of ours, the library's, memory, anything) ends as the shown error
// and never leaves the controller.
TEST_F(ControllerTest, AttemptShowsWhatFailsAndLetsNothingOut) {
  Controller& c = makeWithView();
  bool ran = false;
  // attempt returns true when the work finishes and leaves lastError empty.
  EXPECT_TRUE(c.attempt([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_EQ(c.lastError, nullptr);

  struct Failure {
    const char* name;
    std::function<void()> work;
    const char* domain;
  };
  // Expected domains: CutError keeps its own, runtime_error and a thrown int both map to "C++",
  // and bad_alloc maps to "POSIX".
  const Failure failures[] = {
      {"ours", [] { throw CutError(QStringLiteral("XMLの時間情報を読み取れません。")); }, "Morvex.CutError"},
      {"library", [] { throw std::runtime_error("broken"); }, "C++"},
      {"memory", [] { throw std::bad_alloc(); }, "POSIX"},
      {"anything", [] { throw 42; }, "C++"},
  };
  for (const Failure& failure : failures) {
    // Reset each round, so the status checks reflect this failure and not the previous one.
    c.setStatus(QStringLiteral("loaded"));
    // Starts true, so the check fails if attempt's result is never assigned.
    bool finished = true;
    EXPECT_NO_THROW(finished = c.attempt(failure.work)) << failure.name;
    EXPECT_FALSE(finished) << failure.name;
    ASSERT_NE(c.lastError, nullptr) << failure.name;
    EXPECT_EQ(c.lastError->domain(), QString::fromUtf8(failure.domain)) << failure.name;
    EXPECT_EQ(c.status->text(), localizedDiagnostic(*c.lastError)) << failure.name;
    EXPECT_EQ(textColor(c.status), workspace_colors::systemOrange()) << failure.name;
  }
}

TEST_F(ControllerTest, LanguageChangeKeepsTheSavedPresetByIdentifier) {
  CutPresetStore store(*settings);
  store.save(QStringLiteral("Alpha"), CutSettings(-30));
  store.save(QStringLiteral("Beta"), CutSettings(-40));
  const QUuid beta = store.presets()[1].id;
  Controller& c = makeWithView();
  // Placeholder plus Alpha and Beta, so Beta sits at index 2.
  ASSERT_EQ(c.savedPresetPicker->count(), 3);
  c.refreshSavedPresets(beta);
  EXPECT_EQ(c.savedPresetPicker->currentIndex(), 2);
  c.updateButtons();
  EXPECT_TRUE(c.deletePresetButton->isEnabled());

  // Another preset stored before it moves its position; the identifier keeps the selection.
  store.remove(store.presets()[0].id);
  // Alpha removed and Gamma added: Beta's position shifts, but the selection follows its
  // identifier.
  store.save(QStringLiteral("Gamma"), CutSettings(-20));
  chooseLanguage(c, QStringLiteral("ja"));
  EXPECT_EQ(c.savedPresetPicker->itemText(0), L("customPresets"));
  EXPECT_EQ(c.savedPresetPicker->currentText(), QStringLiteral("Beta"));
  // The item data is the identifier in upper case without braces.
  EXPECT_EQ(c.savedPresetPicker->currentData().toString(), beta.toString(QUuid::WithoutBraces).toUpper());

  // A preset that is gone leaves the first item selected and delete disabled.
  store.remove(beta);
  c.refreshLanguage();
  // With the selected preset gone, selection falls back to the placeholder at index 0.
  EXPECT_EQ(c.savedPresetPicker->currentIndex(), 0);
  EXPECT_FALSE(c.deletePresetButton->isEnabled());
}

TEST_F(ControllerTest, LanguagePickerDoesNothingWhileBusy) {
  Controller& c = makeWithView();
  c.busy = true;
  c.languagePicker->setCurrentIndex(languageIndex(QStringLiteral("ja")));
  c.languageChanged();
  // While busy, languageChanged leaves the language at "en".
  EXPECT_EQ(Localization::code(), QStringLiteral("en"));
}

TEST_F(ControllerTest, RightToLeftLanguagesRightAlignBoundLabels) {
  Controller& c = make();
  auto* label = new QLabel();
  // Bound with key "keep" and prefix "● ": text is prefix plus translation, tooltip the
  // translation alone.
  c.bind(label, QStringLiteral("keep"), QStringLiteral("● "));
  // Arabic is right-to-left, so bound labels switch to right alignment; returning to "en" switches
  // them back to left.
  Localization::select(QStringLiteral("ar"));
  c.refreshLanguage();
  EXPECT_EQ(label->text(), QStringLiteral("● ") + L("keep"));
  EXPECT_EQ(label->toolTip(), L("keep"));
  EXPECT_TRUE(label->alignment() & Qt::AlignRight);
  Localization::select(QStringLiteral("en"));
  c.refreshLanguage();
  EXPECT_TRUE(label->alignment() & Qt::AlignLeft);
  // A binding whose label is gone does nothing.
  delete label;
  // Refreshing after the label is deleted must skip that binding without touching it.
  c.refreshLanguage();
}

TEST_F(ControllerTest, TeardownCancelsStopsAndEndsEveryScopeOncePerEntry) {
  Controller& c = make();
  const QUrl a = QUrl::fromLocalFile(QStringLiteral("/tmp/a.fcpxml"));
  const QUrl b = QUrl::fromLocalFile(QStringLiteral("/tmp/b.fcpxml"));
  // a appears twice, so teardown must stop it twice: once per entry, not once per URL.
  c.grantedURLs = {a, b, a};
  auto control = std::make_shared<AnalysisControl>();
  c.analysisControl = control;
  // Destroying the controller cancels the running analysis and stops every granted scope in list
  // order.
  controller.reset();
  EXPECT_TRUE(control->isCancelled());
  EXPECT_EQ(stopped, (std::vector<QUrl>{a, b, a}));
}

TEST_F(ControllerTest, TeardownWithNothingRunningOnlyEndsScopes) {
  Controller& c = makeWithView();
  // makeWithView installs a key monitor, so this also checks that teardown removes it without
  // extra stops.
  EXPECT_TRUE(c.keyMonitor);
  c.grantedURLs = {QUrl::fromLocalFile(QStringLiteral("/tmp/x.fcpxml"))};
  controller.reset();
  EXPECT_EQ(stopped.size(), 1u);
}

}  // namespace
}  // namespace morvex::test
