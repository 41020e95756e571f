#pragma once

#include "engine/analysis_control.h"
#include "engine/types.h"
#include "engine/xml.h"
#include "platform/core/media_time.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace morvex {

class ResourceIndex;

// One Final Cut Pro project read from FCPXML. Immutable once made: the cut works on copies and the
// writer only reads, so one Project can be cut and saved any number of times, from any thread.
class Project final {
 public:
  // Reads a .fcpxml file, or the Info.fcpxml inside a .fcpxmld bundle; the folder of the file read
  // becomes the base for relative media references.
  static std::shared_ptr<const Project> load(const QUrl& fileURL);
  // The largest document taken in, in bytes.
  static constexpr qsizetype kMaximumDocumentBytes = 99'999'999;
  // Adds a lower bound of the written bytes of `copy` to `total`; past kMaximumDocumentBytes the
  // document they go into could not be loaded again: refused as too large.
  static void countWrittenBytes(std::size_t& total, const XmlElement& copy);
  // The same for a written part of `bytes` (a lower bound of its own).
  static void countWrittenBytes(std::size_t& total, std::size_t bytes);
  // The document's bytes and an optional base folder (a file URL of a folder).
  static std::shared_ptr<const Project> fromData(const QByteArray& data, const std::optional<QUrl>& baseURL);

  const XmlDocument& document() const { return document_; }
  const XmlElement& project() const { return project_; }
  const XmlElement& sequence() const { return sequence_; }
  const QString& name() const { return name_; }
  double duration() const { return duration_; }
  const std::optional<XmlElement>& resources() const { return resources_; }
  const std::optional<QUrl>& baseURL() const { return baseURL_; }

  // name followed by "_Trovane".
  QString outputName() const;

  // The output document around a copy of `projectElement`, or of the project itself when none is
  // given, in which one element may hold `replaced` children instead of its own. Throws CutError or the
  // XPath error.
  QByteArray serialize(const std::optional<XmlElement>& projectElement = std::nullopt,
                       const XmlReplacedChildren* replaced = nullptr) const;

  // The file URL of an asset's source media; throws CutError.
  QUrl assetURL(const XmlElement& asset) const;

  // Every source media file the timeline uses, without duplicates, sorted by path; throws CutError.
  std::vector<QUrl> sourceMediaURLs() const;

  // Clip setting checks and channel selection.
  static void validateSettings(const XmlElement& clip, const std::optional<XmlElement>& asset);
  static std::optional<std::vector<int>> selectedChannels(const XmlElement& clip,
                                                          const std::optional<XmlElement>& asset);
  static std::pair<std::int32_t, std::int32_t> rateScale(const XmlElement& clip, MediaTime frame);

  // Clip normalisation and compound-clip expansion.
  static XmlElement normalizedSourceClip(const XmlElement& element, const std::vector<XmlElement>& assets,
                                         MediaTime frame);
  std::vector<XmlElement> expandedClips(const std::vector<XmlElement>& elements, MediaTime frame,
                                        const std::set<QString>& path = {}) const;
  // What one expansion may spend: compound clips that fan out would otherwise grow without bound.
  struct Expansion {
    // Pieces that the windows of the given elements' own ref-clips have taken so far.
    std::size_t pieces = 0;
    // Called for every element expanded and every piece taken; whatever it throws ends the expansion.
    std::function<void()> cancellation;
    // A lower bound of the written bytes of the top level's copies made so far.
    std::size_t bytes = 0;
    // The project's resources by id; built for the expansion when none is given.
    const ResourceIndex* index = nullptr;
    // Clips of every media flattened so far, each media once, whether a window shows them or not.
    std::size_t entries = 0;
    // The clips that windows have looked at, taken or passed over: what the windows cost.
    std::size_t visited = 0;
  };
  // More pieces than this refuse the ref-clip being expanded.
  static constexpr std::size_t kMaximumExpandedPieces = 100'000;
  // More flattened clips than this refuse the expansion: media that fan out inside one another would
  // otherwise take memory and work without bound, even where little of them is shown.
  static constexpr std::size_t kMaximumFlattenedEntries = 10 * kMaximumExpandedPieces;
  // Copies past the document limit in bytes refuse the expansion as too large.
  std::vector<XmlElement> expandedClips(const std::vector<XmlElement>& elements, MediaTime frame,
                                        const std::set<QString>& path, Expansion& expansion) const;

  // The cut. `progress` is called at the start of every clip with a status text.
  CutOutput cut(const CutSettings& settings, const std::shared_ptr<AnalysisControl>& control,
                const std::function<void(const QString&)>& progress) const;

  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

 private:
  // The document's bytes from `source`, which, unlike the parser's sources, may throw; `whole` gives them
  // all at once for a document the parser cannot read in pieces. When those may not be the bytes the
  // source gave (a file read twice), `changed` is given: it throws, and is called when they are not.
  static std::shared_ptr<const Project> fromSource(const XmlDocument::Source& source,
                                                   const XmlDocument::WholeDocument& whole,
                                                   const std::function<void()>& changed,
                                                   const std::optional<QUrl>& baseURL);

  Project(XmlDocument document, std::int64_t documentBytes, XmlElement project, XmlElement sequence, QString name,
          double duration, std::optional<XmlElement> resources, std::optional<QUrl> baseURL);

  XmlDocument document_;
  std::int64_t documentBytes_;  // the bytes read
  XmlElement project_;
  XmlElement sequence_;
  QString name_;
  double duration_;
  std::optional<XmlElement> resources_;
  std::optional<QUrl> baseURL_;
};

// URL references in FCPXML, by the RFC 3986 grammar.
// Called, when set, as a loaded file is about to be read again whole, after the parser read it in
// pieces. nullptr (empty) removes it. Set it before a load starts, not during one.
namespace document_reread {
void setForTesting(std::function<void()> hook);
}

namespace url_reference {
// True when the whole text is a URI reference (absolute or relative).
bool isValid(const QString& text);
// True when it parses and has a scheme.
bool hasScheme(const QString& text);
// Resolves a reference against an absolute base URL text; nullopt when either does not parse or the
// resolution fails. With no base the reference must itself be absolute.
std::optional<QString> resolve(const QString& reference, const std::optional<QString>& base);
}  // namespace url_reference

}  // namespace morvex
