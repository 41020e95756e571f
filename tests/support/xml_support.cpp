/*
 * Finds the FCPXML DTD of a version in the shared corpus, and validates a document against a DTD
 * file with libxml2. The DTD is passed in as memory, not loaded by the parser. While a validation
 * runs, messages are collected through a structured error handler, and the network entity loader
 * stays disabled.
 */
#include "tests/support/xml_support.h"

#include "tests/support/paths.h"

#include <QDir>
#include <QFile>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/valid.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>

namespace morvex::test {

QString fcpxmlDtdFile(const QString& version) {
  if (version.isEmpty()) return {};
  // Named FCPXMLv1_10.dtd up to 1.11, ..._DTD_version_1.12.dtd after.
  const QString underscored = QString(version).replace(QLatin1Char('.'), QLatin1Char('_'));
  const QDir dir(sharedDir() + QStringLiteral("/fcpxml/dtd"));
  // Names are sorted, so the first match wins. For example, "1.10" matches a name ending
  // "v1_10.dtd", and "1.12" matches one ending "version_1.12.dtd".
  for (const QString& name : dir.entryList({QStringLiteral("*.dtd")}, QDir::Files, QDir::Name)) {
    if (name.endsWith(QStringLiteral("v") + underscored + QStringLiteral(".dtd")) ||
        name.endsWith(QStringLiteral("version_") + version + QStringLiteral(".dtd")))
      return dir.filePath(name);
  }
  return {};
}

namespace {

void collectError(void* context, const xmlError* error) {
  auto* messages = static_cast<QStringList*>(context);
  messages->append(QString::fromUtf8(error->message).trimmed() + QStringLiteral(" (line %1)").arg(error->line));
}

// The process's entity loader, replaced by libxml2's own that refuses every network address while
// one validation runs.
class NoNetworkLoads {
 public:
  // The previous loader is restored when the guard leaves scope, on every return path after it is
  // built.
  NoNetworkLoads() : previous_(xmlGetExternalEntityLoader()) { xmlSetExternalEntityLoader(xmlNoNetExternalEntityLoader); }
  ~NoNetworkLoads() { xmlSetExternalEntityLoader(previous_); }
  NoNetworkLoads(const NoNetworkLoads&) = delete;
  NoNetworkLoads& operator=(const NoNetworkLoads&) = delete;

 private:
  xmlExternalEntityLoader previous_;
};

}  // namespace

QStringList dtdErrors(const QByteArray& document, const QString& dtdFile) {
  QStringList messages;
  QFile dtdSource(dtdFile);
  if (!dtdSource.open(QIODevice::ReadOnly)) return {QStringLiteral("could not read the DTD ") + dtdFile};
  // The DTD is handed over as bytes: the product's XML layer refuses every external load, by design.
  const QByteArray dtdBytes = dtdSource.readAll();

  const NoNetworkLoads noNetwork;
  // The handler is process-wide and points at a local list, so it is reset before the function
  // returns.
  xmlSetStructuredErrorFunc(&messages, reinterpret_cast<xmlStructuredErrorFunc>(&collectError));
  xmlDocPtr doc =
      xmlReadMemory(document.constData(), static_cast<int>(document.size()), nullptr, nullptr, XML_PARSE_NONET);
  xmlParserInputBufferPtr input =
      xmlParserInputBufferCreateMem(dtdBytes.constData(), static_cast<int>(dtdBytes.size()), XML_CHAR_ENCODING_NONE);
  // Takes the input over, whatever the outcome.
  xmlDtdPtr dtd = input ? xmlIOParseDTD(nullptr, input, XML_CHAR_ENCODING_NONE) : nullptr;
  if (!doc || !dtd) {
    messages << QStringLiteral("could not read the document or the DTD");
  } else {
    xmlValidCtxtPtr context = xmlNewValidCtxt();
    // The fallback "invalid" is added only when validation fails without the handler having
    // recorded any message.
    if (!xmlValidateDtd(context, doc, dtd) && messages.isEmpty()) messages << QStringLiteral("invalid");
    xmlFreeValidCtxt(context);
  }
  // The DTD and the document are each freed whenever they were built, even when validation was
  // skipped.
  if (dtd) xmlFreeDtd(dtd);
  if (doc) xmlFreeDoc(doc);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  return messages;
}

}  // namespace morvex::test
