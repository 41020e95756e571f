/*
 * Expands every ref-clip of a clip list into trimmed copies of the asset-clips on its media's
 * spine, and passes every other element through Project::normalizedSourceClip with the project's
 * assets. Each ref-clip is checked first: its attributes and children, its media, sequence, spine
 * and format, and a frame duration equal to `frame`. Its spine is then expanded by a recursive
 * call with the ref added to `path`. The inner clips that overlap the ref-clip's window are cut to
 * it and moved onto its offset. Any shape outside these rules throws the same CutError.
 */
#include "tests/support/reference_expansion.h"

#include "engine/errors.h"
#include "engine/fcpxml_time.h"

namespace morvex::test {

namespace {

// The message names the ref-clip by its name attribute, or by a fixed fallback text when it has
// none.
CutError refClipRefusal(const XmlElement& refClip) {
  return CutError(QStringLiteral("「") + attr(refClip, QStringLiteral("name")).value_or(QStringLiteral("名称なし")) +
                  QStringLiteral("」の複合クリップは、同じフレームレートで通常クリップを隙間なく並べた構成に対応しています。"
                                 "接続素材・外側のエフェクト・速度変更などを含む構成は停止しました。"));
}

MediaTime timeOrZero(const XmlElement& element, const QString& name) {
  return time(attr(element, name).value_or(QStringLiteral("0s")));
}

bool oneOf(const QString& name, const QStringList& names) { return !name.isEmpty() && names.contains(name); }

// The first child of `parent` named `name` whose id equals `id`, both compared as optional texts.
std::optional<XmlElement> byID(const XmlElement& parent, const QString& name, const std::optional<QString>& id) {
  for (const XmlElement& child : elements(parent))
    if (child.name() == name && attr(child, QStringLiteral("id")) == id) return child;
  return std::nullopt;
}

}  // namespace

std::vector<XmlElement> referenceExpandedClips(const Project& project, const std::vector<XmlElement>& list,
                                               MediaTime frame, const std::set<QString>& path) {
  std::vector<XmlElement> assets;
  if (project.resources())
    for (const XmlElement& child : elements(*project.resources()))
      if (child.name() == QStringLiteral("asset")) assets.push_back(child);

  std::vector<XmlElement> clips;
  for (const XmlElement& element : list) {
    if (element.name() != QStringLiteral("ref-clip")) {
      clips.push_back(Project::normalizedSourceClip(element, assets, frame));
      continue;
    }
    const XmlElement& r = element;
    const auto ref = attr(r, QStringLiteral("ref"));
    if (!ref) throw refClipRefusal(r);
    // `path` holds the refs already being expanded above this level, so a ref that refers back to
    // itself is refused; more than 7 enclosing refs refuses deeper nesting too.
    if (path.count(*ref) || path.size() > 7) throw refClipRefusal(r);
    if (attr(r, QStringLiteral("enabled")) == QStringLiteral("0")) throw refClipRefusal(r);
    for (const QString& name : r.attributeNames())
      if (!oneOf(name, {"ref", "offset", "start", "duration", "name", "enabled", "format", "tcFormat"}))
        throw refClipRefusal(r);
    for (const XmlElement& child : elements(r))
      if (!oneOf(child.name(), {"note", "metadata"})) throw refClipRefusal(r);
    if (!project.resources()) throw refClipRefusal(r);
    const auto media = byID(*project.resources(), QStringLiteral("media"), ref);
    if (!media) throw refClipRefusal(r);
    const auto sequence = first(*media, QStringLiteral("sequence"));
    if (!sequence) throw refClipRefusal(r);
    const auto spine = first(*sequence, QStringLiteral("spine"));
    if (!spine) throw refClipRefusal(r);
    const auto format = byID(*project.resources(), QStringLiteral("format"), attr(*sequence, QStringLiteral("format")));
    if (!format) throw refClipRefusal(r);
    if (compare(time(attr(*format, QStringLiteral("frameDuration"))), frame) != 0) throw refClipRefusal(r);

    std::set<QString> innerPath = path;
    innerPath.insert(*ref);
    const std::vector<XmlElement> inner = referenceExpandedClips(project, elements(*spine), frame, innerPath);

    // rs to re is the window of the inner timeline that the ref-clip shows; ro is where that
    // window begins on the outer timeline.
    const MediaTime rs = timeOrZero(r, QStringLiteral("start"));
    const MediaTime re = add(rs, time(attr(r, QStringLiteral("duration"))));
    const MediaTime ro = timeOrZero(r, QStringLiteral("offset"));
    MediaTime cursor = rs;
    for (const XmlElement& c : inner) {
      if (c.name() != QStringLiteral("asset-clip")) throw refClipRefusal(r);
      const MediaTime io = timeOrZero(c, QStringLiteral("offset"));
      const MediaTime ie = add(io, time(attr(c, QStringLiteral("duration"))));
      const MediaTime vs = maximum(rs, io);
      const MediaTime ve = minimum(re, ie);
      // Inner clips that end before the window or begin after it contribute nothing.
      if (compare(ve, vs) <= 0) continue;
      // The cursor starts at rs and moves to each piece's end, so the kept pieces must tile the
      // window without a gap.
      if (compare(vs, cursor) != 0) throw refClipRefusal(r);
      XmlElement piece = c.copy();
      const auto [multiplier, divisor] = Project::rateScale(c, frame);
      // The trimmed-off lead, vs minus io, is turned into source time by the clip's rate scale.
      // For example, with io 10s, vs 12s, start 100s and a 1:1 scale, the piece starts at 102s;
      // with ro 50s and rs 5s its offset is 57s.
      const MediaTime start = add(timeOrZero(c, QStringLiteral("start")), multiplyByRatio(subtract(vs, io), multiplier, divisor));
      set(piece, QStringLiteral("start"), xmlTime(start));
      set(piece, QStringLiteral("offset"), xmlTime(add(ro, subtract(vs, rs))));
      set(piece, QStringLiteral("duration"), xmlTime(subtract(ve, vs)));
      clips.push_back(piece);
      cursor = ve;
    }
    // A window the pieces do not reach to its end, or one of zero or negative length, is refused
    // after the pieces are built.
    if (compare(cursor, re) != 0 || compare(re, rs) <= 0) throw refClipRefusal(r);
  }
  return clips;
}

}  // namespace morvex::test
