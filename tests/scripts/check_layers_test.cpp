// The layering checker on a small tree made here, with faults planted beside includes that are allowed:
// it must name each fault, and nothing else, however an include is spelled.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvex::test {
namespace {

struct Checked {
  int status = -1;
  QString output;
};

Checked runChecker(const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(QStringLiteral(MORVEX_PYTHON), QStringList{QStringLiteral(MORVEX_LAYER_CHECKER)} + arguments);
  // The checker reads a few files; a minute is a bound against a hang, not an expected time.
  if (!process.waitForFinished(60000)) {
    process.kill();
    process.waitForFinished();
  }
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          QString::fromUtf8(process.readAll())};
}

struct IncludeCase {
  const char* file;
  const char* line;
  bool fault;
};

// One include per line, so that each case's line number is its place among the cases of its file.
const std::vector<IncludeCase> kCases = {
    // The faults a list of class names let through.
    {"platform/extension_kit/host.h", "#include <QWidget>", true},
    {"engine/drawing.cpp", "#include <QPen>", true},
    {"engine/startup.h", "#include <QGuiApplication>", true},
    // Every spelling of a Qt header counts as its module.
    {"engine/drawing.cpp", "#include <QtGui/QPainterPath>", true},
    {"engine/drawing.cpp", "#include <qfont.h>", true},
    {"engine/drawing.cpp", "#include <QtWidgets>", true},
    {"engine/drawing.cpp", "#include \"QtWidgets/QWidget\"", true},
    {"engine/drawing.cpp", "#include <QtCore/../QtWidgets/QWidget>", true},
    {"engine/drawing.cpp", "#include <qt6/QtGui/QImage>", true},
    // A platform source may use the modules the platform links privately, and no other.
    {"platform/output.cpp", "#include <QNetworkAccessManager>", true},
    {"platform/output.cpp", "#include <QWidget>", false},
    {"platform/output.cpp", "#include <QGuiApplication>", false},
    {"platform/output.cpp", "#include <QAudioSink>", false},
    {"platform/output.cpp", "#include <QtGui/QImage>", false},
    // The engine's tests follow the engine.
    {"tests/engine/drawing_test.cpp", "#include <QImage>", true},
    {"tests/engine/drawing_test.cpp", "#include <QTemporaryDir>", false},
    // QtCore and headers that are not Qt's pass everywhere.
    {"engine/drawing.cpp", "#include <QString>", false},
    {"engine/drawing.cpp", "#include <QtCore/QUrl>", false},
    {"engine/drawing.cpp", "#include <vector>", false},
    {"platform/extension_kit/host.h", "#include <QObject>", false},
    {"platform/extension_kit/host.h", "#include <memory>", false},
    // Above the engine the layering leaves Qt alone.
    {"interface/view.cpp", "#include <QWidget>", false},
    {"interface/view.h", "#include <QPen>", false},
    // A project header counts as the file it names, however the path is spelled.
    {"engine/controller_use.cpp", "#include \"../interface/morvex_view_controller.h\"", true},
    {"engine/controller_use.cpp", "#include <interface/morvex_view_controller.h>", true},
    {"engine/controller_use.cpp", "#include \"engine/../interface/morvex_view_controller.h\"", true},
    {"engine/controller_use.cpp", "#include_next <interface/morvex_view_controller.h>", true},
    {"engine/controller_use.cpp", "/* moved */ #  include \"../interface/morvex_view_controller.h\"", true},
    {"engine/controller_use.cpp", "%:include \"../interface/morvex_view_controller.h\"", true},
    {"interface/media_use.cpp", "#include \"./platform/media/detail/media_file.h\"", true},
    {"interface/media_use.cpp", "#include <platform/media/detail/media_file.h>", true},
    {"interface/media_use.cpp", "#include \"../engine/project.h\"", false},
    {"interface/media_use.cpp", "#include <engine/project.h>", false},
    {"platform/media/media_asset.cpp", "#include \"detail/media_file.h\"", false},
    {"engine/project.cpp", "#include \"project.h\"", false},
    // A quoted include finds the file beside the including one first.
    {"engine/controller_use.cpp", "#include \"interface/morvex_view_controller.h\"", false},
    // Comments hide no include and make none.
    {"engine/controller_use.cpp", "// #include \"../interface/morvex_view_controller.h\"", false},
    {"engine/controller_use.cpp", "int x; /* #include \"../interface/morvex_view_controller.h\" */", false},
    // What names no file of the tree that can be judged is refused.
    {"engine/controller_use.cpp", "#include MORVEX_CONTROLLER_HEADER", true},
    {"engine/controller_use.cpp", "#include \"../../outside.h\"", true},
    // A file of another kind that a source includes is compiled with it.
    {"engine/tables.inc", "#include \"../interface/morvex_view_controller.h\"", true},
    {"engine/tables_use.cpp", "#include \"tables.inc\"", false},
};

// Headers the cases name, planted empty; engine/interface/ is the engine's own folder of that name.
const std::vector<const char*> kHeaders = {
    "interface/morvex_view_controller.h", "engine/interface/morvex_view_controller.h", "engine/project.h",
    "platform/media/detail/media_file.h", "../outside.h",
};

void writeFile(const QString& path, const QByteArray& bytes) {
  EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  QFile out(path);
  EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
  out.write(bytes);
}

// Plants the tree in `root`/src and answers the start of the line the checker prints for each case:
// "<file>:<line>: ".
std::vector<QString> plant(const QString& root) {
  const QString tree = root + QStringLiteral("/src/");
  std::vector<QString> named;
  QMap<QString, int> lines;
  QMap<QString, QByteArray> texts;
  for (const IncludeCase& c : kCases) {
    const QString file = QString::fromUtf8(c.file);
    const int line = ++lines[file];
    texts[file] += QByteArray(c.line) + '\n';
    named.push_back(file + QLatin1Char(':') + QString::number(line) + QStringLiteral(": "));
  }
  for (const char* header : kHeaders) writeFile(tree + QString::fromUtf8(header), QByteArray());
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) writeFile(tree + it.key(), it.value());
  return named;
}

TEST(LayerChecker, NamesEachPlantedFaultAndNothingElse) {
  QTemporaryDir tree;
  ASSERT_TRUE(tree.isValid());
  const std::vector<QString> named = plant(tree.path());
  const Checked checked = runChecker({QStringLiteral("--qt-include"), QStringLiteral(MORVEX_QT_INCLUDE_DIR),
                                      tree.path() + QStringLiteral("/src")});
  EXPECT_EQ(checked.status, 1) << checked.output.toStdString();

  const QStringList faults = checked.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)
                                 .filter(QRegularExpression(QStringLiteral("^[^ :]+:\\d+: ")));
  int expected = 0;
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE((named[i] + QString::fromUtf8(kCases[i].line)).toStdString());
    QStringList lines;
    for (const QString& fault : faults) {
      if (fault.startsWith(named[i])) lines << fault;
    }
    if (kCases[i].fault) {
      ++expected;
      EXPECT_EQ(lines.size(), 1) << checked.output.toStdString();
    } else {
      EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('\n')).toStdString();
    }
  }
  EXPECT_EQ(faults.size(), expected) << checked.output.toStdString();
}

// Without Qt's folders no Qt header would be recognised: the checker refuses instead of passing.
TEST(LayerChecker, RefusesToJudgeWithoutQtsIncludeDirectory) {
  QTemporaryDir tree;
  ASSERT_TRUE(tree.isValid());
  plant(tree.path());
  const Checked checked = runChecker(
      {QStringLiteral("--qt-include"), tree.path() + QStringLiteral("/absent"), tree.path() + QStringLiteral("/src")});
  EXPECT_EQ(checked.status, 2) << checked.output.toStdString();
  EXPECT_TRUE(checked.output.contains(QStringLiteral("no Qt include directory"))) << checked.output.toStdString();
}

}  // namespace
}  // namespace morvex::test
