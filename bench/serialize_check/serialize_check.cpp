// Writes what the engine makes of every document it is given, so that two builds can be compared byte
// for byte (bench/serialize_check/serialize_check.sh): the saved document with a base folder and
// without one, and the edited document of a cut whose silences are fixed, not analysed.
//   morvex-serialize-check OUT_DIR INPUT...
// An input is a document (read as dropped bytes) or a .fcpxml / .fcpxmld (read as a file). For each,
// OUT_DIR receives NAME.save, NAME.unbased and NAME.cut: the bytes, or "error: " and the description.
#include "engine/cut_analysis.h"
#include "engine/project.h"
#include "platform/core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

using namespace morvex;

// Two silences in every clip, at fixed fractions of its source range: pieces, trims and cuts of every kind.
std::vector<Span> fixedSilences(const QUrl&, MediaTime, MediaTime duration) {
  const double d = duration.seconds();
  return {Span{0.0, d * 0.2}, Span{d * 0.45, d * 0.7}};
}

void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
}

template <typename F>
QByteArray outcome(F&& make) {
  try {
    return make();
  } catch (const Error& e) {
    return "error: " + e.description().toUtf8();
  } catch (const std::exception& e) {
    return QByteArray("error: ") + e.what();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2) {
    std::fputs("usage: morvex-serialize-check OUT_DIR INPUT...\n", stderr);
    return 2;
  }
  const QDir out(args[0]);
  cut_analysis::setForTesting(fixedSilences);
  const QUrl base = QUrl::fromLocalFile(QStringLiteral("/Users/editor/Edit/"));
  for (const QString& input : args.mid(1)) {
    const QFileInfo info(input);
    const bool asFile = info.suffix().toLower().startsWith(QLatin1String("fcpxml"));
    const QString name = out.filePath(info.fileName());
    std::shared_ptr<const Project> project;
    std::shared_ptr<const Project> unbased;
    const QByteArray loaded = outcome([&] {
      if (asFile) {
        project = Project::load(QUrl::fromLocalFile(info.absoluteFilePath()));
      } else {
        QFile file(input);
        if (!file.open(QIODevice::ReadOnly)) return QByteArray("error: unreadable");
        const QByteArray bytes = file.readAll();
        project = Project::fromData(bytes, base);
        unbased = Project::fromData(bytes, std::nullopt);
      }
      return QByteArray();
    });
    if (!project) {
      write(name + QStringLiteral(".save"), loaded);
      continue;
    }
    write(name + QStringLiteral(".save"), outcome([&] { return project->serialize(); }));
    if (unbased) write(name + QStringLiteral(".unbased"), outcome([&] { return unbased->serialize(); }));
    write(name + QStringLiteral(".cut"), outcome([&] { return project->cut(CutSettings(), nullptr, {}).xml; }));
  }
  return 0;
}
