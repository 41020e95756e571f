#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QSettings;

namespace morvex {

struct AppLanguage {
  QString code;
  QString name;
};

// The 20 interface languages, the catalogue of texts and the current language. Main thread only.
namespace Localization {

const std::vector<AppLanguage>& languages();
// language code -> key -> text, read once from the deliverable's "Localizations" resource.
const QHash<QString, QHash<QString, QString>>& catalog();
QString code();
std::optional<QString> match(const QString& identifier);
bool isRTL();
// Stores the choice and announces the change through LanguageNotifier.
void select(const QString& code);
QString text(const QString& key, const QStringList& arguments = {});

// Where the choice is stored; the deliverable's settings by default. Tests point it at a temporary
// file. Resets the current code so that it is computed again.
void useSettings(QSettings* settings);

using Catalog = QHash<QString, QHash<QString, QString>>;

// Decodes a catalogue file: one object of language objects of strings. Anything else gives the empty
// catalogue.
Catalog decodeCatalog(const QByteArray& json);

// Tests replace the catalogue or the system's preferred languages; nullopt restores the real ones.
// Replacing the preferred languages resets the current code.
void useCatalog(std::optional<Catalog> catalog);
void usePreferredLanguages(std::optional<QStringList> identifiers);

}  // namespace Localization

template <typename... Args>
QString L(const QString& key, const Args&... arguments) {
  return Localization::text(key, QStringList{QString(arguments)...});
}

// Reads a number of milliseconds typed in any script; nothing when it is not one in 0...10000.
std::optional<double> parseLocalizedMilliseconds(const QString& text);

// One application-wide notifier standing in for the notification "MorvexLanguageChanged".
class LanguageNotifier : public QObject {
  Q_OBJECT
 public:
  static LanguageNotifier* instance();

 signals:
  void languageChanged();
};

}  // namespace morvex
