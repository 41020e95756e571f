/*
 * Fills three tables in one pass over the resources' children and answers each look-up from them,
 * keeping the first element per id as a scan in document order would.
 */
#include "engine/resource_index.h"

namespace morvex {

ResourceIndex::ResourceIndex(const std::optional<XmlElement>& resources) {
  if (!resources) return;
  for (const XmlElement& child : elements(*resources)) {
    const QString name = child.name();
    ByID* table = name == u"asset" ? &assets_ : name == u"format" ? &formats_ : name == u"media" ? &media_ : nullptr;
    if (!table) continue;
    // The first of an id wins, as in a scan.
    if (const auto id = attr(child, QStringLiteral("id")))
      table->withID.try_emplace(*id, child);
    else if (!table->withoutID)
      table->withoutID = child;
  }
}

std::optional<XmlElement> ResourceIndex::find(const ByID& table, const std::optional<QString>& id) {
  // No id asks for the first element seen without one, or nothing when every element had an id.
  if (!id) return table.withoutID;
  const auto found = table.withID.find(*id);
  if (found == table.withID.end()) return std::nullopt;
  return found->second;
}

}  // namespace morvex
