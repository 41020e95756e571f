#pragma once

// The compound-clip expansion exactly as its steps read, with nothing skipped, counted or remembered:
// every ref-clip expands the whole of its media again, at every level, and every piece is a copy. Slow,
// and plainly right: the engine's expansion must give what it gives.

#include "engine/errors.h"
#include "engine/project.h"

#include <set>
#include <string>
#include <vector>

namespace morvex::test {

std::vector<XmlElement> referenceExpandedClips(const Project& project, const std::vector<XmlElement>& elements,
                                               MediaTime frame, const std::set<QString>& path = {});

// Every clip of an expansion written out in order, or "refused: " and the description of what it threw.
template <typename Expand>
std::string expansionOutcome(Expand&& expand) {
  try {
    std::string written;
    for (const XmlElement& clip : expand())
      written += XmlDocument::create(QStringLiteral("fcpxml"), clip).serializePretty().toStdString();
    return written;
  } catch (const Error& e) {
    return "refused: " + e.description().toStdString();
  }
}

}  // namespace morvex::test
