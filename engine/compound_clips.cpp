// Flattening of the primary storyline: a compound clip that only wraps one source becomes a plain
// asset-clip, and a ref-clip is replaced by trimmed copies of the clips its window shows. Everything
// rewritten is a detached copy; the project's document is never touched.

#include "engine/project.h"

#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/refusals.h"
#include "engine/resource_index.h"

#include <QStringView>

#include <algorithm>
#include <array>
#include <functional>

namespace morvex {

namespace {

// Children a wrapping `clip` may have besides its one `video`: settings the cut keeps or judges.
constexpr std::array<QStringView, 9> kPlainClipChildElements = {
    u"conform-rate", u"adjust-conform", u"adjust-transform", u"adjust-corners", u"adjust-crop",
    u"adjust-blend", u"adjust-volume",  u"note",             u"metadata",
};

constexpr std::array<QStringView, 5> kCompoundVideoAttributes = {u"ref", u"offset", u"start", u"duration",
                                                                  u"enabled"};

constexpr std::array<QStringView, 8> kCompoundAudioAttributes = {u"ref",      u"lane", u"offset", u"start",
                                                                  u"duration", u"role", u"srcCh",  u"enabled"};

constexpr std::array<QStringView, 8> kRefClipAttributes = {u"ref",     u"offset", u"start",  u"duration",
                                                            u"name",    u"enabled", u"format", u"tcFormat"};

constexpr std::array<QStringView, 2> kRefClipChildElements = {u"note", u"metadata"};

constexpr QStringView kNotSingleSource = u"単一素材以外の映像または接続項目";
constexpr QStringView kNotPlainAudio = u"別素材・エフェクト・複数音声";
constexpr QStringView kShiftedStart = u"内部の開始位置または音声の位置ずれ";
constexpr QStringView kTooShort = u"映像・音声の範囲不足";

// Nested ref-clips beyond this depth are refused.
constexpr std::size_t kMaximumPathEntries = 7;

bool listed(const auto& table, const QString& name) {
  // A nameless element is never listed.
  return !name.isEmpty() && std::find(table.begin(), table.end(), name) != table.end();
}

QString nameOf(const XmlElement& element) {
  return attr(element, QStringLiteral("name")).value_or(refusal::unnamedClip);
}

CutError compoundClipRefusal(const XmlElement& clip, QStringView reason) {
  return CutError(refusal::nameOpen + nameOf(clip) + refusal::compoundUnsupported + reason.toString() +
                  refusal::compoundKept);
}

CutError refClipRefusal(const XmlElement& refClip) {
  return CutError(refusal::nameOpen + nameOf(refClip) +
                  refusal::refClipUnsupported);
}

std::vector<XmlElement> childrenNamed(const XmlElement& element, QStringView name) {
  std::vector<XmlElement> found;
  for (const XmlElement& child : elements(element))
    if (child.name() == name) found.push_back(child);
  return found;
}

// An absent attribute reads as zero; the others go through time(), errors and all.
MediaTime timeOrZero(const XmlElement& element, const QString& name) {
  return time(attr(element, name).value_or(QStringLiteral("0s")));
}

bool attributesListed(const XmlElement& element, const auto& table) {
  const std::vector<QString> names = element.attributeNames();
  return std::all_of(names.begin(), names.end(), [&](const QString& n) { return listed(table, n); });
}

// The asset a wrapped video names, by its id.
using AssetLookup = std::function<std::optional<XmlElement>(const QString& id)>;

XmlElement normalized(const XmlElement& element, const AssetLookup& assetOf, MediaTime frame) {
  if (element.name() != u"clip") return element;
  const auto unsupported = [&](QStringView reason) { return compoundClipRefusal(element, reason); };

  const std::vector<XmlElement> videos = childrenNamed(element, u"video");
  if (videos.size() != 1) throw unsupported(kNotSingleSource);
  const XmlElement& video = videos.front();
  const auto videoRef = attr(video, QStringLiteral("ref"));
  if (!videoRef) throw unsupported(kNotSingleSource);
  const std::optional<XmlElement> asset = assetOf(*videoRef);
  if (!asset) throw unsupported(kNotSingleSource);
  for (const XmlElement& child : elements(element))
    if (child.name() != u"video" && !listed(kPlainClipChildElements, child.name())) throw unsupported(kNotSingleSource);

  const std::vector<XmlElement> audios = childrenNamed(video, u"audio");
  if (audios.size() != 1) throw unsupported(kNotPlainAudio);
  const XmlElement& audio = audios.front();
  if (elements(video).size() != 1 || !elements(audio).empty()) throw unsupported(kNotPlainAudio);
  if (attr(audio, QStringLiteral("ref")) != videoRef) throw unsupported(kNotPlainAudio);
  if (attr(video, QStringLiteral("enabled")) == QStringLiteral("0")) throw unsupported(kNotPlainAudio);
  if (!attributesListed(video, kCompoundVideoAttributes) || !attributesListed(audio, kCompoundAudioAttributes))
    throw unsupported(kNotPlainAudio);

  const std::array<MediaTime, 6> origins = {
      timeOrZero(element, QStringLiteral("start")), timeOrZero(video, QStringLiteral("offset")),
      timeOrZero(video, QStringLiteral("start")),   timeOrZero(audio, QStringLiteral("offset")),
      timeOrZero(audio, QStringLiteral("start")),   timeOrZero(*asset, QStringLiteral("start")),
  };
  for (MediaTime origin : origins)
    if (compare(origin, MediaTime::zero()) != 0) throw unsupported(kShiftedStart);

  const auto [multiplier, divisor] = Project::rateScale(element, frame);
  const MediaTime needed = multiplyByRatio(time(attr(element, QStringLiteral("duration"))), multiplier, divisor);
  if (compare(time(attr(video, QStringLiteral("duration"))), needed) < 0) throw unsupported(kTooShort);
  if (compare(time(attr(audio, QStringLiteral("duration"))), needed) < 0) throw unsupported(kTooShort);

  XmlElement result = element.copy();
  result.setName(QStringLiteral("asset-clip"));
  set(result, QStringLiteral("ref"), *videoRef);
  set(result, QStringLiteral("start"), QStringLiteral("0s"));
  for (XmlElement child : elements(result))
    if (child.name() == u"video") result.removeChild(child);

  const auto role = attr(audio, QStringLiteral("role"));
  if (role) set(result, QStringLiteral("audioRole"), *role);

  const auto enabled = attr(audio, QStringLiteral("enabled"));
  if (const auto srcCh = attr(audio, QStringLiteral("srcCh"))) {
    XmlElement source = XmlDocument::newElement(QStringLiteral("audio-channel-source"));
    set(source, QStringLiteral("srcCh"), *srcCh);
    if (role) set(source, QStringLiteral("role"), *role);
    if (enabled) set(source, QStringLiteral("enabled"), *enabled);
    // The FCPXML DTD wants metadata last, so the routing goes before it for the edit to import.
    const auto metadata = first(result, QStringLiteral("metadata"));
    if (metadata)
      result.insertCopyBefore(source, *metadata);
    else
      result.appendCopy(source);
  } else if (enabled == QStringLiteral("0")) {
    set(result, QStringLiteral("audioEnabled"), QStringLiteral("0"));
  }
  return result;
}

}  // namespace

XmlElement Project::normalizedSourceClip(const XmlElement& element, const std::vector<XmlElement>& assets,
                                         MediaTime frame) {
  return normalized(
      element,
      [&assets](const QString& id) -> std::optional<XmlElement> {
        for (const XmlElement& candidate : assets)
          if (attr(candidate, QStringLiteral("id")) == id) return candidate;
        return std::nullopt;
      },
      frame);
}

std::vector<XmlElement> Project::expandedClips(const std::vector<XmlElement>& elementList, MediaTime frame,
                                               const std::set<QString>& path) const {
  Expansion expansion;
  return expandedClips(elementList, frame, path, expansion);
}

namespace {

// Counts one appended piece. Past the bound the ref-clip being expanded is refused; at the top level,
// outside every ref-clip, nothing fans out and the spine is only as long as the document.
void countPiece(Project::Expansion& expansion, const XmlElement* refClip) {
  ++expansion.pieces;
  if (refClip && expansion.pieces > Project::kMaximumExpandedPieces) throw refClipRefusal(*refClip);
}

// Counts the written bytes of one copy: copies of a clip with large children, shown many times, would
// otherwise fill the memory long before the document they make could be refused as too large.
void countCopy(Project::Expansion& expansion, const XmlElement& copy) {
  Project::countWrittenBytes(expansion.bytes, copy);
}

// [offset, offset + duration) of an element on the timeline it stands on, when both can be read.
std::optional<Project::Window> extentOf(const XmlElement& element) {
  try {
    const MediaTime offset = timeOrZero(element, QStringLiteral("offset"));
    return Project::Window{offset, add(offset, time(attr(element, QStringLiteral("duration"))))};
  } catch (const Error&) {
    return std::nullopt;
  }
}

// The window a ref-clip shows of its media's timeline, when it can be read and is not empty.
std::optional<Project::Window> windowOf(const XmlElement& refClip) {
  try {
    const MediaTime rs = timeOrZero(refClip, QStringLiteral("start"));
    const MediaTime re = add(rs, time(attr(refClip, QStringLiteral("duration"))));
    timeOrZero(refClip, QStringLiteral("offset"));
    if (compare(re, rs) <= 0) return std::nullopt;
    return Project::Window{rs, re};
  } catch (const Error&) {
    return std::nullopt;
  }
}

// True when whatever the element adds lies wholly outside `window` (touching an edge is outside).
bool outside(const std::optional<Project::Window>& extent, const Project::Window& window) {
  return extent && compare(extent->end, extent->start) > 0 &&
         (compare(extent->end, window.start) <= 0 || compare(extent->start, window.end) >= 0);
}

}  // namespace

std::vector<XmlElement> Project::expandedClips(const std::vector<XmlElement>& elementList, MediaTime frame,
                                               const std::set<QString>& path, Expansion& expansion) const {
  // The resources by id, once for the whole expansion.
  std::optional<ResourceIndex> own;
  const ResourceIndex* saved = expansion.index;
  if (!expansion.index) expansion.index = &own.emplace(resources_);
  try {
    std::vector<XmlElement> clips = expandedClips(elementList, frame, path, expansion, nullptr, std::nullopt);
    expansion.index = saved;
    return clips;
  } catch (...) {
    expansion.index = saved;
    throw;
  }
}

std::vector<XmlElement> Project::expandedClips(const std::vector<XmlElement>& elementList, MediaTime frame,
                                               const std::set<QString>& path, Expansion& expansion,
                                               const XmlElement* enclosing,
                                               const std::optional<Window>& window) const {
  const ResourceIndex& index = *expansion.index;
  const AssetLookup assetOf = [&index](const QString& id) { return index.asset(id); };

  std::vector<XmlElement> clips;
  for (const XmlElement& element : elementList) {
    if (expansion.cancellation) expansion.cancellation();
    if (element.name() != u"ref-clip") {
      XmlElement clip = normalized(element, assetOf, frame);
      if (!clip.isSame(element)) countCopy(expansion, clip);
      // Inside a ref-clip only what its window shows counts; the rest is checked and dropped.
      if (!enclosing || !window || !outside(extentOf(clip), *window)) countPiece(expansion, enclosing);
      clips.push_back(std::move(clip));
      continue;
    }
    const XmlElement& refClip = element;
    const auto unsupported = [&] { return refClipRefusal(refClip); };

    const auto ref = attr(refClip, QStringLiteral("ref"));
    if (!ref) throw unsupported();
    if (path.count(*ref) || path.size() > kMaximumPathEntries) throw unsupported();
    if (attr(refClip, QStringLiteral("enabled")) == QStringLiteral("0")) throw unsupported();
    if (!attributesListed(refClip, kRefClipAttributes)) throw unsupported();
    for (const XmlElement& child : elements(refClip))
      if (!listed(kRefClipChildElements, child.name())) throw unsupported();

    if (!resources_) throw unsupported();
    const auto media = index.media(*ref);
    if (!media) throw unsupported();
    const auto mediaSequence = first(*media, QStringLiteral("sequence"));
    if (!mediaSequence) throw unsupported();
    const auto mediaSpine = first(*mediaSequence, QStringLiteral("spine"));
    if (!mediaSpine) throw unsupported();
    const auto format = index.format(attr(*mediaSequence, QStringLiteral("format")));
    if (!format) throw unsupported();
    // The inner clips are cut on the outer sequence's frames, so the rates must agree by value.
    if (compare(time(attr(*format, QStringLiteral("frameDuration"))), frame) != 0) throw unsupported();

    // What a ref-clip wholly outside the window around it would add, that window drops: it is checked
    // above but not expanded, so that a bladed compound clip costs what its windows show.
    const std::optional<Window> shown = windowOf(refClip);
    if (window && shown && expansion.skipOutsideWindows && outside(extentOf(refClip), *window)) continue;

    std::set<QString> innerPath = path;
    innerPath.insert(*ref);
    // With a window that cannot be read, everything is expanded first, so that an inner refusal comes
    // before the window's own error.
    const std::vector<XmlElement> inner =
        expandedClips(elements(*mediaSpine), frame, innerPath, expansion, &refClip, shown);

    const MediaTime rs = timeOrZero(refClip, QStringLiteral("start"));
    const MediaTime rd = time(attr(refClip, QStringLiteral("duration")));
    const MediaTime re = add(rs, rd);
    const MediaTime ro = timeOrZero(refClip, QStringLiteral("offset"));
    MediaTime cursor = rs;

    //   media spine:  [ c1 )[   c2   )[ c3 )
    //   window:          [rs ........ re)
    //   pieces:          [p1)[   p2   )[p3)   laid from ro on the outer timeline
    for (const XmlElement& c : inner) {
      if (c.name() != u"asset-clip") throw unsupported();
      const MediaTime io = timeOrZero(c, QStringLiteral("offset"));
      const MediaTime id = time(attr(c, QStringLiteral("duration")));
      const MediaTime vs = maximum(rs, io);
      const MediaTime ve = minimum(re, add(io, id));
      if (compare(ve, vs) <= 0) continue;
      if (compare(vs, cursor) != 0) throw unsupported();

      XmlElement piece = c.copy();
      const auto [multiplier, divisor] = rateScale(c, frame);
      const MediaTime start =
          add(timeOrZero(c, QStringLiteral("start")), multiplyByRatio(subtract(vs, io), multiplier, divisor));
      set(piece, QStringLiteral("start"), xmlTime(start));
      set(piece, QStringLiteral("offset"), xmlTime(add(ro, subtract(vs, rs))));
      set(piece, QStringLiteral("duration"), xmlTime(subtract(ve, vs)));
      countPiece(expansion, &refClip);
      countCopy(expansion, piece);
      clips.push_back(std::move(piece));
      cursor = ve;
    }
    if (compare(cursor, re) != 0 || compare(re, rs) <= 0) throw unsupported();
  }
  return clips;
}

}  // namespace morvex
