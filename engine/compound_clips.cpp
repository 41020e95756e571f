// Flattening of the primary storyline: a compound clip that only wraps one source becomes a plain
// asset-clip, and a ref-clip is replaced by trimmed copies of the clips its window shows. Every media is
// flattened and checked once per expansion, wherever its ref-clips stand, so that a fault anywhere is
// refused as a walk that expands everything would refuse it; each window then costs what it shows.
// Everything rewritten is a detached copy; the project's document is never touched.

#include "engine/project.h"

#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/refusals.h"
#include "engine/resource_index.h"

#include <QHash>  // std::hash of QString
#include <QStringView>

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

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

namespace {

// One clip of a media's flattened timeline: an element of the document (or the asset-clip a wrapping
// clip became) and, for a piece that a nested ref-clip's window took, the times it was moved to.
struct FlatClip {
  struct Placement {
    MediaTime start;
    MediaTime offset;
    MediaTime duration;
  };
  XmlElement element;
  std::optional<Placement> placed;
  // Its name is "asset-clip": always for a piece, since a window takes nothing else.
  bool assetClip = true;

  MediaTime offset() const { return placed ? placed->offset : timeOrZero(element, QStringLiteral("offset")); }
  MediaTime duration() const { return placed ? placed->duration : time(attr(element, QStringLiteral("duration"))); }
  MediaTime start() const { return placed ? placed->start : timeOrZero(element, QStringLiteral("start")); }
};

// A media's spine, flattened once per expansion, with what every window over it needs.
struct FlatMedia {
  std::vector<FlatClip> clips;
  // Every clip is an asset-clip whose offset and duration read (the checks of a window that ignore
  // what it shows), and those of positive length follow one another in time without overlapping: a
  // window then shows a run of them that a binary search finds. Clips of no length are never shown.
  bool ordered = false;
  // When ordered, the clips of positive length, with their extents on the media's timeline.
  struct Extent {
    std::size_t clip;
    MediaTime start;
    MediaTime end;
  };
  std::vector<Extent> lengthy;
  // The first ref-clip at each depth below the media (depth 1 stands in its spine), in the order the
  // expansion meets them; as many as the nesting is high. A deeper path refuses the first one too deep.
  std::vector<XmlElement> firstAtDepth;
};

// Whether the media is ordered, once for every window over it.
void settle(FlatMedia& media) {
  std::optional<MediaTime> lastEnd;
  for (std::size_t i = 0; i < media.clips.size(); ++i) {
    const FlatClip& c = media.clips[i];
    if (!c.assetClip) return;
    MediaTime start, end;
    try {
      start = c.offset();
      end = add(start, c.duration());
    } catch (const Error&) {
      return;  // the walk of the first window over it meets the fault again and refuses with it
    }
    if (compare(end, start) <= 0) continue;
    if (lastEnd && compare(*lastEnd, start) > 0) return;
    lastEnd = end;
    media.lengthy.push_back(FlatMedia::Extent{i, start, end});
  }
  media.ordered = true;
}

// One call of the expansion: every media it reaches is flattened once, and each ref-clip's window
// then takes only the pieces it shows.
class Expander {
 public:
  Expander(const ResourceIndex& index, bool withResources, MediaTime frame, const std::set<QString>& path,
           Project::Expansion& expansion)
      : index_(index),
        withResources_(withResources),
        frame_(frame),
        path_(path.begin(), path.end()),
        expansion_(expansion),
        assetOf_([this](const QString& id) { return index_.asset(id); }) {}

  // The top level: clips as they are or normalised, and copies of the pieces that ref-clips show.
  std::vector<XmlElement> topLevel(const std::vector<XmlElement>& elementList) {
    std::vector<XmlElement> clips;
    expand(
        elementList, nullptr,
        [&](XmlElement clip, bool copied, const QString&) {
          if (copied) Project::countWrittenBytes(expansion_.bytes, clip);
          clips.push_back(std::move(clip));
        },
        [&](const FlatClip& c, const FlatClip::Placement& at) {
          XmlElement piece = c.element.copy();
          set(piece, QStringLiteral("start"), xmlTime(at.start));
          set(piece, QStringLiteral("offset"), xmlTime(at.offset));
          set(piece, QStringLiteral("duration"), xmlTime(at.duration));
          Project::countWrittenBytes(expansion_.bytes, piece);
          clips.push_back(std::move(piece));
        });
    return clips;
  }

 private:
  // `direct` takes each element that is no ref-clip, as it is or normalised (whether it is a copy, and
  // the element's own name); `piece` each piece that a ref-clip's window takes.
  template <typename Direct, typename Piece>
  void expand(const std::vector<XmlElement>& elementList, FlatMedia* nesting, Direct&& direct, Piece&& piece) {
    for (const XmlElement& element : elementList) {
      if (expansion_.cancellation) expansion_.cancellation();
      const QString name = element.name();
      if (name != u"ref-clip") {
        XmlElement clip = normalized(element, assetOf_, frame_);
        const bool copied = !clip.isSame(element);
        direct(std::move(clip), copied, name);
        continue;
      }
      const FlatMedia& media = mediaOf(element);
      if (nesting) {
        // The first ref-clip at each depth, in the order of a walk that expands everything.
        if (nesting->firstAtDepth.empty()) nesting->firstAtDepth.push_back(element);
        for (std::size_t depth = nesting->firstAtDepth.size(); depth <= media.firstAtDepth.size(); ++depth)
          nesting->firstAtDepth.push_back(media.firstAtDepth[depth - 1]);
      }
      window(element, media, piece);
    }
  }

  // The checks of a ref-clip and its media, flattened the first time the expansion reaches it.
  const FlatMedia& mediaOf(const XmlElement& refClip) {
    const auto unsupported = [&] { return refClipRefusal(refClip); };
    const auto ref = attr(refClip, QStringLiteral("ref"));
    if (!ref) throw unsupported();
    if (std::find(path_.begin(), path_.end(), *ref) != path_.end() || path_.size() > kMaximumPathEntries)
      throw unsupported();
    if (attr(refClip, QStringLiteral("enabled")) == QStringLiteral("0")) throw unsupported();
    if (!attributesListed(refClip, kRefClipAttributes)) throw unsupported();
    for (const XmlElement& child : elements(refClip))
      if (!listed(kRefClipChildElements, child.name())) throw unsupported();

    if (!withResources_) throw unsupported();
    const auto media = index_.media(*ref);
    if (!media) throw unsupported();
    const auto mediaSequence = first(*media, QStringLiteral("sequence"));
    if (!mediaSequence) throw unsupported();
    const auto mediaSpine = first(*mediaSequence, QStringLiteral("spine"));
    if (!mediaSpine) throw unsupported();
    const auto format = index_.format(attr(*mediaSequence, QStringLiteral("format")));
    if (!format) throw unsupported();
    // The inner clips are cut on the outer sequence's frames, so the rates must agree by value.
    if (compare(time(attr(*format, QStringLiteral("frameDuration"))), frame_) != 0) throw unsupported();

    // The frame is the same at every level, so a media flattens alike wherever it is reached. Only the
    // path differs: a cycle through it would have been refused when the media was first flattened, so
    // what a longer path can add is the depth limit, at the first ref-clip that it puts too deep.
    const auto [found, fresh] = flattened_.try_emplace(*ref);
    FlatMedia& flat = found->second;
    if (!fresh) {
      const std::size_t tooDeep = kMaximumPathEntries + 1 - path_.size();
      if (flat.firstAtDepth.size() >= tooDeep) throw refClipRefusal(flat.firstAtDepth[tooDeep - 1]);
      return flat;
    }
    // A media being flattened is on the path, so it is never found here half made; a refusal ends the
    // whole expansion, path and all.
    const std::vector<XmlElement> inner = elements(*mediaSpine);
    flat.clips.reserve(inner.size());
    path_.push_back(*ref);
    expand(
        inner, &flat,
        [&](XmlElement clip, bool copied, const QString& name) {
          flat.clips.push_back(FlatClip{std::move(clip), std::nullopt, copied || name == u"asset-clip"});
        },
        [&](const FlatClip& c, const FlatClip::Placement& at) { flat.clips.push_back(FlatClip{c.element, at}); });
    path_.pop_back();
    settle(flat);
    return flat;
  }

  // The pieces a ref-clip's window shows of its media, laid from the ref-clip's offset.
  //   media spine:  [ c1 )[   c2   )[ c3 )
  //   window:          [rs ........ re)
  //   pieces:          [p1)[   p2   )[p3)   laid from ro on the outer timeline
  template <typename Piece>
  void window(const XmlElement& refClip, const FlatMedia& media, Piece&& piece) {
    const auto unsupported = [&] { return refClipRefusal(refClip); };
    const MediaTime rs = timeOrZero(refClip, QStringLiteral("start"));
    const MediaTime re = add(rs, time(attr(refClip, QStringLiteral("duration"))));
    const MediaTime ro = timeOrZero(refClip, QStringLiteral("offset"));
    MediaTime cursor = rs;
    const auto take = [&](const FlatClip& c, MediaTime io, MediaTime ie) {
      const MediaTime vs = maximum(rs, io);
      const MediaTime ve = minimum(re, ie);
      if (compare(vs, cursor) != 0) throw unsupported();
      if (expansion_.cancellation) expansion_.cancellation();
      const auto [multiplier, divisor] = Project::rateScale(c.element, frame_);
      const MediaTime start = add(c.start(), multiplyByRatio(subtract(vs, io), multiplier, divisor));
      // Each piece that a window takes counts once, at whatever level.
      if (++expansion_.pieces > Project::kMaximumExpandedPieces) throw unsupported();
      piece(c, FlatClip::Placement{start, add(ro, subtract(vs, rs)), subtract(ve, vs)});
      cursor = ve;
    };

    if (media.ordered) {
      // A window of no length shows nothing.
      if (compare(re, rs) <= 0) throw unsupported();
      const auto shownFirst = std::partition_point(media.lengthy.begin(), media.lengthy.end(),
                                                   [&](const FlatMedia::Extent& e) { return compare(e.end, rs) <= 0; });
      for (auto e = shownFirst; e != media.lengthy.end() && compare(e->start, re) < 0; ++e)
        take(media.clips[e->clip], e->start, e->end);
    } else {
      // Every clip in order, as the steps read; a fault that ignores the window ends it here.
      for (const FlatClip& c : media.clips) {
        if (!c.assetClip) throw unsupported();
        const MediaTime io = c.offset();
        const MediaTime ie = add(io, c.duration());
        if (compare(minimum(re, ie), maximum(rs, io)) <= 0) continue;
        take(c, io, ie);
      }
    }
    if (compare(cursor, re) != 0 || compare(re, rs) <= 0) throw unsupported();
  }

  const ResourceIndex& index_;
  const bool withResources_;
  const MediaTime frame_;
  // The media whose ref-clips enclose the elements being expanded: eight at most.
  std::vector<QString> path_;
  Project::Expansion& expansion_;
  const AssetLookup assetOf_;
  // Only within this call: the Project is read by other threads, and its media may be cut again.
  std::unordered_map<QString, FlatMedia> flattened_;
};

}  // namespace

std::vector<XmlElement> Project::expandedClips(const std::vector<XmlElement>& elementList, MediaTime frame,
                                               const std::set<QString>& path) const {
  Expansion expansion;
  return expandedClips(elementList, frame, path, expansion);
}

std::vector<XmlElement> Project::expandedClips(const std::vector<XmlElement>& elementList, MediaTime frame,
                                               const std::set<QString>& path, Expansion& expansion) const {
  // The resources by id, once for the whole expansion.
  std::optional<ResourceIndex> own;
  const ResourceIndex& index = expansion.index ? *expansion.index : own.emplace(resources_);
  return Expander(index, resources_.has_value(), frame, path, expansion).topLevel(elementList);
}

}  // namespace morvex
