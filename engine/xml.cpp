#include "engine/xml.h"

#include "engine/xml_bounds.h"
#include "platform/core/error.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>

static_assert(morvex::XmlDocument::kMaximumTextLength == XML_MAX_TEXT_LENGTH);
static_assert(morvex::XmlDocument::kMaximumLookahead == XML_MAX_LOOKUP_LIMIT);
static_assert(morvex::XmlDocument::kMaximumNameLength == XML_MAX_NAME_LENGTH);

namespace morvex {

namespace {

const xmlChar* xc(const QByteArray& utf8) { return reinterpret_cast<const xmlChar*>(utf8.constData()); }

QString fromXml(const xmlChar* text) {
  return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Nothing external is ever fetched: not a DTD, not an entity, not over the network.
xmlParserInputPtr refuseExternal(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

void initialiseLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternal);
  });
}

// The limits libxml2 sets without XML_PARSE_HUGE, named in the message of a document that passes one
// (libxml2's own text names no number): each message gets the note of its own limit, and a message of
// any other fault none. The depth message names its bound itself.
QString limitNote(const QString& message) {
  const auto note = [](const QString& what, int bytes) {
    return QStringLiteral(" (the XML parser's limit for %1 is %2 bytes)").arg(what).arg(bytes);
  };
  if (message.contains(QLatin1String("Name too long")))
    return note(QStringLiteral("one name"), XmlDocument::kMaximumNameLength);
  if (message.contains(QLatin1String("AttValue length too long")) || message.contains(QLatin1String("too big found")) ||
      message.contains(QLatin1String("entity value too long")) || message.contains(QLatin1String("huge text node")))
    return note(QStringLiteral("one text or attribute value"), XmlDocument::kMaximumTextLength);
  if (message.contains(QLatin1String("Huge input lookup")))
    return note(QStringLiteral("what it holds of the input at once, such as one start tag with all its attributes,"),
                XmlDocument::kMaximumLookahead);
  return QString();
}

PlatformError errorFrom(const xmlError* error, const char* fallback) {
  if (!error) return PlatformError(QStringLiteral("libxml2"), 0, QString::fromUtf8(fallback));
  QString message = QString::fromUtf8(error->message ? error->message : fallback).trimmed();
  message += limitNote(message);
  if (error->line > 0) {
    message = QStringLiteral("line %1, column %2: %3").arg(error->line).arg(error->int2).arg(message);
  }
  return PlatformError(QStringLiteral("libxml2"), error->code, message);
}

// An entity reference left in the tree must name an entity the document declares.
const xmlNode* findUndeclaredReference(xmlDocPtr doc, const xmlNode* node) {
  for (const xmlNode* child = node->children; child; child = child->next) {
    if (child->type == XML_ENTITY_REF_NODE) {
      if (!xmlGetDocEntity(doc, child->name)) return child;
    } else if (child->type == XML_ELEMENT_NODE) {
      if (const xmlNode* found = findUndeclaredReference(doc, child)) return found;
      for (const xmlAttr* a = child->properties; a; a = a->next) {
        for (const xmlNode* v = a->children; v; v = v->next)
          if (v->type == XML_ENTITY_REF_NODE && !xmlGetDocEntity(doc, v->name)) return v;
      }
    }
  }
  return nullptr;
}

std::shared_ptr<detail::XmlDocHolder> holderFor(xmlDocPtr doc) {
  return std::make_shared<detail::XmlDocHolder>(doc);
}

// Indentation: whitespace that breaks the line. A lone space between two inline elements (words in
// the text styles of a title) is content and stays.
bool isIndentation(const xmlNode* node) {
  if (node->type != XML_TEXT_NODE) return false;
  bool lineBreak = false;
  for (const xmlChar* p = node->content; p && *p; ++p) {
    if (*p == '\n' || *p == '\r') lineBreak = true;
    else if (*p != ' ' && *p != '\t') return false;
  }
  return lineBreak;
}

// The text of a node list as written. An entity reference stays a reference ("&name;"): reading a
// value never substitutes an entity, so a declared entity can neither expand nor pull anything in.
void appendText(const xmlNode* list, QByteArray& out, bool descend) {
  for (const xmlNode* n = list; n; n = n->next) {
    switch (n->type) {
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE:
        if (n->content) out.append(reinterpret_cast<const char*>(n->content));
        break;
      case XML_ENTITY_REF_NODE:
        out.append('&').append(reinterpret_cast<const char*>(n->name)).append(';');
        break;
      case XML_ELEMENT_NODE:
        if (descend) appendText(n->children, out, true);
        break;
      default:
        break;
    }
  }
}

// True when an element or attribute of the tree is in a namespace or declares one.
bool usesNamespaces(const xmlNode* top) {
  std::vector<const xmlNode*> pending{top};
  while (!pending.empty()) {
    const xmlNode* n = pending.back();
    pending.pop_back();
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n->ns || n->nsDef) return true;
    for (const xmlAttr* a = n->properties; a; a = a->next)
      if (a->ns) return true;
    for (const xmlNode* c = n->children; c; c = c->next) pending.push_back(c);
  }
  return false;
}

// Appends a node as the last child, as a deep copy links its children: adjacent texts stay apart.
void linkLast(xmlNodePtr parent, xmlNodePtr child) {
  child->parent = parent;
  child->prev = parent->last;
  child->next = nullptr;
  if (parent->last) parent->last->next = child;
  else parent->children = child;
  parent->last = child;
}

void ignoreXPathError(void*, const xmlError*) {}

// A text joined from the pieces the parser delivers it in passed the bound on one text. The error is
// not fatal, yet it stops the parse.
bool isJoinedTextBound(const xmlError* error) {
  return error->code == XML_ERR_NO_MEMORY && error->message && std::strstr(error->message, "huge text node");
}

// A bound libxml2 meets sooner in a streamed input than in one held whole: what it holds at once (a
// start tag is never given up before its end), and a text that arrives in pieces rather than at once.
bool isStreamBound(const xmlError* error) {
  return isJoinedTextBound(error) || (error->code == XML_ERR_INTERNAL_ERROR && error->message &&
                                      std::strstr(error->message, "Huge input lookup"));
}

// The first error that stops a parse: the cause. libxml2 goes on after a fatal error, so its last error is
// often a consequence ("Extra content at the end of the document") rather than what went wrong.
struct ParseErrors {
  xmlError first{};
  bool any = false;
  ~ParseErrors() { xmlResetError(&first); }
};

void collectParseError(void* context, xmlErrorPtr error) {
  auto* errors = static_cast<ParseErrors*>(context);
  // Only a fatal error makes a document not well-formed; a namespace error before it is no cause.
  if (!error || errors->any || (error->level != XML_ERR_FATAL && !isJoinedTextBound(error))) return;
  if (xmlCopyError(error, &errors->first) == 0) errors->any = true;
}

void ignoreGenericError(void*, const char*, ...) {}

// libxml2's handlers for the calling thread, silenced for one parse and restored afterwards: nothing
// reaches the standard error stream, whatever the path inside libxml2 reports through.
class SilencedHandlers {
 public:
  explicit SilencedHandlers(ParseErrors* errors)
      : structured_(xmlStructuredError), structuredContext_(xmlStructuredErrorContext),
        generic_(xmlGenericError), genericContext_(xmlGenericErrorContext) {
    xmlSetStructuredErrorFunc(errors, collectParseError);
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
  }
  ~SilencedHandlers() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
  }
  SilencedHandlers(const SilencedHandlers&) = delete;
  SilencedHandlers& operator=(const SilencedHandlers&) = delete;

 private:
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  xmlGenericErrorFunc generic_;
  void* genericContext_;
};

// The name as written: "prefix:local" for a node in a prefixed namespace. An undeclared prefix is
// already part of libxml2's name.
QString qualifiedName(const xmlChar* name, const xmlNs* ns) {
  QString local = fromXml(name);
  if (ns && ns->prefix) return fromXml(ns->prefix) + QLatin1Char(':') + local;
  return local;
}

bool hasQualifiedName(const xmlChar* name, const xmlNs* ns, const QByteArray& wanted) {
  if (!ns || !ns->prefix) return xmlStrEqual(name, xc(wanted));
  const int prefixLength = xmlStrlen(ns->prefix);
  return wanted.size() == prefixLength + 1 + xmlStrlen(name) &&
         xmlStrncmp(xc(wanted), ns->prefix, prefixLength) == 0 && wanted[prefixLength] == ':' &&
         xmlStrEqual(name, xc(wanted) + prefixLength + 1);
}

// An attribute by qualified name; defaults declared in a DTD are never looked at.
xmlAttrPtr findAttribute(xmlNodePtr node, const QString& name) {
  const QByteArray n = name.toUtf8();
  for (xmlAttrPtr a = node->properties; a; a = a->next)
    if (hasQualifiedName(a->name, a->ns, n)) return a;
  return nullptr;
}

std::vector<XmlNode> evaluate(const std::shared_ptr<detail::XmlDocHolder>& owner, xmlNodePtr context,
                              const QString& expression) {
  initialiseLibxml();
  xmlXPathContextPtr ctx = xmlXPathNewContext(owner->doc);
  if (!ctx) throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("out of memory"));
  if (context) ctx->node = context;
  // Collected in the context and thrown, never printed.
  ctx->error = reinterpret_cast<xmlStructuredErrorFunc>(ignoreXPathError);
  const QByteArray expr = expression.toUtf8();
  xmlXPathObjectPtr result = xmlXPathEvalExpression(xc(expr), ctx);
  std::vector<XmlNode> nodes;
  if (!result) {
    PlatformError error = errorFrom(ctx->lastError.code != 0 ? &ctx->lastError : nullptr, "XPath evaluation failed");
    xmlXPathFreeContext(ctx);
    throw error;
  }
  if (result->type == XPATH_NODESET && result->nodesetval) {
    nodes.reserve(result->nodesetval->nodeNr);
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) nodes.emplace_back(owner, result->nodesetval->nodeTab[i]);
  }
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return nodes;
}

}  // namespace

detail::XmlDocHolder::~XmlDocHolder() {
  if (doc) xmlFreeDoc(doc);
}

bool XmlNode::isElement() const { return node_ && node_->type == XML_ELEMENT_NODE; }
bool XmlNode::isAttribute() const { return node_ && node_->type == XML_ATTRIBUTE_NODE; }

QString XmlNode::name() const {
  if (!node_) return QString();
  if (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) return qualifiedName(node_->name, node_->ns);
  return fromXml(node_->name);
}

QString XmlNode::stringValue() const {
  if (!node_) return {};
  QByteArray text;
  switch (node_->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_ELEMENT_NODE:
      appendText(node_->children, text, true);
      break;
    default:
      if (node_->content) text = reinterpret_cast<const char*>(node_->content);
      break;
  }
  return QString::fromUtf8(text);
}

void XmlNode::setStringValue(const QString& value) {
  if (!node_) return;
  if (node_->type == XML_ATTRIBUTE_NODE) {
    // Setting an attribute's content keeps it where it stands in the attribute list.
    const QByteArray v = value.toUtf8();
    auto* attribute = reinterpret_cast<xmlAttrPtr>(node_);
    if (attribute->ns)
      xmlSetNsProp(attribute->parent, attribute->ns, attribute->name, xc(v));
    else
      xmlSetProp(attribute->parent, attribute->name, xc(v));
  } else {
    xmlChar* escaped = xmlEncodeSpecialChars(node_->doc, xc(value.toUtf8()));
    xmlNodeSetContent(node_, escaped);
    xmlFree(escaped);
  }
}

std::optional<QString> XmlNode::attribute(const QString& name) const {
  if (!isElement()) return std::nullopt;
  xmlAttrPtr a = findAttribute(node_, name);
  if (!a) return std::nullopt;
  QByteArray text;
  appendText(a->children, text, false);
  return QString::fromUtf8(text);
}

bool XmlNode::hasAttribute(const QString& name) const { return isElement() && findAttribute(node_, name); }

void XmlNode::setAttribute(const QString& name, const QString& value) {
  if (!isElement()) return;
  removeAttribute(name);
  const QByteArray n = name.toUtf8();
  const QByteArray v = value.toUtf8();
  xmlNewProp(node_, xc(n), xc(v));
}

void XmlNode::removeAttribute(const QString& name) {
  if (!isElement()) return;
  if (xmlAttrPtr a = findAttribute(node_, name)) xmlRemoveProp(a);
}

std::vector<QString> XmlNode::attributeNames() const {
  std::vector<QString> names;
  if (!isElement()) return names;
  for (xmlAttrPtr a = node_->properties; a; a = a->next) names.push_back(qualifiedName(a->name, a->ns));
  return names;
}

std::vector<XmlNode> XmlNode::childElements() const {
  std::vector<XmlNode> children;
  if (!node_) return children;
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) children.emplace_back(owner_, c);
  return children;
}

XmlNode XmlNode::firstChild(const QString& name) const {
  if (!node_) return {};
  const QByteArray n = name.toUtf8();
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && hasQualifiedName(c->name, c->ns, n)) return XmlNode(owner_, c);
  return {};
}

XmlNode XmlNode::parent() const {
  if (!node_ || !node_->parent || node_->parent->type == XML_DOCUMENT_NODE) return {};
  return XmlNode(owner_, node_->parent);
}

int XmlNode::childNodeCount() const {
  int count = 0;
  if (node_)
    for (xmlNodePtr c = node_->children; c; c = c->next) ++count;
  return count;
}

XmlNode XmlNode::copy() const {
  if (!node_) return {};
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) throw std::bad_alloc();
  auto holder = holderFor(doc);
  xmlNodePtr copied = xmlDocCopyNode(node_, doc, 1);
  if (!copied) throw std::bad_alloc();
  xmlDocSetRootElement(doc, copied);
  return XmlNode(holder, copied);
}

XmlNode XmlNode::copyEmptying(const XmlNode& emptied) const {
  if (!node_) return {};
  // The path from this node down to the emptied one, as child positions.
  std::vector<int> path;
  for (const xmlNode* n = emptied.node_; n != node_; n = n->parent) {
    if (!n || n->type == XML_DOCUMENT_NODE) return copy();  // not below this node: nothing to leave out
    int position = 0;
    for (const xmlNode* c = n->parent ? n->parent->children : nullptr; c && c != n; c = c->next) ++position;
    path.push_back(position);
  }
  std::reverse(path.begin(), path.end());

  // A copy reconciles the namespaces it uses with declarations of its own, so only a tree without any
  // can be copied in parts to the same result.
  if (usesNamespaces(node_)) {
    XmlNode whole = copy();
    xmlNodePtr inner = whole.node_;
    for (int position : path) {
      inner = inner->children;
      for (int i = 0; i < position; ++i) inner = inner->next;
    }
    XmlNode(whole.owner_, inner).removeAllChildren();
    return whole;
  }

  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) throw std::bad_alloc();
  auto holder = holderFor(doc);
  // Along the path each element is copied without its children, which are copied one by one; beside
  // it whole subtrees are. The emptied node keeps none.
  const auto shallow = [doc](const xmlNode* from) {
    xmlNodePtr copied = xmlDocCopyNode(const_cast<xmlNodePtr>(from), doc, 2);
    if (!copied) throw std::bad_alloc();
    return copied;
  };
  xmlNodePtr top = shallow(node_);
  xmlDocSetRootElement(doc, top);
  const xmlNode* from = node_;
  xmlNodePtr to = top;
  for (int position : path) {
    const xmlNode* next = nullptr;
    xmlNodePtr nextCopy = nullptr;
    int i = 0;
    for (const xmlNode* c = from->children; c; c = c->next, ++i) {
      xmlNodePtr copied;
      if (i == position) {
        copied = shallow(c);
        next = c;
        nextCopy = copied;
      } else {
        copied = xmlDocCopyNode(const_cast<xmlNodePtr>(c), doc, 1);
        if (!copied) throw std::bad_alloc();
      }
      linkLast(to, copied);
    }
    from = next;
    to = nextCopy;
  }
  return XmlNode(holder, top);
}

std::vector<XmlNode> XmlNode::attributesBelow(const QString& name) const {
  std::vector<XmlNode> found;
  if (!isElement()) return found;
  const QByteArray n = name.toUtf8();
  std::vector<xmlNodePtr> pending{node_};
  while (!pending.empty()) {
    xmlNodePtr element = pending.back();
    pending.pop_back();
    for (xmlAttrPtr a = element->properties; a; a = a->next)
      if (!a->ns && xmlStrEqual(a->name, xc(n))) found.emplace_back(owner_, reinterpret_cast<xmlNodePtr>(a));
    xmlNodePtr last = element->last;
    for (xmlNodePtr c = last; c; c = c->prev)
      if (c->type == XML_ELEMENT_NODE) pending.push_back(c);
  }
  return found;
}

XmlNode XmlNode::appendCopy(const XmlNode& child) {
  if (!node_ || !child.node_) return {};
  xmlNodePtr copied = xmlDocCopyNode(child.node_, node_->doc, 1);
  if (!copied) throw std::bad_alloc();
  xmlAddChild(node_, copied);
  return XmlNode(owner_, copied);
}

XmlNode XmlNode::insertCopyBefore(const XmlNode& child, const XmlNode& reference) {
  if (!node_ || !child.node_) return {};
  if (!reference.node_ || reference.node_->parent != node_) return appendCopy(child);
  xmlNodePtr copied = xmlDocCopyNode(child.node_, node_->doc, 1);
  if (!copied) throw std::bad_alloc();
  xmlAddPrevSibling(reference.node_, copied);
  return XmlNode(owner_, copied);
}

void XmlNode::removeAllChildren() {
  if (!node_) return;
  xmlNodePtr c = node_->children;
  while (c) {
    xmlNodePtr next = c->next;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
    c = next;
  }
}

void XmlNode::removeChild(XmlNode& child) {
  if (!node_ || !child.node_ || child.node_->type == XML_ATTRIBUTE_NODE || child.node_->parent != node_) return;
  xmlUnlinkNode(child.node_);
  xmlFreeNode(child.node_);
  child = XmlNode();
}

void XmlNode::setName(const QString& name) {
  if (!isElement()) return;
  const QByteArray n = name.toUtf8();
  xmlNodeSetName(node_, xc(n));
}

void XmlNode::dropIndentation() {
  if (!isElement()) return;
  bool hasElementChild = false;
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) hasElementChild = true;
  xmlNodePtr c = node_->children;
  while (c) {
    xmlNodePtr next = c->next;
    if (c->type == XML_ELEMENT_NODE) {
      XmlNode(owner_, c).dropIndentation();
    } else if (hasElementChild && isIndentation(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
}

std::size_t XmlNode::writtenBytesLowerBound() const {
  std::size_t bytes = 0;
  const auto length = [](const xmlChar* text) { return text ? static_cast<std::size_t>(xmlStrlen(text)) : 0; };
  // With a stack of our own: a copy may be as deep as the parser allows.
  std::vector<const xmlNode*> pending;
  if (node_) pending.push_back(node_);
  while (!pending.empty()) {
    const xmlNode* n = pending.back();
    pending.pop_back();
    switch (n->type) {
      case XML_ELEMENT_NODE:
        bytes += length(n->name);
        for (const xmlAttr* a = n->properties; a; a = a->next) {
          bytes += length(a->name);
          for (const xmlNode* v = a->children; v; v = v->next) bytes += length(v->content);
        }
        for (const xmlNode* c = n->children; c; c = c->next) pending.push_back(c);
        break;
      case XML_ATTRIBUTE_NODE:
        for (const xmlNode* v = n->children; v; v = v->next) bytes += length(v->content);
        break;
      case XML_TEXT_NODE:
        // Indentation is dropped before writing, and the writer's own may be shorter.
        if (!isIndentation(n)) bytes += length(n->content);
        break;
      case XML_CDATA_SECTION_NODE:
      case XML_COMMENT_NODE:
        bytes += length(n->content);
        break;
      default:
        break;
    }
  }
  return bytes;
}

std::vector<XmlNode> XmlNode::xpath(const QString& expression) const {
  if (!node_) return {};
  return evaluate(owner_, node_, expression);
}

XmlDocument XmlDocument::parse(const QByteArray& bytes) {
  return parse(sourceOf(bytes), [&bytes] { return bytes; });
}

XmlDocument::Source XmlDocument::sourceOf(const QByteArray& bytes) {
  return [&bytes, offset = qsizetype{0}](char* buffer, std::int64_t size) mutable -> std::int64_t {
    const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(size), bytes.size() - offset);
    std::memcpy(buffer, bytes.constData() + offset, static_cast<size_t>(n));
    offset += n;
    return n;
  };
}

namespace {

// The tree libxml2 reads with `read`, given a new context and the options. A document that is not
// well-formed throws its cause, but for one that stopped at a bound of a streamed input when
// `streamed`: that gives null.
std::shared_ptr<detail::XmlDocHolder> parseWith(const std::function<xmlDocPtr(xmlParserCtxtPtr, int)>& read,
                                                bool streamed) {
  initialiseLibxml();
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("out of memory"));
  // No NOENT (entities stay references), no DTDLOAD or DTDVALID (nothing is fetched), NONET; blanks,
  // comments and CDATA are kept. Errors are collected in the context instead of being printed.
  // COMPACT stores short texts inside their nodes (less memory for a large document, as xmllint does);
  // BIG_LINES keeps line numbers beyond 65535 right in the positions we report.
  const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_COMPACT | XML_PARSE_BIG_LINES;
  ParseErrors errors;
  xmlDocPtr doc;
  {
    const SilencedHandlers silenced(&errors);
    doc = read(ctxt, options);
  }
  if (!doc || !ctxt->wellFormed) {
    const xmlError* cause = errors.any ? &errors.first : xmlCtxtGetLastError(ctxt);
    if (doc) xmlFreeDoc(doc);
    if (streamed && cause && isStreamBound(cause)) {
      xmlFreeParserCtxt(ctxt);
      return nullptr;
    }
    PlatformError error = errorFrom(cause, "the document is not well-formed");
    xmlFreeParserCtxt(ctxt);
    throw error;
  }
  xmlFreeParserCtxt(ctxt);
  auto holder = holderFor(doc);
  if (const xmlNode* ref = findUndeclaredReference(doc, reinterpret_cast<xmlNodePtr>(doc))) {
    throw PlatformError(QStringLiteral("libxml2"), XML_ERR_UNDECLARED_ENTITY,
                        QStringLiteral("line %1: Entity '%2' not defined")
                            .arg(xmlGetLineNo(ref))
                            .arg(fromXml(ref->name)));
  }
  return holder;
}

}  // namespace

XmlDocument XmlDocument::parse(const Source& source) { return parse(source, {}); }

namespace {

// What is written after a document parsed whole, and taken out of its tree again. Held in memory,
// libxml2 gives up what it has read only near the end of the input, and then refuses to go on when
// more than what it holds at once lies behind it: with a comment after the document, that end is
// the comment's and not the document's, so the document's last tags read as its others do.
constexpr char kTrailerOpen[] = "<!--";
constexpr int kTrailerSpaces = 1024;
constexpr char kTrailerClose[] = "-->";

// Whether bytes can be appended to the document as ASCII: not when it is in UTF-16 or UTF-32.
bool takesAsciiTrailer(const QByteArray& bytes) {
  if (bytes.size() < 2) return true;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  const auto b1 = static_cast<unsigned char>(bytes[1]);
  return b0 != 0 && b1 != 0 && !(b0 == 0xFE && b1 == 0xFF) && !(b0 == 0xFF && b1 == 0xFE);
}

void removeTrailer(xmlDocPtr doc) {
  xmlNodePtr last = doc ? doc->last : nullptr;
  if (!last || last->type != XML_COMMENT_NODE || !last->content) return;
  const xmlChar* c = last->content;
  int spaces = 0;
  for (; *c == ' '; ++c) ++spaces;
  if (*c != 0 || spaces != kTrailerSpaces) return;
  xmlUnlinkNode(last);
  xmlFreeNode(last);
}

}  // namespace

XmlDocument XmlDocument::parse(const Source& source, const WholeDocument& whole) {
  // Every byte is held to the bounds before the parser reads it. Past one, the rest of what passed it
  // is read to learn its size, and the parse ends with its refusal.
  detail::MarkupBounds bounds;
  std::int64_t scanned = 0;
  const auto bounded = [&](char* buffer, std::int64_t size) -> std::int64_t {
    if (bounds.passed()) return -1;
    const std::int64_t n = source(buffer, size);
    if (n <= 0) {
      if (n == 0) bounds.finish();
      return n;
    }
    bounds.feed(buffer, static_cast<std::size_t>(n));
    scanned += n;
    if (!bounds.passed()) return n;
    std::vector<char> rest(1 << 16);
    while (!bounds.measured()) {
      const std::int64_t more = source(rest.data(), static_cast<std::int64_t>(rest.size()));
      if (more <= 0) {
        bounds.finish();
        break;
      }
      bounds.feed(rest.data(), static_cast<std::size_t>(more));
      scanned += more;
    }
    return -1;
  };
  // The parser pulls the bytes as it goes; no copy of the whole document is made. Each request is
  // filled whole but at the end: libxml2 misreads the start of a document given in smaller pieces.
  const auto read = [](void* context, char* buffer, int size) -> int {
    auto& source = *static_cast<decltype(bounded)*>(context);
    int filled = 0;
    while (filled < size) {
      const std::int64_t n = source(buffer + filled, size - filled);
      if (n < 0) return -1;
      if (n == 0) break;
      filled += static_cast<int>(n);
    }
    return filled;
  };
  std::shared_ptr<detail::XmlDocHolder> holder;
  try {
    holder = parseWith(
        [&](xmlParserCtxtPtr ctxt, int options) {
          return xmlCtxtReadIO(ctxt, read, nullptr, const_cast<void*>(static_cast<const void*>(&bounded)), nullptr,
                               nullptr, options);
        },
        static_cast<bool>(whole));
  } catch (const PlatformError&) {
    if (bounds.passed()) throw bounds.refusal();
    throw;
  }
  if (bounds.passed()) throw bounds.refusal();
  if (holder) return XmlDocument(holder);

  // Held whole, the input is bounded only near its end, as a document held in memory always was: only
  // the rare document that needs it costs its bytes twice over (ours and libxml2's copy). What the
  // streamed parse did not reach is held to the bounds first.
  QByteArray bytes = whole();
  if (scanned < bytes.size()) bounds.feed(bytes.constData() + scanned, static_cast<std::size_t>(bytes.size() - scanned));
  bounds.finish();
  if (bounds.passed()) throw bounds.refusal();
  // Only after a document that ends outside markup: one cut off inside a tag keeps its own fault.
  const bool trailer = bounds.endsOutsideMarkup() && takesAsciiTrailer(bytes);
  if (trailer) bytes.append(kTrailerOpen).append(QByteArray(kTrailerSpaces, ' ')).append(kTrailerClose);
  if (bytes.size() > INT_MAX)
    throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("the document is too large"));
  auto wholeHolder = parseWith(
      [&bytes](xmlParserCtxtPtr ctxt, int options) {
        return xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
      },
      false);
  if (trailer) removeTrailer(wholeHolder->doc);
  return XmlDocument(wholeHolder);
}

XmlDocument XmlDocument::create(const QString& doctypeName, const XmlNode& root) {
  initialiseLibxml();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) throw std::bad_alloc();
  auto holder = holderFor(doc);
  const QByteArray name = doctypeName.toUtf8();
  xmlCreateIntSubset(doc, xc(name), nullptr, nullptr);
  if (root.node_) {
    xmlNodePtr copied = xmlDocCopyNode(root.node_, doc, 1);
    if (!copied) throw std::bad_alloc();
    xmlDocSetRootElement(doc, copied);
  }
  return XmlDocument(holder);
}

XmlNode XmlDocument::newElement(const QString& name) {
  initialiseLibxml();
  xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
  if (!doc) throw std::bad_alloc();
  auto holder = holderFor(doc);
  const QByteArray n = name.toUtf8();
  xmlNodePtr element = xmlNewDocNode(doc, nullptr, xc(n), nullptr);
  if (!element) throw std::bad_alloc();
  xmlDocSetRootElement(doc, element);
  return XmlNode(holder, element);
}

bool XmlDocument::declaresEntities() const {
  const xmlDtd* subset = owner_->doc ? owner_->doc->intSubset : nullptr;
  if (!subset) return false;
  for (const xmlNode* child = subset->children; child; child = child->next)
    if (child->type == XML_ENTITY_DECL) return true;
  return false;
}

XmlNode XmlDocument::root() const {
  xmlNodePtr r = xmlDocGetRootElement(owner_->doc);
  return r ? XmlNode(owner_, r) : XmlNode();
}

std::vector<XmlNode> XmlDocument::xpath(const QString& expression) const {
  return evaluate(owner_, nullptr, expression);
}

QByteArray XmlDocument::serializePretty() const {
  xmlChar* memory = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(owner_->doc, &memory, &size, "UTF-8", 1);
  if (!memory) throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("could not write the document"));
  QByteArray bytes(reinterpret_cast<const char*>(memory), size);
  xmlFree(memory);
  return bytes;
}

namespace {

// Text as libxml2's writer escapes it once an output encoding is set: in content, or in an attribute
// value, where quotes and white space other than spaces are escaped too.
template <typename Out>
void appendEscaped(Out& out, const char* text, qsizetype size, bool inValue) {
  const char* run = text;
  const char* end = text + size;
  for (const char* p = text; p < end; ++p) {
    const char* replacement;
    switch (*p) {
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      case '&': replacement = "&amp;"; break;
      case '\r': replacement = "&#13;"; break;
      case '"': replacement = inValue ? "&quot;" : nullptr; break;
      case '\n': replacement = inValue ? "&#10;" : nullptr; break;
      case '\t': replacement = inValue ? "&#9;" : nullptr; break;
      default: replacement = nullptr; break;
    }
    if (!replacement) continue;
    out.append(run, p - run).append(replacement);
    run = p + 1;
  }
  out.append(run, end - run);
}

template <typename Out>
void appendEscapedValue(Out& out, const char* value, qsizetype size) { appendEscaped(out, value, size, true); }

template <typename Out>
void appendAttribute(Out& out, const QByteArray& name, const QByteArray& value) {
  out.append(' ').append(name).append("=\"");
  appendEscapedValue(out, value.constData(), value.size());
  out.append('"');
}

// The deepest level libxml2 indents to: 60 spaces.
constexpr int kDeepestIndent = 30;

}  // namespace

XmlPrettyWriter::XmlPrettyWriter(const QString& doctypeName, qsizetype expectedBytes) : out_(false) {
  out_.reserve(expectedBytes);
  out_.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE ").append(doctypeName.toUtf8()).append(">\n");
}

XmlPrettyWriter::XmlPrettyWriter(const QString& doctypeName, Counting) : out_(true) {
  out_.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE ").append(doctypeName.toUtf8()).append(">\n");
}

void XmlPrettyWriter::indent(int level) { out_.append(2 * std::min(level, kDeepestIndent), ' '); }

// Before a child of the open element: its start tag ends, and the child gets its own line.
void XmlPrettyWriter::beginChild() {
  if (open_.empty()) return;
  if (!open_.back().hasChildren) out_.append(">\n");
  open_.back().hasChildren = true;
  indent(static_cast<int>(open_.size()));
}

void XmlPrettyWriter::startElement(const QString& name, const std::vector<std::pair<QString, QString>>& attributes) {
  beginChild();
  const QByteArray n = name.toUtf8();
  out_.append('<').append(n);
  for (const auto& [attributeName, value] : attributes) appendAttribute(out_, attributeName.toUtf8(), value.toUtf8());
  open_.push_back(Open{n});
}

void XmlPrettyWriter::endElement() {
  if (open_.empty()) return;
  const Open element = open_.back();
  open_.pop_back();
  if (element.hasChildren) {
    indent(static_cast<int>(open_.size()));
    out_.append("</").append(element.name).append('>');
  } else {
    out_.append("/>");
  }
  out_.append('\n');
}

bool XmlPrettyWriter::writeCopy(const XmlNode& node, const XmlCopyEdits& edits) {
  if (!node.node_ || open_.empty()) return false;
  const bool hadChildren = open_.back().hasChildren;
  const qsizetype mark = out_.size();
  beginChild();
  std::size_t nextValue = 0;
  if (writeNode(node.node_, static_cast<int>(open_.size()), true, edits, nextValue, true)) {
    out_.append('\n');
    return true;
  }
  out_.truncate(mark);
  open_.back().hasChildren = hadChildren;
  return false;
}

QByteArray XmlPrettyWriter::finish() {
  while (!open_.empty()) endElement();
  return out_.take();
}

// One node of a copy as libxml2 writes it with formatting: an element whose children (indentation
// dropped) are all elements, comments or instructions puts each on a line of its own, indented by
// depth; one with text among them is written as it stands, and so is everything below it.
bool XmlPrettyWriter::writeNode(const _xmlNode* node, int level, bool formatted, const XmlCopyEdits& edits,
                                std::size_t& nextValue, bool top) {
  switch (node->type) {
    case XML_TEXT_NODE:
      // A text the writer must not escape comes from no parse.
      if (node->name == xmlStringTextNoenc) return false;
      if (node->content)
        appendEscaped(out_, reinterpret_cast<const char*>(node->content), xmlStrlen(node->content), false);
      return true;
    case XML_CDATA_SECTION_NODE: {
      // "]]>" cannot stand inside a section: it is split between two.
      const char* start = reinterpret_cast<const char*>(node->content);
      if (!start || !*start) {
        out_.append("<![CDATA[]]>");
        return true;
      }
      const char* end = start;
      for (; *end; ++end) {
        if (end[0] == ']' && end[1] == ']' && end[2] == '>') {
          end += 2;
          out_.append("<![CDATA[").append(start, end - start).append("]]>");
          start = end;
        }
      }
      if (start != end) out_.append("<![CDATA[").append(start).append("]]>");
      return true;
    }
    case XML_COMMENT_NODE:
      if (node->content) out_.append("<!--").append(reinterpret_cast<const char*>(node->content)).append("-->");
      return true;
    case XML_PI_NODE:
      out_.append("<?").append(reinterpret_cast<const char*>(node->name));
      if (node->content) out_.append(' ').append(reinterpret_cast<const char*>(node->content));
      out_.append("?>");
      return true;
    case XML_ELEMENT_NODE:
      break;
    default:
      return false;
  }
  if (node->ns || node->nsDef) return false;

  const char* name = reinterpret_cast<const char*>(node->name);
  out_.append('<').append(name);
  const auto removed = [&edits](const xmlChar* attributeName) {
    const QUtf8StringView utf8(reinterpret_cast<const char*>(attributeName));
    return std::any_of(edits.removed.begin(), edits.removed.end(),
                       [utf8](const QString& r) { return QAnyStringView::compare(r, utf8) == 0; });
  };
  for (const xmlAttr* a = node->properties; a; a = a->next) {
    if (a->ns) return false;
    const bool edited = nextValue < edits.values.size() &&
                        edits.values[nextValue].first.node_ == reinterpret_cast<const xmlNode*>(a);
    if (top && !edits.removed.empty() && removed(a->name)) {
      if (edited) ++nextValue;
      continue;
    }
    out_.append(' ').append(reinterpret_cast<const char*>(a->name)).append("=\"");
    if (edited) {
      const QByteArray value = edits.values[nextValue++].second.toUtf8();
      appendEscapedValue(out_, value.constData(), value.size());
    } else {
      for (const xmlNode* v = a->children; v; v = v->next) {
        if (v->type != XML_TEXT_NODE) return false;
        if (v->content) appendEscapedValue(out_, reinterpret_cast<const char*>(v->content), xmlStrlen(v->content));
      }
    }
    out_.append('"');
  }
  if (top)
    for (const auto& [attributeName, value] : edits.appended) appendAttribute(out_, attributeName.toUtf8(), value.toUtf8());

  if (edits.replaced && edits.replaced->parent.node_ == node) return writeReplacedChildren(*edits.replaced, name, level, formatted);

  // The children the copy keeps: indentation beside an element child is dropped.
  bool hasElementChild = false;
  for (const xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) hasElementChild = true;
  const auto kept = [hasElementChild](const xmlNode* c) { return !(hasElementChild && isIndentation(c)); };
  bool anyKept = false;
  bool childrenFormatted = formatted;
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (!kept(c)) continue;
    anyKept = true;
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE)
      childrenFormatted = false;
  }
  if (!anyKept) {
    out_.append("/>");
    return true;
  }
  out_.append('>');
  if (childrenFormatted) out_.append('\n');
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (!kept(c)) continue;
    if (childrenFormatted && (c->type == XML_ELEMENT_NODE || c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE))
      indent(level + 1);
    if (!writeNode(c, level + 1, childrenFormatted, edits, nextValue, false)) return false;
    if (childrenFormatted) out_.append('\n');
  }
  if (childrenFormatted) indent(level);
  out_.append("</").append(name).append('>');
  return true;
}

namespace {

// The i-th of the children in place of an element's own, with the only edits a child's copy takes.
void replacedChild(const XmlReplacedChildren& replaced, std::size_t i, XmlNode& child, XmlCopyEdits& edits) {
  replaced.child(i, child, edits);
  edits.values.clear();
  edits.replaced = nullptr;
}

}  // namespace

// Children in place of an element's own are all elements: formatted as the element is, each on a line.
bool XmlPrettyWriter::writeReplacedChildren(const XmlReplacedChildren& replaced, const char* name, int level,
                                            bool formatted) {
  if (replaced.count == 0) {
    out_.append("/>");
    return true;
  }
  out_.append('>');
  if (formatted) out_.append('\n');
  XmlNode child;
  XmlCopyEdits edits;
  for (std::size_t i = 0; i < replaced.count; ++i) {
    replacedChild(replaced, i, child, edits);
    if (!child.isElement()) return false;
    if (formatted) indent(level + 1);
    std::size_t nextValue = 0;
    if (!writeNode(child.node_, level + 1, formatted, edits, nextValue, true)) return false;
    if (formatted) out_.append('\n');
  }
  if (formatted) indent(level);
  out_.append("</").append(name).append('>');
  return true;
}

XmlNode appendEditedCopy(XmlNode& parent, const XmlNode& node, const XmlCopyEdits& edits) {
  XmlNode copy = parent.appendCopy(node);
  if (copy.isNull()) return copy;
  for (const QString& name : edits.removed) copy.removeAttribute(name);
  for (const auto& [name, value] : edits.appended) set(copy, name, value);
  if (edits.values.empty() && !edits.replaced) return copy;

  // The copy has the tree's shape: its elements and attributes are met in the same order.
  std::size_t nextValue = 0;
  std::vector<std::pair<const xmlNode*, xmlNodePtr>> pending{{node.node_, copy.node_}};
  while (!pending.empty()) {
    const auto [from, to] = pending.back();
    pending.pop_back();
    // The copy's attributes stand in the same order, but for those removed from the top: an edit of one
    // of these is dropped with it.
    xmlAttrPtr b = to->properties;
    for (const xmlAttr* a = from->properties; a && b; a = a->next) {
      const bool edited = nextValue < edits.values.size() &&
                          edits.values[nextValue].first.node_ == reinterpret_cast<const xmlNode*>(a);
      if (edited) ++nextValue;
      if (from == node.node_ && std::any_of(edits.removed.begin(), edits.removed.end(), [a](const QString& name) {
            return hasQualifiedName(a->name, a->ns, name.toUtf8());
          }))
        continue;
      if (edited) XmlNode(copy.owner_, reinterpret_cast<xmlNodePtr>(b)).setStringValue(edits.values[nextValue - 1].second);
      b = b->next;
    }
    if (edits.replaced && edits.replaced->parent.node_ == from) {
      XmlNode replacedCopy(copy.owner_, to);
      replacedCopy.removeAllChildren();
      XmlNode child;
      XmlCopyEdits childEdits;
      for (std::size_t i = 0; i < edits.replaced->count; ++i) {
        replacedChild(*edits.replaced, i, child, childEdits);
        appendEditedCopy(replacedCopy, child, childEdits);
      }
      continue;
    }
    std::vector<std::pair<const xmlNode*, xmlNodePtr>> children;
    xmlNodePtr d = to->children;
    for (const xmlNode* c = from->children; c && d; c = c->next, d = d->next)
      if (c->type == XML_ELEMENT_NODE) children.emplace_back(c, d);
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return copy;
}

std::optional<QString> attr(const XmlElement& element, const QString& name) { return element.attribute(name); }

void set(XmlElement element, const QString& name, const QString& value) { element.setAttribute(name, value); }

std::vector<XmlElement> elements(const XmlElement& element) { return element.childElements(); }

std::optional<XmlElement> first(const XmlElement& element, const QString& name) {
  XmlNode found = element.firstChild(name);
  if (found.isNull()) return std::nullopt;
  return found;
}

}  // namespace morvex
