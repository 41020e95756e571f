#pragma once

#include "engine/xml.h"

#include <QString>
#include <QHash>  // std::hash of QString
#include <QStringView>

#include <optional>
#include <unordered_map>

namespace morvex {

// The assets, formats and compound-clip media of a resources element by id, built once so that every
// look-up is one step however many clips a project has. A look-up answers what a scan in document order
// would: the first element of that name whose "id" equals the given one, the two compared as optional
// texts, so that an absent id finds the first element without one.
class ResourceIndex {
 public:
  ResourceIndex() = default;
  explicit ResourceIndex(const std::optional<XmlElement>& resources);

  std::optional<XmlElement> asset(const std::optional<QString>& id) const { return find(assets_, id); }
  std::optional<XmlElement> format(const std::optional<QString>& id) const { return find(formats_, id); }
  std::optional<XmlElement> media(const std::optional<QString>& id) const { return find(media_, id); }

 private:
  struct ByID {
    std::unordered_map<QString, XmlElement> withID;
    std::optional<XmlElement> withoutID;
  };
  static std::optional<XmlElement> find(const ByID& table, const std::optional<QString>& id);

  ByID assets_;
  ByID formats_;
  ByID media_;
};

}  // namespace morvex
