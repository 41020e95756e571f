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
#include <bit>
#include <functional>
#include <span>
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
// clip became) and, for a piece that a nested ref-clip's window took, the times it was moved to. Those
// read as the text they would be written as reads: out of range, they are refused.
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

  MediaTime offset() const { return placed ? readBack(placed->offset) : timeOrZero(element, QStringLiteral("offset")); }
  MediaTime duration() const {
    return placed ? readBack(placed->duration) : time(attr(element, QStringLiteral("duration")));
  }
  MediaTime start() const { return placed ? readBack(placed->start) : timeOrZero(element, QStringLiteral("start")); }
};

// A media's spine, flattened once per expansion, and indexed by time for the windows over it.
struct FlatMedia {
  std::vector<FlatClip> clips;
  // The first clip that every window meets whatever it shows, and that ends it: one that is no
  // asset-clip, or whose offset or duration does not read. clips.size() when there is none.
  std::size_t fault = 0;
  // A clip of positive length before the fault and its extent on the media's timeline.
  struct Extent {
    std::size_t clip;
    MediaTime start;
    MediaTime end;
  };
  // Those clips by start, in document order where starts are equal. Clips of no length are never shown.
  std::vector<Extent> byStart;
  // No two of them overlap: a window then shows at most one that starts before it.
  bool disjoint = true;
  // Otherwise a tree over byStart holding the latest end below each node (the root at 1, the leaves
  // from `leaves` on), which finds the clips that reach into a window from before it.
  std::vector<MediaTime> latestEnd;
  std::size_t leaves = 0;
  // The first ref-clip at each depth below the media (depth 1 stands in its spine), in the order the
  // expansion meets them; as many as the nesting is high. A deeper path refuses the first one too deep.
  std::vector<XmlElement> firstAtDepth;
};

bool startsEarlier(const FlatMedia::Extent& a, const FlatMedia::Extent& b) {
  const int order = compare(a.start, b.start);
  return order != 0 ? order < 0 : a.clip < b.clip;
}

// The index of the media, once for every window over it.
void settle(FlatMedia& media) {
  media.fault = media.clips.size();
  for (std::size_t i = 0; i < media.clips.size(); ++i) {
    const FlatClip& c = media.clips[i];
    if (!c.assetClip) {
      media.fault = i;  // every window meets it and refuses
      break;
    }
    MediaTime start, end;
    try {
      start = c.offset();
      end = add(start, c.duration());
    } catch (const Error&) {
      media.fault = i;  // every window meets it again and refuses with it
      break;
    }
    if (compare(end, start) > 0) media.byStart.push_back(FlatMedia::Extent{i, start, end});
  }
  auto& extents = media.byStart;
  if (!std::is_sorted(extents.begin(), extents.end(), startsEarlier))
    std::sort(extents.begin(), extents.end(), startsEarlier);
  for (std::size_t k = 1; k < extents.size() && media.disjoint; ++k)
    media.disjoint = compare(extents[k - 1].end, extents[k].start) <= 0;
  if (media.disjoint) return;
  media.leaves = std::bit_ceil(extents.size());
  media.latestEnd.assign(2 * media.leaves, MediaTime::negativeInfinity());
  for (std::size_t k = 0; k < extents.size(); ++k) media.latestEnd[media.leaves + k] = extents[k].end;
  for (std::size_t node = media.leaves - 1; node >= 1; --node)
    media.latestEnd[node] = maximum(media.latestEnd[2 * node], media.latestEnd[2 * node + 1]);
}

// Adds to `found`, in order, the positions in byStart below `before` whose clips end after `t`: the
// subtree at `node` covers the positions from `low`, `width` of them.
void reachingPast(const FlatMedia& media, std::size_t node, std::size_t low, std::size_t width, std::size_t before,
                  MediaTime t, std::vector<std::size_t>& found, std::size_t& visited) {
  if (low >= before) return;
  ++visited;
  if (compare(media.latestEnd[node], t) <= 0) return;
  if (width == 1) {
    found.push_back(low);
    return;
  }
  const std::size_t half = width / 2;
  reachingPast(media, 2 * node, low, half, before, t, found, visited);
  reachingPast(media, 2 * node + 1, low + half, half, before, t, found, visited);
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
      window(element, media, piece, nesting == nullptr);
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
          admitEntry();
          flat.clips.push_back(FlatClip{std::move(clip), std::nullopt, copied || name == u"asset-clip"});
        },
        [&](const FlatClip& c, const FlatClip::Placement& at) {
          admitEntry();
          flat.clips.push_back(FlatClip{c.element, at});
        });
    path_.pop_back();
    settle(flat);
    return flat;
  }

  // One more clip of a media flattened, within the bound on them all.
  void admitEntry() {
    if (++expansion_.entries > Project::kMaximumFlattenedEntries) throw CutError(refusal::expansionTooLarge);
  }

  // The pieces a ref-clip's window shows of its media, laid from the ref-clip's offset; `counted` for
  // the windows of the elements expanded, whose pieces count against the bound.
  //   media spine:  [ c1 )[   c2   )[ c3 )
  //   window:          [rs ........ re)
  //   pieces:          [p1)[   p2   )[p3)   laid from ro on the outer timeline
  // The clips are taken in document order, each where the one before ended, as a walk over all of them
  // would take them; the index finds the ones the window overlaps, the only ones such a walk takes or
  // refuses before it meets the media's fault.
  template <typename Piece>
  void window(const XmlElement& refClip, const FlatMedia& media, Piece&& piece, bool counted) {
    const auto unsupported = [&] { return refClipRefusal(refClip); };
    const MediaTime rs = timeOrZero(refClip, QStringLiteral("start"));
    const MediaTime re = add(rs, time(attr(refClip, QStringLiteral("duration"))));
    const MediaTime ro = timeOrZero(refClip, QStringLiteral("offset"));
    MediaTime cursor = rs;
    const auto take = [&](const FlatMedia::Extent& e) {
      ++expansion_.visited;
      const FlatClip& c = media.clips[e.clip];
      const MediaTime vs = maximum(rs, e.start);
      const MediaTime ve = minimum(re, e.end);
      if (compare(vs, cursor) != 0) throw unsupported();
      if (expansion_.cancellation) expansion_.cancellation();
      const auto [multiplier, divisor] = Project::rateScale(c.element, frame_);
      const MediaTime start = add(c.start(), multiplyByRatio(subtract(vs, e.start), multiplier, divisor));
      if (counted && ++expansion_.pieces > Project::kMaximumExpandedPieces) throw unsupported();
      piece(c, FlatClip::Placement{start, add(ro, subtract(vs, rs)), subtract(ve, vs)});
      cursor = ve;
    };

    // A window of no length shows nothing.
    if (compare(re, rs) > 0) {
      const auto& extents = media.byStart;
      // Those starting before the window ends; of them, those from `within` on start inside it.
      const std::size_t before = static_cast<std::size_t>(
          std::partition_point(extents.begin(), extents.end(),
                               [&](const FlatMedia::Extent& e) { return compare(e.start, re) < 0; }) -
          extents.begin());
      const std::size_t within = static_cast<std::size_t>(
          std::partition_point(extents.begin(), extents.begin() + static_cast<std::ptrdiff_t>(before),
                               [&](const FlatMedia::Extent& e) { return compare(e.start, rs) <= 0; }) -
          extents.begin());
      // Of those starting no later than the window, the ones that reach into it.
      // Clips that never overlap leave one at most: no list is made for it.
      std::size_t reaching = 0;
      std::vector<std::size_t> found;
      std::span<const std::size_t> shown;
      if (media.disjoint) {
        if (within > 0 && compare(extents[within - 1].end, rs) > 0) {
          reaching = within - 1;
          shown = {&reaching, 1};
        }
      } else {
        reachingPast(media, 1, 0, media.leaves, within, rs, found, expansion_.visited);
        shown = found;
      }
      // Taken in the order of the index when that is the document's order, as it always is when the
      // window is covered; otherwise the window is refused, by what the document's order meets first.
      bool inOrder = true;
      for (std::size_t k = 1; k < shown.size() && inOrder; ++k)
        inOrder = extents[shown[k - 1]].clip < extents[shown[k]].clip;
      for (std::size_t k = within; k < before && inOrder; ++k)
        inOrder = (k == within ? (shown.empty() || extents[shown.back()].clip < extents[k].clip)
                               : extents[k - 1].clip < extents[k].clip);
      if (!inOrder) {
        if (media.disjoint) found.assign(shown.begin(), shown.end());
        for (std::size_t k = within; k < before; ++k) found.push_back(k);
        std::sort(found.begin(), found.end(),
                  [&](std::size_t a, std::size_t b) { return extents[a].clip < extents[b].clip; });
        for (std::size_t k : found) take(extents[k]);
      } else {
        for (std::size_t k : shown) take(extents[k]);
        for (std::size_t k = within; k < before; ++k) take(extents[k]);
      }
    }
    if (media.fault < media.clips.size()) {
      // What every window meets after what it shows: the fault's own error, or the refusal.
      const FlatClip& c = media.clips[media.fault];
      if (c.assetClip) {
        c.offset();
        c.duration();
      }
      throw unsupported();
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
