#pragma once

// What the parts of the XML wrapper share: libxml2's set-up and errors, the document holder, and a few
// questions about nodes. Include only from engine/ .cpp files.

#include "engine/xml.h"
#include "platform/core/error.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace morvex::detail {

const xmlChar* xc(const QByteArray& utf8);
QString fromXml(const xmlChar* text);

// Once per process: the parser's globals, and no external entity ever loaded.
void initialiseLibxml();
// libxml2's error as ours, the note of the limit it names added.
PlatformError errorFrom(const xmlError* error, const char* fallback);

std::shared_ptr<XmlDocHolder> holderFor(xmlDocPtr doc);

// Indentation: whitespace that breaks the line. A lone space between two inline elements (words in
// the text styles of a title) is content and stays.
bool isIndentation(const xmlNode* node);

// Whether an element's or attribute's name, with its namespace's prefix, is `wanted`.
bool hasQualifiedName(const xmlChar* name, const xmlNs* ns, const QByteArray& wanted);

// The i-th of the children in place of an element's own, with the only edits a child's copy takes.
void replacedChild(const XmlReplacedChildren& replaced, std::size_t i, XmlNode& child, XmlCopyEdits& edits);

}  // namespace morvex::detail
