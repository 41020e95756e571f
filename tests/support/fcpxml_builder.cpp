/*
 * Renders FcpxmlDocument fields into FCPXML text and builds the single elements tests put into its
 * resources and spine. xml() writes the declaration, an optional resources block, then library,
 * event, project, sequence and spine in fixed nesting, appending the caller's lines at fixed
 * indents. formatXml and customAssetXml return one element each, and assetXml builds audio
 * attributes and hands them to customAssetXml. No value is escaped, so every attribute string and
 * line must already be valid XML.
 */
#include "tests/support/fcpxml_builder.h"

#include <QUrl>

namespace morvex::test {

namespace {

// Each list entry gets the indent and one newline; an entry holding its own newlines is indented
// only on its first line.
void appendLines(QString& xml, const QStringList& lines, QLatin1String indent) {
  for (const QString& line : lines) xml += indent + line + QLatin1Char('\n');
}

}  // namespace

QByteArray FcpxmlDocument::xml() const {
  // Built by concatenation: a '%' in a media URL must reach the document as written.
  QString xml = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n") +
                QStringLiteral("<fcpxml version=\"") + version + QStringLiteral("\">\n");
  // An empty list leaves out the element entirely rather than writing an empty <resources>.
  if (!resources.isEmpty()) {
    xml += QStringLiteral("  <resources>\n");
    appendLines(xml, resources, QLatin1String("    "));
    xml += QStringLiteral("  </resources>\n");
  }
  // event, projectAttributes and sequenceAttributes are spliced in raw; an empty
  // sequenceAttributes still yields "<sequence >" with a trailing space.
  xml += QStringLiteral("  <library>\n    <event name=\"") + event + QStringLiteral("\">\n") +
         QStringLiteral("      <project ") + projectAttributes + QStringLiteral(">\n") +
         QStringLiteral("        <sequence ") + sequenceAttributes + QStringLiteral(">\n") +
         QStringLiteral("          <spine>\n");
  appendLines(xml, spine, QLatin1String("            "));
  xml += QStringLiteral(
      "          </spine>\n"
      "        </sequence>\n"
      "      </project>\n"
      "    </event>\n"
      "  </library>\n"
      "</fcpxml>\n");
  // UTF-8, the encoding the declaration names.
  return xml.toUtf8();
}

QString formatXml(const QString& id, const QString& frameDuration, const QString& name) {
  // The leading space belongs to the optional attribute, so an empty name leaves no doubled space.
  const QString named = name.isEmpty() ? QString() : QStringLiteral(" name=\"") + name + QLatin1Char('"');
  return QStringLiteral("<format id=\"") + id + QLatin1Char('"') + named + QStringLiteral(" frameDuration=\"") +
         frameDuration + QStringLiteral("\" width=\"1920\" height=\"1080\"/>");
}

QString customAssetXml(const QString& attributes, const QString& src) {
  return QStringLiteral("<asset ") + attributes + QStringLiteral(">\n      <media-rep kind=\"original-media\" src=\"") +
         src + QStringLiteral("\"/>\n    </asset>");
}

QString assetXml(const QString& id, const QString& path, int channels, const QString& duration,
                 const QString& start, const QString& extra) {
  // %1 fills both id and name, so the asset is named after its id; channels goes through a second
  // arg() because the several-argument form takes only strings. For id "r2" and 2 channels this
  // gives id="r2" name="r2" ... audioChannels="2".
  const QString attributes =
      QStringLiteral(R"(id="%1" name="%1" start="%2" duration="%3" hasVideo="0" hasAudio="1" audioSources="1" )"
                     R"(audioChannels="%4" audioRate="48000")")
          .arg(id, start, duration)
          .arg(channels);
  return customAssetXml(attributes + extra, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded));
}

}  // namespace morvex::test
