/*
 * Keeps the interface language and its texts in one process-wide State. The current code is worked
 * out at first use from the stored choice, then the system's preferred languages, then English,
 * and is cached until select, useSettings or usePreferredLanguages replaces or clears it. Texts
 * come from a JSON resource decoded once, or from a test catalogue, and are looked up in the
 * current language, then in English, then fall back to the key itself. parseLocalizedMilliseconds
 * maps digits of any script to ASCII before a strict decimal parse. select stores the choice and
 * then fires LanguageNotifier's one signal.
 */
#include "interface/localization.h"

#include "interface/user_defaults.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <regex>

namespace morvex {

namespace {

const QString kLanguageKey = QStringLiteral("MorvexLanguage");
const QString kPlaceholder = QStringLiteral("%@");

// Reached only through state(), so every function here shares one instance, created on first call.
struct State {
  QSettings* settings = nullptr;  // nullptr: the deliverable's own settings
  std::optional<QString> code;    // computed at first use
  // Set by useCatalog; when present it replaces the resource catalogue entirely.
  std::optional<Localization::Catalog> catalogOverride;
  std::optional<QStringList> preferredOverride;
};

State& state() {
  static State s;
  return s;
}

QSettings& settings() {
  State& s = state();
  return s.settings ? *s.settings : standardUserDefaults();
}

bool isLanguage(const QString& code) {
  for (const AppLanguage& language : Localization::languages()) {
    if (language.code == code) return true;
  }
  return false;
}

QString firstCode() {
  // A stored value counts only if it is a string naming one of the table's languages; anything
  // else falls through to the system list.
  const QVariant stored = DefaultsAccess(settings()).value(kLanguageKey);
  if (stored.metaType().id() == QMetaType::QString && isLanguage(stored.toString())) return stored.toString();
  const State& s = state();
  // Identifiers are tried in order and the first one match accepts wins, e.g. ["pt-BR", "en-US"]
  // gives "pt".
  const QStringList preferred = s.preferredOverride ? *s.preferredOverride : QLocale::system().uiLanguages();
  for (const QString& identifier : preferred) {
    if (auto code = Localization::match(identifier)) return *code;
  }
  // Reached when no identifier matches, an empty list included.
  return QStringLiteral("en");
}

const Localization::Catalog& resourceCatalog() {
  // Decoded on first use only; an unopened resource gives the empty catalogue, so every text then
  // reads back as its key.
  static const Localization::Catalog catalog = [] {
    QFile file(QStringLiteral(":/Localizations.json"));
    if (!file.open(QIODevice::ReadOnly)) return Localization::Catalog{};
    return Localization::decodeCatalog(file.readAll());
  }();
  return catalog;
}

}  // namespace

namespace Localization {

const std::vector<AppLanguage>& languages() {
  // Names in precomposed form (NFC), as they are shown in the language pop-up.
  static const std::vector<AppLanguage> table{
      {QStringLiteral("en"), QStringLiteral("English")},
      {QStringLiteral("ru"), QStringLiteral("Русский")},
      {QStringLiteral("es"), QStringLiteral("Español")},
      {QStringLiteral("de"), QStringLiteral("Deutsch")},
      {QStringLiteral("tr"), QStringLiteral("Türkçe")},
      {QStringLiteral("fa"), QStringLiteral("فارسی")},
      {QStringLiteral("fr"), QStringLiteral("Français")},
      {QStringLiteral("ja"), QStringLiteral("日本語")},
      {QStringLiteral("pt"), QStringLiteral("Português")},
      {QStringLiteral("zh-Hans"), QStringLiteral("简体中文")},
      {QStringLiteral("vi"), QStringLiteral("Tiếng Việt")},
      {QStringLiteral("it"), QStringLiteral("Italiano")},
      {QStringLiteral("ar"), QStringLiteral("العربية")},
      {QStringLiteral("pl"), QStringLiteral("Polski")},
      {QStringLiteral("el"), QStringLiteral("Ελληνικά")},
      {QStringLiteral("nl"), QStringLiteral("Nederlands")},
      {QStringLiteral("id"), QStringLiteral("Bahasa Indonesia")},
      {QStringLiteral("ko"), QStringLiteral("한국어")},
      {QStringLiteral("cs"), QStringLiteral("Čeština")},
      {QStringLiteral("th"), QStringLiteral("ไทย")},
  };
  return table;
}

Catalog decodeCatalog(const QByteArray& json) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(json, &error);
  // A parse error or a root that is not an object gives the empty catalogue.
  if (error.error != QJsonParseError::NoError || !document.isObject()) return {};
  Catalog catalog;
  const QJsonObject root = document.object();
  for (auto language = root.begin(); language != root.end(); ++language) {
    // One non-object language, or below at 152 one non-string text, discards the whole catalogue,
    // not just that entry.
    if (!language.value().isObject()) return {};
    const QJsonObject texts = language.value().toObject();
    // operator[] creates the language even when its object is empty, so such a language is still
    // present in the catalogue.
    QHash<QString, QString>& entries = catalog[language.key()];
    for (auto entry = texts.begin(); entry != texts.end(); ++entry) {
      if (!entry.value().isString()) return {};
      entries.insert(entry.key(), entry.value().toString());
    }
  }
  return catalog;
}

const Catalog& catalog() {
  const State& s = state();
  return s.catalogOverride ? *s.catalogOverride : resourceCatalog();
}

QString code() {
  State& s = state();
  // Cached until useSettings or usePreferredLanguages resets it, or select overwrites it.
  if (!s.code) s.code = firstCode();
  return *s.code;
}

std::optional<QString> match(const QString& identifier) {
  // Underscores become hyphens and case is folded before only the first piece is compared: "zh_TW"
  // becomes "zh-tw", first piece "zh", result "zh-Hans"; "EN_us" gives "en".
  const QString lowered = QString(identifier).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
  const QStringList pieces = lowered.split(QLatin1Char('-'), Qt::SkipEmptyParts);
  const QString first = pieces.isEmpty() ? QString() : pieces.first();
  // Every Chinese variant, simplified or traditional, is shown in the one Chinese catalogue.
  if (first == QLatin1String("zh")) return QStringLiteral("zh-Hans");
  // An empty identifier leaves an empty first piece, which names no language.
  if (isLanguage(first)) return first;
  return std::nullopt;
}

bool isRTL() {
  const QString current = code();
  return current == QLatin1String("fa") || current == QLatin1String("ar");
}

void select(const QString& newCode) {
  // An unknown code changes nothing: nothing is stored and no signal is sent.
  if (!isLanguage(newCode)) return;
  // The cache is set before the write and the signal, so every slot reached by languageChanged
  // already reads the new code.
  state().code = newCode;
  // Under the lock, so that the write carries no other window's values as they stood before its change.
  DefaultsAccess(settings()).setValue(kLanguageKey, newCode);
  emit LanguageNotifier::instance()->languageChanged();
}

QString text(const QString& key, const QStringList& arguments) {
  const Catalog& texts = catalog();
  QString result = key;
  // Lookup order is the current language, then English, then the key unchanged; a key missing from
  // both reads back as itself.
  const auto current = texts.constFind(code());
  const auto english = texts.constFind(QStringLiteral("en"));
  if (current != texts.constEnd() && current->contains(key)) {
    result = current->value(key);
  } else if (english != texts.constEnd() && english->contains(key)) {
    result = english->value(key);
  }
  // Each argument takes the first placeholder of the text as it stands, so a placeholder inside an
  // earlier argument is filled by the next one.
  for (const QString& argument : arguments) {
    const qsizetype at = result.indexOf(kPlaceholder);
    // Arguments beyond the placeholders are dropped; too few leave placeholders in place, e.g. "%@
    // of %@" with ["1"] gives "1 of %@".
    if (at < 0) break;
    result.replace(at, kPlaceholder.size(), argument);
  }
  return result;
}

void useSettings(QSettings* replacement) {
  State& s = state();
  s.settings = replacement;
  // The next code() works the language out again against the new settings.
  s.code.reset();
}

// Leaves the cached code alone, since the code never depends on the catalogue.
void useCatalog(std::optional<Catalog> replacement) { state().catalogOverride = std::move(replacement); }

void usePreferredLanguages(std::optional<QStringList> identifiers) {
  State& s = state();
  s.preferredOverride = std::move(identifiers);
  s.code.reset();
}

}  // namespace Localization

std::optional<double> parseLocalizedMilliseconds(const QString& text) {
  const QString trimmed = text.trimmed();
  std::string ascii;
  ascii.reserve(static_cast<size_t>(trimmed.size()));
  bool foreign = false;
  // Works per code point, so characters outside the Basic Multilingual Plane are judged whole
  // rather than as surrogate halves.
  for (char32_t c : trimmed.toUcs4()) {
    const double value = u_getNumericValue(static_cast<UChar32>(c));
    // Any character whose Unicode numeric value is a whole 0 to 9 becomes that ASCII digit, so
    // Arabic-Indic or fullwidth digits read as 0 to 9, while fractions and larger values do not.
    if (value != U_NO_NUMERIC_VALUE && value >= 0 && value <= 9 && std::floor(value) == value) {
      ascii.push_back(static_cast<char>('0' + static_cast<int>(value)));
    } else if (c == U',' || c == U'\u066B') {
      ascii.push_back('.');
    } else if (c == U'\u2212') {
      ascii.push_back('-');
    } else if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
    } else {
      foreign = true;  // copied unchanged, which no number can hold
      break;
    }
  }
  if (foreign || ascii.empty()) return std::nullopt;
  // The decimal form only: no hexadecimal, no inf or nan words, no blanks.
  static const std::regex decimal(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
  // "12." and ".5" pass; ".", "1e5x" and "1,2,3" mapped to "1.2.3" fail.
  if (!std::regex_match(ascii, decimal)) return std::nullopt;
  const char* begin = ascii.data();
  const char* end = begin + ascii.size();
  if (*begin == '+') ++begin;  // from_chars takes no plus sign
  double number = 0;
  // The general format takes both fixed and exponent forms, so "1e3" reads as 1000.
  const auto [stop, error] = std::from_chars(begin, end, number, std::chars_format::general);
  if (error != std::errc() || stop != end) return std::nullopt;
  // The range is inclusive: 0 and 10000 pass, 10000.5 does not.
  if (!std::isfinite(number) || number < 0 || number > 10000) return std::nullopt;
  return number == 0 ? 0.0 : number;  // -0 reads as 0
}

// Function-local static, so every caller connects to and emits on the same object.
LanguageNotifier* LanguageNotifier::instance() {
  static LanguageNotifier notifier;
  return &notifier;
}

}  // namespace morvex
