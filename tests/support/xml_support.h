#pragma once

// The libxml2 side of the tests, so that no test needs libxml2's own headers: validation of a document
// against the FCPXML DTD of its version, and the parser's limits.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace morvex::test {

// The DTD of an FCPXML version ("1.10") in the shared corpus; empty when it or the corpus is absent.
QString fcpxmlDtdFile(const QString& version);

// Empty when `document` is valid against the DTD in `dtdFile`; the validator's messages otherwise.
// Nothing is loaded from the network, and the document's own DOCTYPE plays no part.
QStringList dtdErrors(const QByteArray& document, const QString& dtdFile);

}  // namespace morvex::test
