// The layering checker on a small tree made here, with faults planted beside includes that are allowed:
// it must name each fault, and nothing else.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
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
  const char* include;
  bool fault;
};

// One include per line, so that each case's line number is its place among the cases of its file.
const std::vector<IncludeCase> kCases = {
    // The faults a list of class names let through.
    {"platform/extension_kit/host.h", "<QWidget>", true},
    {"engine/drawing.cpp", "<QPen>", true},
    {"engine/startup.h", "<QGuiApplication>", true},
    // Every spelling of a Qt header counts as its module.
    {"engine/drawing.cpp", "<QtGui/QPainterPath>", true},
    {"engine/drawing.cpp", "<qfont.h>", true},
    {"engine/drawing.cpp", "<QtWidgets>", true},
    // A platform source may use the modules the platform links privately, and no other.
    {"platform/output.cpp", "<QNetworkAccessManager>", true},
    {"platform/output.cpp", "<QWidget>", false},
    {"platform/output.cpp", "<QGuiApplication>", false},
    {"platform/output.cpp", "<QAudioSink>", false},
    {"platform/output.cpp", "<QtGui/QImage>", false},
    // The engine's tests follow the engine.
    {"tests/engine/drawing_test.cpp", "<QImage>", true},
    {"tests/engine/drawing_test.cpp", "<QTemporaryDir>", false},
    // QtCore and headers that are not Qt's pass everywhere.
    {"engine/drawing.cpp", "<QString>", false},
    {"engine/drawing.cpp", "<QtCore/QUrl>", false},
    {"engine/drawing.cpp", "<vector>", false},
    {"platform/extension_kit/host.h", "<QObject>", false},
    {"platform/extension_kit/host.h", "<memory>", false},
    // Above the engine the layering leaves Qt alone.
    {"interface/view.cpp", "<QWidget>", false},
    {"interface/view.h", "<QPen>", false},
};

// The line the checker prints for a case: "<file>:<line>: <include>".
std::vector<QString> plant(const QString& root) {
  std::vector<QString> named;
  QMap<QString, int> lines;
  QMap<QString, QByteArray> texts;
  for (const IncludeCase& c : kCases) {
    const QString file = QString::fromUtf8(c.file);
    const int line = ++lines[file];
    texts[file] += "#include " + QByteArray(c.include) + '\n';
    named.push_back(file + QLatin1Char(':') + QString::number(line) + QStringLiteral(": ") +
                    QString::fromUtf8(c.include));
  }
  for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
    const QString path = root + QLatin1Char('/') + it.key();
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(it.value());
  }
  return named;
}

TEST(LayerChecker, NamesEachPlantedQtFaultAndNothingElse) {
  QTemporaryDir tree;
  ASSERT_TRUE(tree.isValid());
  const std::vector<QString> named = plant(tree.path());
  const Checked checked = runChecker({QStringLiteral("--qt-include"), QStringLiteral(MORVEX_QT_INCLUDE_DIR), tree.path()});
  EXPECT_EQ(checked.status, 1) << checked.output.toStdString();

  const QStringList faults = checked.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral(": <"));
  int expected = 0;
  for (std::size_t i = 0; i < kCases.size(); ++i) {
    SCOPED_TRACE(named[i].toStdString());
    const QStringList lines = faults.filter(named[i] + QStringLiteral(": "));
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
  const Checked checked = runChecker({QStringLiteral("--qt-include"), tree.path() + QStringLiteral("/absent"), tree.path()});
  EXPECT_EQ(checked.status, 2) << checked.output.toStdString();
  EXPECT_TRUE(checked.output.contains(QStringLiteral("no Qt include directory"))) << checked.output.toStdString();
}

}  // namespace
}  // namespace morvex::test
