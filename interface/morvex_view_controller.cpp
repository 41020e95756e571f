// The controller's fields, its texts and status line, the enabling of its controls and its life.
#include "interface/morvex_view_controller.h"

#include "interface/cut_presets.h"
#include "interface/durations_text.h"
#include "interface/localization.h"
#include "interface/localized_diagnostic.h"
#include "interface/media_access.h"
#include "interface/user_defaults.h"
#include "interface/waveform_panel.h"
#include "interface/waveform_plot.h"
#include "interface/workspace_controls.h"
#include "engine/preview_playback.h"
#include "platform/files/file_access.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

namespace morvex {

// Reads the WindowText role, the one setTextColor sets for labels.
QColor textColor(const QWidget* label) { return label->palette().color(QPalette::WindowText); }

// Sets both WindowText and Text, so the colour applies to widgets that paint either role.
void setTextColor(QWidget* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  label->setPalette(palette);
}

namespace {

// Plain text, so a message or file name containing "<" is never read as rich text.
TextLabel* makeLabel(const QString& text, bool wrapping) {
  auto* label = new TextLabel(text);
  label->setWordWrap(wrapping);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The text form of a preset's identifier, as the pop-up carries it.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// The alignment of a label that follows the interface language: right in a right-to-left language.
Qt::Alignment naturalAlignment() {
  // AlignAbsolute keeps left and right literal, so the choice made here is not mirrored again by a
  // right-to-left layout direction.
  return Qt::AlignAbsolute | (Localization::isRTL() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
}

// Lays out everything that asked for it, at once.
void layoutNow() { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); }

// Runs during static initialization of this file, so the class is registered before anything asks
// for it by name.
const bool registered = [] {
  MorvexViewController::registerClass();
  return true;
}();

}  // namespace

void MorvexViewController::registerClass() {
  // Each request gets a new controller with the default Environment.
  extension_kit::registerClass(QStringLiteral("MorvexViewController"), [] {
    return std::make_unique<MorvexViewController>();
  });
}

// An empty Environment leaves every hook unset, so defaults, clock, panels, playback and access
// calls fall back to the platform's.
MorvexViewController::MorvexViewController() : MorvexViewController(Environment{}) {}

// Members initialize in declaration order, and mediaAccess, playback and presetStore read
// environment_, so environment_ must stay declared before them. The Japanese starting texts of
// summary, status, resultStats and hoverText are replaced by refreshLanguage.
MorvexViewController::MorvexViewController(Environment environment)
    : environment_(std::move(environment)),
      mediaAccess(std::make_unique<MediaAccess>(defaults())),
      status(makeLabel(QStringLiteral("FCPのブラウザからプロジェクトを1つドラッグしてください。"), true)),
      projectLabel(makeLabel(QStringLiteral("プロジェクト未選択"), false)),
      summary(makeLabel(QStringLiteral("元のプロジェクトは残し、編集結果を「元の名前_Trovane」として保存します。"), true)),
      threshold(new DoubleSlider(-32, -60, -10)),
      thresholdText(makeLabel(QStringLiteral("\u221232 dB"), false)),
      silence(new QLineEdit(QStringLiteral("250"))),
      before(new QLineEdit(QStringLiteral("150"))),
      after(new QLineEdit(QStringLiteral("200"))),
      analyze(new QPushButton(QStringLiteral("プレビュー"))),
      save(new QPushButton(QStringLiteral("このカット内容でXML保存…"))),
      unchanged(new QPushButton(QStringLiteral("カットせず別名XMLを保存…"))),
      waveform(new WaveformPanel()),
      resultStats(makeLabel(QStringLiteral("素材を読み込むと、ここに長さとカット結果が表示されます。"), true)),
      hoverText(makeLabel(QStringLiteral("波形をクリックして再生。赤い区間は次の残す部分へ移動します。"), true)),
      zoomText(makeLabel(QStringLiteral("1×"), false)),
      playback(environment_.makePlayback ? environment_.makePlayback() : std::make_unique<PreviewPlayback>()),
      playButton(new QPushButton(QStringLiteral("▶ 再生"))),
      stopButton(new QPushButton(QStringLiteral("■ 停止"))),
      playbackTime(makeLabel(QStringLiteral("00:00.00"), false)),
      spinner(new Spinner()),
      presetStore(std::make_unique<CutPresetStore>(defaults())),
      savedPresetPicker(new PopUpButton()),
      savePresetButton(new QPushButton()),
      deletePresetButton(new QPushButton()),
      languagePicker(new PopUpButton()) {
  // Lists every widget made here so the destructor can delete those that never got a parent;
  // QPointer turns null for any already deleted with the view.
  ownedControls_ = {status,      projectLabel, summary,   threshold,   thresholdText, silence,
                    before,      after,        analyze,   save,        unchanged,     waveform,
                    resultStats, hoverText,    zoomText,  playButton,  stopButton,    playbackTime,
                    spinner,     savedPresetPicker, savePresetButton, deletePresetButton, languagePicker};
  // displayError later turns the status line orange.
  setTextColor(status, workspace_colors::secondaryLabel());
}

MorvexViewController::~MorvexViewController() {
  // Analysis is cancelled and its timer stopped before any field it may reach is torn down.
  if (analysisControl) analysisControl->cancel();
  if (analysisTimer) {
    analysisTimer->stop();
    analysisTimer.reset();
  }
  if (keyMonitor) {
    // The filter is removed from the application before it is destroyed, so no event reaches a
    // deleted object.
    qApp->removeEventFilter(keyMonitor.get());
    keyMonitor.reset();
  }
  // Every access this controller started is stopped through the same hook, or the platform's call
  // when the hook is unset.
  for (const QUrl& url : grantedURLs) {
    if (environment_.stopAccessing) {
      environment_.stopAccessing(url);
    } else {
      files::stopAccessing(url);
    }
  }

  // The rest is the base's part: the preview goes quietly, then the view with its controls.
  playback->onChange = nullptr;
  // With onChange above cleared, nothing the preview reports while it winds down calls back into a
  // half-destroyed controller.
  playback->onError = nullptr;
  // Cleared before the widgets go, so no binding runs against a control being deleted.
  localizeBindings.clear();
  // Set before the view is deleted, so a viewDidAppear reached during the deletion returns at
  // once.
  tearingDown_ = true;
  // Deleting the view also deletes every control placed in it, leaving only parentless ones for
  // the loop.
  delete view_.data();
  for (const QPointer<QWidget>& control : ownedControls_) {
    if (control && !control->parent()) delete control.data();
  }
  // The playback object is released last, after every widget that shows its state.
  playback.reset();
}

QSettings& MorvexViewController::defaults() {
  // A test's settings take precedence over the deliverable's own.
  return environment_.defaults ? *environment_.defaults : standardUserDefaults();
}

double MorvexViewController::now() const {
  if (environment_.clock) return environment_.clock();
  // Seconds since the epoch as a double, with millisecond resolution.
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

Panels& MorvexViewController::panels() {
  // Created on first use and kept in environment_, so later calls return the same panels.
  if (!environment_.panels) environment_.panels = makeDialogPanels();
  return *environment_.panels;
}

QWidget* MorvexViewController::view() {
  // The view is built on first request only.
  if (!view_) loadView();
  return view_;
}

// ---- Bindings

void MorvexViewController::bind(QLabel* field, const QString& key, const QString& prefix) {
  // The QPointer makes a binding whose label is gone a no-op; the tooltip carries the text without
  // the prefix, and alignment follows the language each time.
  localizeBindings.push_back([field = QPointer<QLabel>(field), key, prefix] {
    if (!field) return;
    const QString text = L(key);
    field->setText(prefix + text);
    field->setToolTip(text);
    field->setAlignment(naturalAlignment());
  });
}

void MorvexViewController::bind(QPushButton* button, const QString& key) {
  localizeBindings.push_back([button = QPointer<QPushButton>(button), key] {
    if (!button) return;
    const QString text = L(key);
    button->setText(text);
    button->setToolTip(text);
  });
}

// ---- Status line

void MorvexViewController::setStatus(const QString& key, const QString& suffix) {
  // Clearing lastError lets refreshLanguage rebuild the line from key and suffix instead of from
  // an old error.
  lastError.reset();
  statusKey = key;
  statusSuffix = suffix;
  status->setText(L(key) + suffix);
}

// The text is rebuilt from the error each time, so refreshLanguage can translate it again.
void MorvexViewController::displayError(const Error& error) {
  status->setText(localizedDiagnostic(error));
  setTextColor(status, workspace_colors::systemOrange());
  status->setToolTip(status->text());
  // The result line is overwritten only when idle, with a project loaded and no output to show.
  if (!busy && !output && project) {
    resultStats->setText(durationsText(project->duration(), {{QStringLiteral(" / "), QStringLiteral("noResult")}}));
  }
}

void MorvexViewController::error(const Error& error) {
  // A clone is kept so the error outlives the caller's object and can be shown again after a
  // language switch.
  lastError = error.clone();
  displayError(*lastError);
}

// ---- Language

void MorvexViewController::refreshLanguage() {
  // A binding may run code that registers nothing, but iterate over a copy all the same.
  const auto bindings = localizeBindings;
  for (const auto& binding : bindings) binding();

  languagePicker->setToolTip(L("language"));
  const auto& languages = Localization::languages();
  int selected = 0;
  // Assumes the picker's items follow the languages table order; a code not found leaves the first
  // entry selected.
  for (std::size_t index = 0; index < languages.size(); ++index) {
    if (languages[index].code == Localization::code()) {
      selected = static_cast<int>(index);
      break;
    }
  }
  // Guards against a picker that has fewer items than the table, or none yet.
  if (selected < languagePicker->count()) languagePicker->setCurrentIndex(selected);

  // Follows the playback state at the moment of refresh, so the label matches a preview already
  // playing.
  playButton->setText(playback->playing() ? L("pause") : L("play"));
  playButton->setToolTip(L("spaceHelp"));

  // The sentences the controller writes itself, the status line's included, are aligned as the bound
  // labels are.
  for (TextLabel* sentence : {summary, resultStats, hoverText, status}) sentence->setAlignment(naturalAlignment());
  // With a project the summary names its output file; otherwise it shows the export help.
  summary->setText(project ? L("fileName", project->outputName()) : L("exportHelp"));
  if (!project) projectLabel->setText(L("noProject"));

  // Priority: a finished output, then a stale preview, then a loaded project still pending, then
  // the empty state.
  if (output) {
    resultStats->setText(durationsText(output->sourceDuration,
                                       {{QStringLiteral("  \u2192  "), QStringLiteral("keep"), output->duration},
                                        {QStringLiteral("  /  "), QStringLiteral("cut"), output->removedSeconds}}));
  } else if (previewStale) {
    resultStats->setText(L("changed"));
  } else if (project) {
    resultStats->setText(durationsText(project->duration(), {{QStringLiteral(" / "), QStringLiteral("pending")}}));
  } else {
    resultStats->setText(L("emptyStats"));
  }

  hoverText->setText(previewStale ? L("stale") : L("clickHelp"));

  // A kept error outranks the status key, so it stays on screen across language changes.
  if (lastError) {
    displayError(*lastError);
  } else {
    status->setText(L(statusKey) + statusSuffix);
  }

  refreshSavedPresets();
  waveform->refreshLanguage();
  // Only with a view, so a refresh before loadView posts no layout work.
  if (view_) layoutNow();
}

void MorvexViewController::languageChanged() {
  // Ignored while busy; updateButtons disables the picker then as well.
  if (busy) return;
  const int index = languagePicker->currentIndex();
  const auto& languages = Localization::languages();
  // An empty picker reports -1, which is refused here.
  if (index < 0 || index >= static_cast<int>(languages.size())) return;
  Localization::select(languages[static_cast<std::size_t>(index)].code);
  refreshLanguage();
  // Button texts and states depend on the language, so they are set again after the refresh.
  updateButtons();
}

// ---- Enabling

void MorvexViewController::updateButtons() {
  savedPresetPicker->setEnabled(!busy);
  savePresetButton->setEnabled(!busy);
  // Index 0 is the custom-presets entry, so deleting needs a stored preset selected.
  deletePresetButton->setEnabled(!busy && savedPresetPicker->currentIndex() > 0);
  languagePicker->setEnabled(!busy);
  const bool cancelled = analysisControl && analysisControl->isCancelled();
  // While busy, the button stays enabled only to cancel a running analysis, and turns off once
  // cancellation has been asked for.
  analyze->setEnabled(project && (!busy || (analysisControl && !cancelled)));
  if (busy) {
    analyze->setText(cancelled ? L("cancelling") : L("cancelAnalysis"));
  } else {
    analyze->setText(previewStale ? L("updatePreview") : L("preview"));
  }
  unchanged->setEnabled(project && !busy);
  save->setEnabled(output && !busy);
  playButton->setEnabled(playback->ready() && !busy);
  stopButton->setEnabled(playback->ready() && !busy);
  threshold->setEnabled(!busy);
  silence->setEnabled(!busy);
  before->setEnabled(!busy);
  after->setEnabled(!busy);
  for (QPushButton* button : presetButtons) button->setEnabled(!busy);
  // Zooming needs a result to show, so the zoom buttons stay off until the plot has one.
  const bool hasResult = waveform->plot()->result() != nullptr;
  for (QPushButton* button : zoomButtons) button->setEnabled(hasResult && !busy);
  if (busy) {
    spinner->startAnimation();
  } else {
    spinner->stopAnimation();
  }
}

// ---- Saved presets pop-up

void MorvexViewController::refreshSavedPresets(const std::optional<QUuid>& selectedID) {
  // An explicit identifier wins; otherwise the item selected before the rebuild is kept, while the
  // first entry carries no data and leaves nothing wanted.
  std::optional<QString> wanted;
  if (selectedID) {
    wanted = uuidText(*selectedID);
  } else if (const QVariant current = savedPresetPicker->currentData();
             current.isValid() && current.typeId() == QMetaType::QString) {
    wanted = current.toString();
  }

  savedPresetPicker->clear();
  savedPresetPicker->addItem(L("customPresets"));
  for (const SavedCutPreset& saved : presetStore->presets()) {
    savedPresetPicker->addItem(saved.name, uuidText(saved.id));
  }
  // Falls back to the first entry when nothing is wanted or the wanted preset no longer exists.
  savedPresetPicker->setCurrentIndex(0);
  if (wanted) {
    for (int index = 1; index < savedPresetPicker->count(); ++index) {
      const QVariant data = savedPresetPicker->itemData(index);
      if (data.typeId() == QMetaType::QString && data.toString() == *wanted) {
        savedPresetPicker->setCurrentIndex(index);
        break;
      }
    }
  }
  // Recomputed here because the rebuilt list may have changed which entry is selected.
  deletePresetButton->setEnabled(!busy && savedPresetPicker->currentIndex() > 0);
}

// ---- Appearance

void MorvexViewController::viewDidAppear() {
  // Returns before the view exists or while the destructor is deleting it.
  if (!view_ || tearingDown_) return;
  view_->updateGeometry();
  layoutNow();
  // Focus goes to the plot only when its window is shown, so its keys work at once.
  if (view_->window() && view_->window()->isVisible()) {
    waveform->plot()->setFocus(Qt::OtherFocusReason);
  }
}

}  // namespace morvex
