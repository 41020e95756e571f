// One window of a deliverable as far as its settings go: like the controller it keeps one preset store
// and one media-access keeper for its whole life over the deliverable's own settings, and it changes
// them on command, so that a test can run two windows, each a process of its own, side by side.
// With "--file-time-tick MS" it runs as on a file system that stamps files in ticks of MS milliseconds.
// Commands, one a line on standard input; each answer ends with a line "ok" or "error: TEXT":
//
//   save NAME               saves a preset
//   saves PREFIX COUNT      saves PREFIX1 ... PREFIXCOUNT back to back
//   remove NAME             removes the preset of that name
//   grant FOLDER            grants a media folder
//   grants FOLDER COUNT     grants FOLDER/1 ... FOLDER/COUNT back to back
//   languages CODE COUNT    selects "en" and CODE in turn, COUNT times each, CODE last
//   alternate language|preset COUNT
//                           changes one value COUNT times, each time to another of the same size (the
//                           language, the minimum silence of the preset "Alternating"), and before each
//                           change checks that the file still holds the one it wrote last; every
//                           write of its own that another window lost is an error; prints wrote= and
//                           the value written last
//   stored language|preset  prints the value of "alternate" that the file holds
//   list                    prints presets=, bookmarks= (the folders) and language= lines as stored
#include "interface/cut_presets.h"
#include "interface/localization.h"
#include "interface/media_access.h"
#include "interface/user_defaults.h"
#include "platform/core/deliverable.h"
#include "platform/core/error.h"
#include "platform/files/bookmarks.h"
#include "platform/files/locked_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <string>

namespace morvex {
const char kDeliverableName[] = "Morvex";
}

namespace {

using namespace morvex;

void print(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

void list(const CutPresetStore& presets) {
  QStringList names;
  for (const SavedCutPreset& preset : presets.presets()) names << preset.name;
  print(QStringLiteral("presets=") + names.join(QLatin1Char(',')));
  DefaultsAccess stored(standardUserDefaults());
  QStringList folders;
  for (const QVariant& data : stored.value(QStringLiteral("TrovaneMediaFolderBookmarks.v1")).toList()) {
    const auto resolved = files::resolveBookmark(data.toByteArray());
    folders << (resolved ? resolved->url.toLocalFile() : QStringLiteral("?"));
  }
  print(QStringLiteral("bookmarks=") + folders.join(QLatin1Char(',')));
  print(QStringLiteral("language=") + stored.value(QStringLiteral("MorvexLanguage")).toString());
}

// The value of its own that the file holds now, read past every cache of this process: from a copy
// under a name never read before.
QString storedValue(const QString& what) {
  DefaultsAccess locked(standardUserDefaults());  // no other window's write halfway
  QTemporaryDir folder;
  const QString copy = folder.filePath(QStringLiteral("copy.conf"));
  if (!QFile::copy(standardUserDefaults().fileName(), copy)) return QString();
  QSettings stored(copy, QSettings::IniFormat);
  if (what == QLatin1String("language")) return stored.value(QStringLiteral("MorvexLanguage")).toString();
  for (const SavedCutPreset& preset : CutPresetStore(stored).presets()) {
    if (preset.name == QLatin1String("Alternating")) return QString::number(preset.silence);
  }
  return QString();
}

// Values of one size that do not come back soon: the languages of two letters, and minimum silences
// of three decimals.
QStringList alternatives(bool language) {
  QStringList values;
  if (language) {
    for (const AppLanguage& each : Localization::languages()) {
      if (each.code.size() == 2) values << each.code;
    }
  } else {
    for (int i = 101; i <= 999; ++i) {
      if (i % 10 != 0) values << QStringLiteral("0.%1").arg(i);
    }
  }
  return values;
}

void alternate(const QString& what, int count, CutPresetStore& presets) {
  const bool language = what == QLatin1String("language");
  const QStringList values = alternatives(language);
  const auto value = [&values](int i) { return values[i % values.size()]; };
  int lost = 0;
  for (int i = 0; i < count; ++i) {
    if (i > 0 && storedValue(what) != value(i - 1)) ++lost;
    if (language) {
      Localization::select(value(i));
    } else {
      presets.save(QStringLiteral("Alternating"), CutSettings(-40, value(i).toDouble(), 0.1, 0.2));
    }
  }
  if (storedValue(what) != value(count - 1)) ++lost;
  if (lost > 0) throw PlatformError(QStringLiteral("probe"), lost, QStringLiteral("%1 writes lost").arg(lost));
  print(QStringLiteral("wrote=") + value(count - 1));
}

void run(const QStringList& words, CutPresetStore& presets, MediaAccess& access) {
  const QString command = words.value(0);
  const int count = words.value(2).toInt();
  const CutSettings settings(-40, 0.5, 0.1, 0.2);
  if (command == QLatin1String("save")) {
    presets.save(words.value(1), settings);
  } else if (command == QLatin1String("saves")) {
    for (int i = 1; i <= count; ++i) presets.save(words.value(1) + QString::number(i), settings);
  } else if (command == QLatin1String("remove")) {
    for (const SavedCutPreset& preset : presets.presets()) {
      if (preset.name == words.value(1)) presets.remove(preset.id);
    }
  } else if (command == QLatin1String("grant")) {
    access.grant(QUrl::fromLocalFile(words.value(1)));
  } else if (command == QLatin1String("grants")) {
    for (int i = 1; i <= count; ++i) access.grant(QUrl::fromLocalFile(QDir(words.value(1)).filePath(QString::number(i))));
  } else if (command == QLatin1String("languages")) {
    for (int i = 0; i < count; ++i) {
      Localization::select(QStringLiteral("en"));
      Localization::select(words.value(1));
    }
  } else if (command == QLatin1String("alternate")) {
    alternate(words.value(1), count, presets);
  } else if (command == QLatin1String("stored")) {
    print(storedValue(words.value(1)));
  } else if (command == QLatin1String("list")) {
    list(presets);
  } else {
    throw PlatformError(QStringLiteral("probe"), 1, QStringLiteral("unknown command ") + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.value(1) == QLatin1String("--file-time-tick")) files::simulateFileTimeTicks(arguments.value(2).toLongLong());
  CutPresetStore presets;
  MediaAccess access;
  std::string line;
  while (std::getline(std::cin, line)) {
    try {
      run(QString::fromStdString(line).split(QLatin1Char(' '), Qt::SkipEmptyParts), presets, access);
      print(QStringLiteral("ok"));
    } catch (const Error& e) {
      print(QStringLiteral("error: ") + e.description());
    }
  }
  return 0;
}
