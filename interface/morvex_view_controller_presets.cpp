// The built-in presets and the user's saved presets of the settings card.
#include "interface/morvex_view_controller.h"

#include "interface/cut_presets.h"
#include "interface/localization.h"
#include "interface/workspace_controls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <array>
#include <cmath>

namespace morvex {

namespace {

using PresetTag = MorvexViewController::PresetTag;

// One built-in preset row: `tag` is matched against the tag a preset button passes in, and the
// three numbers are written as whole-millisecond texts into the silence, before and after fields.
struct PresetChoice {
  PresetTag tag;
  const char* key;
  int silence;
  int before;
  int after;
};

constexpr std::array<PresetChoice, 3> presetChoices{{
    {PresetTag::natural, "natural", 350, 180, 220},
    {PresetTag::fast, "fast", 250, 80, 100},
    {PresetTag::relaxed, "relaxed", 600, 250, 300},
}};

// Seconds to whole milliseconds, halves away from zero.
QString milliseconds(double seconds) { return QString::number(static_cast<long long>(std::round(seconds * 1000.0))); }

}  // namespace

// The threshold slider is left as it is; only the three duration fields change, and nothing
// happens while busy.
void MorvexViewController::preset(int tag) {
  if (busy) return;
  // Only the buttons' own tags name a preset; any other tag changes nothing.
  const auto row = std::find_if(presetChoices.begin(), presetChoices.end(),
                                [tag](const PresetChoice& choice) { return static_cast<int>(choice.tag) == tag; });
  if (row == presetChoices.end()) return;
  const PresetChoice& choice = *row;
  // Setting the texts in code sends no edit notification; the one invalidation follows.
  silence->setText(QString::number(choice.silence));
  before->setText(QString::number(choice.before));
  after->setText(QString::number(choice.after));
  invalidate();
}

// Every exit calls `updateButtons`, so the buttons follow the picker even when no preset is
// applied.
void MorvexViewController::applySavedPreset() {
  if (busy) {
    updateButtons();
    return;
  }
  const QVariant selected = savedPresetPicker->currentData();
  // An index of -1 means nothing is selected; a row whose data is not a string carries no preset
  // id.
  if (savedPresetPicker->currentIndex() < 0 || selected.typeId() != QMetaType::QString) {
    updateButtons();
    return;
  }
  const QString wanted = selected.toString();
  for (const SavedCutPreset& saved : presetStore->presets()) {
    // The id is compared without braces and ignoring case, so the same UUID in upper or lower case
    // still matches.
    if (saved.id.toString(QUuid::WithoutBraces).compare(wanted, Qt::CaseInsensitive) != 0) continue;
    threshold->setValue(static_cast<double>(saved.threshold));
    // The stored durations are seconds; for example 0.35 becomes "350".
    silence->setText(milliseconds(saved.silence));
    before->setText(milliseconds(saved.before));
    after->setText(milliseconds(saved.after));
    // The label reads back the slider's own value rather than the stored one, so it shows what the
    // control accepted.
    thresholdText->setText(QString::asprintf("%.1f dB", threshold->value()));
    invalidate();
    updateButtons();
    return;
  }
  updateButtons();
}

void MorvexViewController::saveCurrentPreset() {
  if (busy) return;
  CutSettings settings;
  // The fields are validated before the dialog opens; if reading fails, no dialog is shown.
  if (!attempt([&] { settings = readSettings(); })) return;
  AlertRequest request;
  request.messageText = L("savePreset");
  request.informativeText = L("presetNameHelp");
  // Only rows after the first prefill the name field; row 0 or an empty picker start it empty.
  request.textField = savedPresetPicker->currentIndex() > 0 ? savedPresetPicker->currentText() : QString();
  request.buttons = {L("savePreset"), L("close")};
  const AlertAnswer answer = panels().alert(request);
  if (answer.response != kAlertFirstButton) return;

  if (!attempt([&] { presetStore->save(answer.text, settings); })) return;
  std::optional<QUuid> savedID;
  // The new entry is found again by exact match on the trimmed name; with no match the picker is
  // refreshed without a selection.
  const QString trimmed = answer.text.trimmed();
  for (const SavedCutPreset& saved : presetStore->presets()) {
    if (saved.name == trimmed) {
      savedID = saved.id;
      break;
    }
  }
  refreshSavedPresets(savedID);
}

void MorvexViewController::deleteSavedPreset() {
  if (busy) return;
  const QVariant selected = savedPresetPicker->currentData();
  if (savedPresetPicker->currentIndex() < 0 || selected.typeId() != QMetaType::QString) return;
  const QUuid id = QUuid::fromString(selected.toString());
  // A string that does not parse as a UUID yields a null id and ends without asking.
  if (id.isNull()) return;

  AlertRequest request;
  request.messageText = L("deletePreset");
  request.informativeText = savedPresetPicker->currentText();
  request.buttons = {L("deletePreset"), L("close")};
  if (panels().alert(request).response != kAlertFirstButton) return;

  if (!attempt([&] { presetStore->remove(id); })) return;
  refreshSavedPresets();
}

}  // namespace morvex
