/*
 * Copies a node under a parent, then edits the copy: attributes removed from and appended to its
 * top element, new values for attributes anywhere in it, and the children of one element replaced.
 * Value edits are matched by walking the original and the copy together in document order. Each
 * replacing child is copied through this function with its own edits.
 */
#include "engine/xml.h"

#include "engine/xml_detail.h"

#include <libxml/tree.h>

namespace morvex {

namespace detail {

// The child's edits keep only removals and appended attributes: its value edits and any nested
// replacement are cleared once it is fetched.
void replacedChild(const XmlReplacedChildren& replaced, std::size_t i, XmlNode& child, XmlCopyEdits& edits) {
  replaced.child(i, child, edits);
  edits.values.clear();
  edits.replaced = nullptr;
}

}  // namespace detail

using namespace detail;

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
    // Only the next pending edit is compared, so edits.values must follow depth-first attribute
    // order; an edit of a removed attribute still advances nextValue and is dropped.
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
    // The replaced element's own children are not walked, so no value edit under them applies.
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
    // Reversed so the first child is popped next, keeping document order.
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }
  return copy;
}

}  // namespace morvex
