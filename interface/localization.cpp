// Placeholder until the catalogue lands: every text is its key, the language is English.
#include "interface/localization.h"

namespace morvex {

namespace Localization {

const std::vector<AppLanguage>& languages() {
  static const std::vector<AppLanguage> table{{QStringLiteral("en"), QStringLiteral("English")}};
  return table;
}

const QHash<QString, QHash<QString, QString>>& catalog() {
  static const QHash<QString, QHash<QString, QString>> empty;
  return empty;
}

QString code() { return QStringLiteral("en"); }
std::optional<QString> match(const QString&) { return std::nullopt; }
bool isRTL() { return false; }
void select(const QString&) { emit LanguageNotifier::instance()->languageChanged(); }
QString text(const QString& key, const QStringList&) { return key; }
void useSettings(QSettings*) {}

}  // namespace Localization

std::optional<double> parseLocalizedMilliseconds(const QString&) { return std::nullopt; }

LanguageNotifier* LanguageNotifier::instance() {
  static LanguageNotifier notifier;
  return &notifier;
}

}  // namespace morvex
