#include "engine/xml.h"

#include "engine/xml_detail.h"

#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>

namespace morvex {

using namespace detail;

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
namespace {

// A node that is not an element, as libxml2's writer writes it: 1 written, 0 one the copy cannot write,
// -1 an element.
template <typename Out>
int writeLeafNode(Out& out_, const xmlNode* node) {
  switch (node->type) {
    case XML_TEXT_NODE:
      // A text the writer must not escape comes from no parse.
      if (node->name == xmlStringTextNoenc) return 0;
      if (node->content)
        appendEscaped(out_, reinterpret_cast<const char*>(node->content), xmlStrlen(node->content), false);
      return 1;
    case XML_CDATA_SECTION_NODE: {
      // "]]>" cannot stand inside a section: it is split between two.
      const char* start = reinterpret_cast<const char*>(node->content);
      if (!start || !*start) {
        out_.append("<![CDATA[]]>");
        return 1;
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
      return 1;
    }
    case XML_COMMENT_NODE:
      if (node->content) out_.append("<!--").append(reinterpret_cast<const char*>(node->content)).append("-->");
      return 1;
    case XML_PI_NODE:
      out_.append("<?").append(reinterpret_cast<const char*>(node->name));
      if (node->content) out_.append(' ').append(reinterpret_cast<const char*>(node->content));
      out_.append("?>");
      return 1;
    case XML_ELEMENT_NODE:
      return -1;
    default:
      return 0;
  }
}

// Which children a copy of `node` keeps (indentation beside an element child is dropped), whether it
// keeps any, and whether they stay formatted: not when a text is among them.
struct KeptChildren {
  bool hasElementChild = false;
  bool any = false;
  bool formatted = false;
  bool kept(const xmlNode* c) const { return !(hasElementChild && isIndentation(c)); }
};

KeptChildren keptChildren(const xmlNode* node, bool formatted) {
  KeptChildren children;
  children.formatted = formatted;
  for (const xmlNode* c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) children.hasElementChild = true;
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (!children.kept(c)) continue;
    children.any = true;
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE || c->type == XML_ENTITY_REF_NODE)
      children.formatted = false;
  }
  return children;
}

}  // namespace

bool XmlPrettyWriter::writeNode(const _xmlNode* node, int level, bool formatted, const XmlCopyEdits& edits,
                                std::size_t& nextValue, bool top) {
  if (const int leaf = writeLeafNode(out_, node); leaf >= 0) return leaf == 1;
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

  const KeptChildren children = keptChildren(node, formatted);
  const bool childrenFormatted = children.formatted;
  if (!children.any) {
    out_.append("/>");
    return true;
  }
  out_.append('>');
  if (childrenFormatted) out_.append('\n');
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (!children.kept(c)) continue;
    if (childrenFormatted && (c->type == XML_ELEMENT_NODE || c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE))
      indent(level + 1);
    if (!writeNode(c, level + 1, childrenFormatted, edits, nextValue, false)) return false;
    if (childrenFormatted) out_.append('\n');
  }
  if (childrenFormatted) indent(level);
  out_.append("</").append(name).append('>');
  return true;
}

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

}  // namespace morvex
