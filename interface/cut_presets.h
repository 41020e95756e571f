#pragma once

#include "engine/types.h"
#include "interface/user_defaults.h"

#include <QString>
#include <QUuid>

#include <vector>

class QSettings;

namespace morvex {

namespace refusal {

// What saving a preset with a bad name or settings is refused with; the engine's sentences are in
// engine/refusals.h.
inline const QString invalidPreset = QStringLiteral("プリセット名は1〜80文字、設定値は有効な範囲で入力してください。");

}  // namespace refusal

// One user preset: the four cut settings under a name.
struct SavedCutPreset {
  SavedCutPreset(QUuid id, QString name, float threshold, double silence, double before, double after)
      : id(id), name(std::move(name)), threshold(threshold), silence(silence), before(before), after(after) {}

  QUuid id;
  QString name;
  float threshold;  // dBFS
  double silence;   // seconds
  double before;    // seconds
  double after;     // seconds

  CutSettings settings() const { return CutSettings(threshold, silence, before, after); }
  // A name of 1 to 80 user-perceived characters (not blank) and settings in the ranges the
  // interface offers.
  bool isValid() const;

  friend bool operator==(const SavedCutPreset&, const SavedCutPreset&) = default;
};

// The user presets, kept as one JSON array under "TrovaneSavedPresets.v1". No cache: every operation
// reads the stored file again, and a save or removal changes it under the lock that every window of the
// deliverable takes. Main thread only.
class CutPresetStore {
 public:
  explicit CutPresetStore(QSettings& defaults = standardUserDefaults()) : defaults(defaults) {}

  // The valid stored presets in stored order; nothing when the stored value cannot be read.
  std::vector<SavedCutPreset> presets() const;
  // Adds a preset, or replaces the one of the same (trimmed) name keeping its id. Throws CutError
  // for an invalid name or settings.
  void save(const QString& name, const CutSettings& settings);
  // Deletes every preset with the id; rewrites the list also when none was found.
  void remove(const QUuid& id);

  QSettings& defaults;

 private:
  const QString key = QStringLiteral("TrovaneSavedPresets.v1");
};

// User-perceived characters (extended grapheme clusters).
qsizetype graphemeCount(const QString& text);

}  // namespace morvex
