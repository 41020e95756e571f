/*
 * Wraps libxml2 trees in value handles: each XmlNode pairs a raw node with a shared holder of its
 * document, so a node keeps its tree alive and the holder frees the document with the last handle.
 * Reading never substitutes entities, and attributes and children are found by their written
 * qualified name. copy and copyEmptying put their result in a new document of its own, so editing
 * it leaves the source as it was. writtenBytesLowerBound estimates output size without writing
 * anything, and evaluate runs XPath with its errors thrown rather than printed.
 */
#include "engine/xml.h"

#include "engine/xml_detail.h"
#include "platform/core/error.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <cstring>

namespace morvex {

namespace detail {

// Views the UTF-8 bytes as libxml2 characters without copying, so the pointer is good only while
// `utf8` lives.
const xmlChar* xc(const QByteArray& utf8) { return reinterpret_cast<const xmlChar*>(utf8.constData()); }

QString fromXml(const xmlChar* text) {
  return text ? QString::fromUtf8(reinterpret_cast<const char*>(text)) : QString();
}

// Every handle into the document shares this holder, and its destructor frees the document once
// the last handle is gone.
std::shared_ptr<detail::XmlDocHolder> holderFor(xmlDocPtr doc) {
  return std::make_shared<detail::XmlDocHolder>(doc);
}

// True only for a text node of spaces and tabs that holds at least one line break, such as "\n  ".
// A lone " " between elements counts as content and is kept.
bool isIndentation(const xmlNode* node) {
  if (node->type != XML_TEXT_NODE) return false;
  bool lineBreak = false;
  for (const xmlChar* p = node->content; p && *p; ++p) {
    if (*p == '\n' || *p == '\r') lineBreak = true;
    else if (*p != ' ' && *p != '\t') return false;
  }
  return lineBreak;
}

// Compares without building "prefix:local". For prefix "x" and name "clip", `wanted` must be
// exactly 6 bytes, start with "x", have ':' at index 1 and end with "clip". A node with no prefix
// compares its name whole.
bool hasQualifiedName(const xmlChar* name, const xmlNs* ns, const QByteArray& wanted) {
  if (!ns || !ns->prefix) return xmlStrEqual(name, xc(wanted));
  const int prefixLength = xmlStrlen(ns->prefix);
  return wanted.size() == prefixLength + 1 + xmlStrlen(name) &&
         xmlStrncmp(xc(wanted), ns->prefix, prefixLength) == 0 && wanted[prefixLength] == ':' &&
         xmlStrEqual(name, xc(wanted) + prefixLength + 1);
}

}  // namespace detail

namespace {

using namespace detail;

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
      // Only an element's value descends. An attribute's value list is read with descend false,
      // since it holds texts and references alone.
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
  // Uses an explicit stack rather than recursion, so a deeply nested tree cannot exhaust the call
  // stack.
  std::vector<const xmlNode*> pending{top};
  while (!pending.empty()) {
    const xmlNode* n = pending.back();
    pending.pop_back();
    if (n->type != XML_ELEMENT_NODE) continue;
    // ns is the element's own namespace and nsDef a declaration it makes; either one is enough.
    if (n->ns || n->nsDef) return true;
    for (const xmlAttr* a = n->properties; a; a = a->next)
      if (a->ns) return true;
    for (const xmlNode* c = n->children; c; c = c->next) pending.push_back(c);
  }
  return false;
}

// Appends a node as the last child, as a deep copy links its children: adjacent texts stay apart.
void linkLast(xmlNodePtr parent, xmlNodePtr child) {
  // Links pointers only. xmlAddChild may merge a text into the text before it, so this keeps one
  // copied node for each source node.
  child->parent = parent;
  child->prev = parent->last;
  child->next = nullptr;
  if (parent->last) parent->last->next = child;
  else parent->children = child;
  parent->last = child;
}

// The name as written: "prefix:local" for a node in a prefixed namespace. An undeclared prefix is
// already part of libxml2's name.
QString qualifiedName(const xmlChar* name, const xmlNs* ns) {
  QString local = fromXml(name);
  if (ns && ns->prefix) return fromXml(ns->prefix) + QLatin1Char(':') + local;
  return local;
}

// Swallows XPath messages; the error is still recorded in the context's lastError, which evaluate
// turns into an exception.
void ignoreXPathError(void*, const xmlError*) {}

// An attribute by qualified name; defaults declared in a DTD are never looked at.
xmlAttrPtr findAttribute(xmlNodePtr node, const QString& name) {
  // Walks only the element's own attribute list, matching an attribute in a prefixed namespace by
  // its written "prefix:name".
  const QByteArray n = name.toUtf8();
  for (xmlAttrPtr a = node->properties; a; a = a->next)
    if (hasQualifiedName(a->name, a->ns, n)) return a;
  return nullptr;
}

std::vector<XmlNode> evaluate(const std::shared_ptr<detail::XmlDocHolder>& owner, xmlNodePtr context,
                              const QString& expression) {
  initialiseLibxml();
  // The context is built on the whole document even for a node query; setting ctx->node below
  // gives the relative starting point.
  xmlXPathContextPtr ctx = xmlXPathNewContext(owner->doc);
  if (!ctx) throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("out of memory"));
  if (context) ctx->node = context;
  // Collected in the context and thrown, never printed.
  ctx->error = reinterpret_cast<xmlStructuredErrorFunc>(ignoreXPathError);
  const QByteArray expr = expression.toUtf8();
  xmlXPathObjectPtr result = xmlXPathEvalExpression(xc(expr), ctx);
  std::vector<XmlNode> nodes;
  if (!result) {
    // A code of 0 means nothing was recorded, so errorFrom gets null and the fallback text. The
    // context is freed before the throw because nothing else owns it.
    PlatformError error = errorFrom(ctx->lastError.code != 0 ? &ctx->lastError : nullptr, "XPath evaluation failed");
    xmlXPathFreeContext(ctx);
    throw error;
  }
  // A result of another type, such as a number, string or boolean, yields no nodes rather than an
  // error. Every node returned shares the owner and keeps the document alive.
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
  // Elements and attributes give their written qualified name; any other node gives libxml2's own
  // name unchanged.
  if (node_->type == XML_ELEMENT_NODE || node_->type == XML_ATTRIBUTE_NODE) return qualifiedName(node_->name, node_->ns);
  return fromXml(node_->name);
}

QString XmlNode::stringValue() const {
  if (!node_) return {};
  QByteArray text;
  switch (node_->type) {
    case XML_ATTRIBUTE_NODE:
    case XML_ELEMENT_NODE:
      // An element's value is the text of all its descendants in order: <a>x<b>y</b>z</a> gives
      // "xyz".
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
    // For other nodes the value is escaped first, so an '&' in it stays a literal character and is
    // not read as the start of an entity reference.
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
  // descend is false because an attribute's children are only texts and entity references, and
  // appendText writes both as they stand.
  appendText(a->children, text, false);
  return QString::fromUtf8(text);
}

bool XmlNode::hasAttribute(const QString& name) const { return isElement() && findAttribute(node_, name); }

void XmlNode::setAttribute(const QString& name, const QString& value) {
  if (!isElement()) return;
  // Removing first means setting a name that already exists replaces it rather than leaving two.
  // The new attribute goes to the end of the list.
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
  // Names come in document order, with an attribute in a prefixed namespace given as
  // "prefix:name".
  for (xmlAttrPtr a = node_->properties; a; a = a->next) names.push_back(qualifiedName(a->name, a->ns));
  return names;
}

// Returns element children only; texts, comments and other nodes are skipped.
std::vector<XmlNode> XmlNode::childElements() const {
  std::vector<XmlNode> children;
  if (!node_) return children;
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) children.emplace_back(owner_, c);
  return children;
}

// Returns the first element child whose written qualified name matches, or an empty handle when
// none does.
XmlNode XmlNode::firstChild(const QString& name) const {
  if (!node_) return {};
  const QByteArray n = name.toUtf8();
  for (xmlNodePtr c = node_->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && hasQualifiedName(c->name, c->ns, n)) return XmlNode(owner_, c);
  return {};
}

XmlNode XmlNode::parent() const {
  // The document node is not an element, so the root reports no parent.
  if (!node_ || !node_->parent || node_->parent->type == XML_DOCUMENT_NODE) return {};
  return XmlNode(owner_, node_->parent);
}

// Counts every kind of child, texts and comments included, unlike childElements.
int XmlNode::childNodeCount() const {
  int count = 0;
  if (node_)
    for (xmlNodePtr c = node_->children; c; c = c->next) ++count;
  return count;
}

// The copy is the root of a new document with its own holder and shares no nodes with this one, so
// changes to it never reach the source.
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

// Copies this subtree so that `emptied` keeps its element and attributes but none of its children,
// without copying the children only to free them. Siblings along the way are copied whole: for
// <a><b><c/></b><d/></a>, emptying b gives <a><b/><d/></a>.
XmlNode XmlNode::copyEmptying(const XmlNode& emptied) const {
  if (!node_) return {};
  // The path from this node down to the emptied one, as child positions.
  std::vector<int> path;
  // Climbs from emptied to this node, counting at each level the siblings of any type before it.
  // Emptied as the third child of this node's second child gives [2, 1], which becomes [1, 2] once
  // reversed.
  for (const xmlNode* n = emptied.node_; n != node_; n = n->parent) {
    if (!n || n->type == XML_DOCUMENT_NODE) return copy();  // not below this node: nothing to leave out
    int position = 0;
    for (const xmlNode* c = n->parent ? n->parent->children : nullptr; c && c != n; c = c->next) ++position;
    path.push_back(position);
  }
  // When emptied is this node the path is empty, and the result below is this element alone,
  // without children.
  std::reverse(path.begin(), path.end());

  // A copy reconciles the namespaces it uses with declarations of its own, so only a tree without any
  // can be copied in parts to the same result.
  if (usesNamespaces(node_)) {
    // Positions found in the source hold in the full copy, whose child lists mirror the source
    // node for node; the emptied node's children are then freed there.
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
    // Mode 2 copies the element with its attributes and namespaces but no children; mode 1
    // elsewhere copies recursively.
    xmlNodePtr copied = xmlDocCopyNode(const_cast<xmlNodePtr>(from), doc, 2);
    if (!copied) throw std::bad_alloc();
    return copied;
  };
  xmlNodePtr top = shallow(node_);
  xmlDocSetRootElement(doc, top);
  const xmlNode* from = node_;
  xmlNodePtr to = top;
  // At each level all of `from`'s children are copied: the one on the path shallowly, to be filled
  // at the next level, and the rest deeply. The copy of the last one on the path, the emptied
  // node, stays childless.
  for (int position : path) {
    const xmlNode* next = nullptr;
    xmlNodePtr nextCopy = nullptr;
    int i = 0;
    // i counts every node type, matching the positions counted on the way up.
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

// Finds unnamespaced attributes with this local name on this element and every element below it,
// in document order. Children are pushed last to first, so the first child is popped next.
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

// The child may belong to any document; its deep copy is made in this node's document, and the
// handle returned shares this node's holder.
XmlNode XmlNode::appendCopy(const XmlNode& child) {
  if (!node_ || !child.node_) return {};
  xmlNodePtr copied = xmlDocCopyNode(child.node_, node_->doc, 1);
  if (!copied) throw std::bad_alloc();
  xmlAddChild(node_, copied);
  return XmlNode(owner_, copied);
}

XmlNode XmlNode::insertCopyBefore(const XmlNode& child, const XmlNode& reference) {
  if (!node_ || !child.node_) return {};
  // A reference that is not a child of this node falls back to appending at the end.
  if (!reference.node_ || reference.node_->parent != node_) return appendCopy(child);
  xmlNodePtr copied = xmlDocCopyNode(child.node_, node_->doc, 1);
  if (!copied) throw std::bad_alloc();
  xmlAddPrevSibling(reference.node_, copied);
  return XmlNode(owner_, copied);
}

void XmlNode::removeAllChildren() {
  if (!node_) return;
  // next is read before each child is unlinked and freed, since the freed node can no longer be
  // followed.
  xmlNodePtr c = node_->children;
  while (c) {
    xmlNodePtr next = c->next;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
    c = next;
  }
}

void XmlNode::removeChild(XmlNode& child) {
  // Does nothing unless `child` is a direct child that is not an attribute. After removal the
  // handle is reset so it cannot reach the freed node.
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

// Indentation texts are removed only from elements that have an element child, so a
// whitespace-only value such as <note>\n</note> is kept. The walk recurses into every element
// child.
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

// Counts only names, attribute values and text content. It leaves out the brackets, quotes, '=',
// spaces and closing tags the writer adds, and any escaping that lengthens text. For <clip
// name="a">hi</clip> it gives 4 + 4 + 1 + 2 = 11.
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
        // An attribute node given directly counts its value only, not its name.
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

// Relative paths start at this node; an empty handle yields no nodes.
std::vector<XmlNode> XmlNode::xpath(const QString& expression) const {
  if (!node_) return {};
  return evaluate(owner_, node_, expression);
}

// The root is copied into the new document and the given node stays where it was. The internal
// subset is only <!DOCTYPE name>, with no public or system id. A null root leaves the document
// without a root.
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

// Each new element is the root of a document of its own, which its handle keeps alive.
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

// Only the internal subset's children are examined; a document without a DOCTYPE has no subset and
// declares nothing.
bool XmlDocument::declaresEntities() const {
  const xmlDtd* subset = owner_->doc ? owner_->doc->intSubset : nullptr;
  if (!subset) return false;
  for (const xmlNode* child = subset->children; child; child = child->next)
    if (child->type == XML_ENTITY_DECL) return true;
  return false;
}

// Returns an empty handle when the document has no root element.
XmlNode XmlDocument::root() const {
  xmlNodePtr r = xmlDocGetRootElement(owner_->doc);
  return r ? XmlNode(owner_, r) : XmlNode();
}

// Evaluated without a context node, unlike XmlNode::xpath, which starts at its own node.
std::vector<XmlNode> XmlDocument::xpath(const QString& expression) const {
  return evaluate(owner_, nullptr, expression);
}

QByteArray XmlDocument::serializePretty() const {
  xmlChar* memory = nullptr;
  int size = 0;
  // The last argument asks for indentation. libxml2 indents only elements whose children include
  // no text, so indentation text must be removed for the writer to lay out the children.
  xmlDocDumpFormatMemoryEnc(owner_->doc, &memory, &size, "UTF-8", 1);
  if (!memory) throw PlatformError(QStringLiteral("libxml2"), XML_ERR_NO_MEMORY, QStringLiteral("could not write the document"));
  QByteArray bytes(reinterpret_cast<const char*>(memory), size);
  xmlFree(memory);
  return bytes;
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
