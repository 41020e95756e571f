/*
 * Loads every sample document and bundle from the shared test folder and checks that each one
 * either loads or is refused with one of the known document-level messages. For each loaded
 * project it checks the name, the duration and the source URLs, and that serializing twice gives
 * the same bytes. When the input itself validates against the DTD for its declared version, the
 * serialized output must validate against that same DTD. Minimum counts of loaded and validated
 * documents keep the corpus from passing while it tests little.
 */
#include "engine/errors.h"
#include "engine/project.h"
#include "tests/support/paths.h"
#include "tests/support/xml_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace morvex {
namespace {

// Every refusal a real document may meet at the document level.
const QStringList kRefusals = {
    QStringLiteral("XMLが大きすぎます（上限100MB）。"),
    QStringLiteral("外部実体を含むXMLは読み込めません。"),
    QStringLiteral("Final Cut ProのFCPXMLを渡してください。"),
    QStringLiteral("プロジェクトを1つだけ選んでドラッグしてください。クリップ単体や複数プロジェクトには未対応です。"),
    QStringLiteral("空のプロジェクトです。"),
    QStringLiteral("XMLの時間情報を読み取れません。"),
    QStringLiteral("XMLの時間情報が範囲外です。"),
};

QString fcpxmlDir() { return test::sharedDir() + QStringLiteral("/fcpxml"); }

// Only the first 4096 bytes are searched, since the version attribute sits on the root tag near
// the top; a document with no match yields an empty string.
QString versionOf(const QByteArray& bytes) {
  static const QRegularExpression pattern(QStringLiteral("<fcpxml[^>]*\\bversion=\"([0-9.]+)\""));
  const auto m = pattern.match(QString::fromUtf8(bytes.left(4096)));
  return m.hasMatch() ? m.captured(1) : QString();
}

TEST(ProjectCorpus, EveryRealDocumentLoadsOrIsRefusedAndItsOutputValidates) {
  MORVEX_REQUIRE_SHARED();
  QStringList inputs;
  const QDir samples(fcpxmlDir() + QStringLiteral("/samples"));
  for (const QString& name : samples.entryList({QStringLiteral("*.fcpxml")}, QDir::Files, QDir::Name))
    inputs << samples.filePath(name);
  const QDir bundles(fcpxmlDir() + QStringLiteral("/bundles"));
  for (const QString& name : bundles.entryList({QStringLiteral("*.fcpxmld")}, QDir::Dirs, QDir::Name))
    inputs << bundles.filePath(name);
  // A floor on the input count, so a missing or misplaced corpus fails instead of passing with
  // nothing checked.
  ASSERT_GE(inputs.size(), 41);

  int loaded = 0, validated = 0;
  for (const QString& input : inputs) {
    SCOPED_TRACE(input.toStdString());
    std::shared_ptr<const Project> project;
    try {
      project = Project::load(QUrl::fromLocalFile(input));
    } catch (const CutError& e) {
      // Any refusal message outside the known document-level list fails the test, even though the
      // load was refused cleanly.
      EXPECT_TRUE(kRefusals.contains(e.message)) << e.message.toStdString();
      continue;
    }
    ++loaded;
    EXPECT_FALSE(project->name().isEmpty());
    EXPECT_GT(project->duration(), 0);
    for (const QUrl& url : project->sourceMediaURLs()) EXPECT_EQ(url.scheme(), QStringLiteral("file"));
    const QByteArray bytes = project->serialize();
    // A second call must give identical bytes, so serializing must not change the loaded project.
    EXPECT_EQ(project->serialize(), bytes);

    // For a bundle, the document that is read and validated is the Info.fcpxml inside the folder.
    const QString file = input.endsWith(QLatin1String(".fcpxmld")) ? input + QStringLiteral("/Info.fcpxml") : input;
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray original = in.readAll();
    const QString dtd = test::fcpxmlDtdFile(versionOf(original));
    // Only inputs that validate against a known DTD are used to judge the output, so an input that
    // is already invalid cannot fail the check on its output.
    if (dtd.isEmpty() || !test::dtdErrors(original, dtd).isEmpty()) continue;
    const QStringList messages = test::dtdErrors(bytes, dtd);
    // The joined messages are cut to 2000 characters to keep the failure report readable.
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).left(2000).toStdString();
    ++validated;
  }
  // The corpus holds projects of every shape; most of them load and validate.
  EXPECT_GE(loaded, 25);
  EXPECT_GE(validated, 25);
}

}  // namespace
}  // namespace morvex
