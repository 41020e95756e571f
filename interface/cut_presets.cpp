/*
 * Stores the user's named cut presets as one compact JSON array of objects in the settings and
 * reads them back. Every read goes through decodeList, which rejects the whole stored value when
 * it is not a byte array, not a JSON array, or any element has a missing or mistyped field. It
 * then drops, one by one, presets that decode but fail isValid. save and remove each read, change
 * and write the list inside one DefaultsAccess. Ids are written upper-case without braces, and
 * thresholds in the float's shortest decimal form.
 */
#include "interface/cut_presets.h"

#include "engine/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>

#include <unicode/ubrk.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>

namespace morvex {

namespace {

// isfinite is checked first, so NaN and infinities fail every range; both bounds are inclusive.
bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

// Only the 36-character form, in either case, as the stored format has it.
std::optional<QUuid> parseUuid(const QString& text) {
  static const QRegularExpression form(QStringLiteral(
      "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
  if (!form.match(text).hasMatch()) return std::nullopt;
  const QUuid id = QUuid::fromString(text);
  if (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
  return id;
}

std::optional<SavedCutPreset> decodePreset(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject object = value.toObject();
  const QJsonValue id = object.value(QLatin1String("id"));
  const QJsonValue name = object.value(QLatin1String("name"));
  const QJsonValue threshold = object.value(QLatin1String("threshold"));
  const QJsonValue silence = object.value(QLatin1String("silence"));
  const QJsonValue before = object.value(QLatin1String("before"));
  const QJsonValue after = object.value(QLatin1String("after"));
  // Every field must be present with the right JSON type, so a missing field or a number stored as
  // a string rejects the object; isDouble accepts any JSON number.
  if (!id.isString() || !name.isString() || !threshold.isDouble() || !silence.isDouble() ||
      !before.isDouble() || !after.isDouble())
    return std::nullopt;
  const auto uuid = parseUuid(id.toString());
  if (!uuid) return std::nullopt;
  // A number beyond single precision cannot be the threshold at all (not merely out of range).
  const double db = threshold.toDouble();
  // This is checked before the float conversion, because converting a double outside float's range
  // is undefined. For example, 1e39 is refused here, while 1e30 passes and is later dropped by
  // isValid.
  if (std::abs(db) > double(std::numeric_limits<float>::max())) return std::nullopt;
  return SavedCutPreset(*uuid, name.toString(), float(db), silence.toDouble(), before.toDouble(),
                        after.toDouble());
}

// The double that prints as the float's shortest decimal form, so that -32.1f is stored as -32.1.
double shortestDouble(float value) {
  // to_chars with no precision writes the shortest text that round-trips the float, so -32.1f
  // gives "-32.1". from_chars then reads the double -32.1 instead of the -32.099998… that
  // double(value) gives. If from_chars fails, result keeps the widened value.
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return double(value);
  double result = double(value);
  std::from_chars(buffer, end, result);
  return result;
}

QJsonObject encodePreset(const SavedCutPreset& preset) {
  return QJsonObject{
      {QStringLiteral("id"), preset.id.toString(QUuid::WithoutBraces).toUpper()},
      {QStringLiteral("name"), preset.name},
      {QStringLiteral("threshold"), shortestDouble(preset.threshold)},
      {QStringLiteral("silence"), preset.silence},
      {QStringLiteral("before"), preset.before},
      {QStringLiteral("after"), preset.after},
  };
}

// The valid presets of a stored value; nothing when it cannot be read at all.
std::vector<SavedCutPreset> decodeList(const QVariant& stored) {
  // Any stored type other than a byte array counts as unreadable and gives an empty list.
  if (stored.metaType().id() != QMetaType::QByteArray) return {};
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) return {};
  std::vector<SavedCutPreset> decoded;
  for (const QJsonValue& value : document.array()) {
    auto preset = decodePreset(value);
    if (!preset) return {};  // one bad object loses the whole list
    decoded.push_back(std::move(*preset));
  }
  // Validity is checked only after every object decoded. An out-of-range preset is dropped alone,
  // while a malformed one empties the list.
  std::vector<SavedCutPreset> valid;
  for (auto& preset : decoded) {
    if (preset.isValid()) valid.push_back(std::move(preset));
  }
  return valid;
}

QByteArray encodeList(const std::vector<SavedCutPreset>& list) {
  QJsonArray array;
  for (const SavedCutPreset& preset : list) array.append(encodePreset(preset));
  return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

}  // namespace

// Counts clusters with an ICU character break iterator over Qt's own UTF-16 buffer. A flag emoji
// made of two surrogate pairs counts as 1, not 4.
qsizetype graphemeCount(const QString& text) {
  if (text.isEmpty()) return 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
      ubrk_open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()), &status),
      &ubrk_close);
  if (U_FAILURE(status) || !breaks) return text.size();  // not expected; UTF-16 units overcount
  qsizetype count = 0;
  ubrk_first(breaks.get());
  while (ubrk_next(breaks.get()) != UBRK_DONE) ++count;
  return count;
}

bool SavedCutPreset::isValid() const {
  // Blankness is judged on the trimmed name, but the 80-character limit counts the name as given,
  // spaces included.
  return !name.trimmed().isEmpty() && graphemeCount(name) <= 80 && within(threshold, -60, -10) &&
         within(silence, 0, 10) && within(before, 0, 10) && within(after, 0, 10);
}

std::vector<SavedCutPreset> CutPresetStore::presets() const {
  return decodeList(DefaultsAccess(defaults).value(key));
}

void CutPresetStore::save(const QString& name, const CutSettings& settings) {
  const QString trimmed = name.trimmed();
  DefaultsAccess access(defaults);  // from the read to the write: another window's save is not lost
  std::vector<SavedCutPreset> list = decodeList(access.value(key));
  // Names match exactly (case-sensitive) after trimming. A match keeps the old id, so anything
  // holding that id still finds the preset.
  auto same = std::find_if(list.begin(), list.end(), [&](const SavedCutPreset& p) { return p.name == trimmed; });
  const QUuid id = same != list.end() ? same->id : QUuid::createUuid();
  SavedCutPreset preset(id, trimmed, settings.threshold, settings.minimumSilence, settings.beforeSpeech,
                        settings.afterSpeech);
  // Validation comes before any write, so a refused save leaves the stored list untouched.
  if (!preset.isValid()) {
    throw CutError(refusal::invalidPreset);
  }
  if (same != list.end()) {
    *same = std::move(preset);
  } else {
    list.push_back(std::move(preset));
  }
  // The rewrite also drops stored presets that failed isValid. An unreadable stored value becomes
  // a list holding only this preset.
  access.setValue(key, encodeList(list));
}

void CutPresetStore::remove(const QUuid& id) {
  DefaultsAccess access(defaults);
  std::vector<SavedCutPreset> list = decodeList(access.value(key));
  // Removes every preset with the id. The list is written back even when nothing matched, which
  // also drops stored invalid presets.
  std::erase_if(list, [&](const SavedCutPreset& p) { return p.id == id; });
  access.setValue(key, encodeList(list));
}

}  // namespace morvex
