// The checks that one clip of the flattened storyline must pass before the cut copies it: only static
// settings, a plain choice of source channels, and a rate conform that is an exact integer ratio.

#include "engine/project.h"

#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/refusals.h"

#include <QChar>
#include <QStringView>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace morvex {

namespace {

// Children accepted when they hold neither animation, tracking nor private data.
constexpr std::array<QStringView, 6> kStaticAdjustmentElements = {
    u"adjust-conform", u"adjust-transform", u"adjust-corners",
    u"adjust-crop",    u"adjust-blend",     u"adjust-volume",
};

// Pairs a child element's name with the label shown in the refusal; validateSettings matches on
// `element` alone and takes the first matching entry.
struct ElementLabel {
  QStringView element;
  QStringView label;
};

// Children the cut cannot carry into its kept pieces; the label names what the editor would lose.
constexpr std::array<ElementLabel, 11> kUnsupportedElementLabels = {{
    {u"title", u"接続タイトル"},
    {u"caption", u"字幕"},
    {u"asset-clip", u"接続クリップ"},
    {u"clip", u"接続クリップ"},
    {u"spine", u"接続ストーリーライン"},
    {u"timeMap", u"速度変更"},
    {u"filter-video", u"映像エフェクト"},
    {u"filter-audio", u"音声エフェクト"},
    {u"marker", u"マーカー"},
    {u"keyword", u"キーワード範囲"},
    {u"rating", u"評価範囲"},
}};

// The accepted values of an audio-channel-source's `enabled` and `active`: absent, "0" or "1".
constexpr std::array<std::optional<QStringView>, 3> kChannelFlagValues = {
    std::nullopt, QStringView(u"0"), QStringView(u"1")};

// Pairs a `srcFrameRate` text, as it must appear in the document, with the rate it stands for in
// frames per second.
struct KnownFrameRate {
  QStringView text;
  double framesPerSecond;
};

// Two frame rates closer than this are one rate: the sequence's rate is one over a frame duration in
// double precision, and any two distinct rates of the table lie more than 0.02 apart.
constexpr double kSameFrameRate = 0.001;

// rateScale reads this table for a conform that changes no speed. The text must match exactly and
// the sequence rate must lie within kSameFrameRate of the value. For example, "23.98" on a
// sequence frame of 1001/24000 s gives fps 23.976…, which is within 0.001, so the scale is {1, 1}.
constexpr std::array<KnownFrameRate, 8> kKnownFrameRates = {{
    {u"23.98", 24000.0 / 1001.0},
    {u"24", 24.0},
    {u"25", 25.0},
    {u"29.97", 30000.0 / 1001.0},
    {u"30", 30.0},
    {u"50", 50.0},
    {u"59.94", 60000.0 / 1001.0},
    {u"60", 60.0},
}};

// Each reason is placed between refusal::clipSettingOf and refusal::clipSettingUnsupported in the
// message that reject builds.
constexpr QStringView kAnimatedReason = u"アニメーション・追跡・専用データを含む設定";
constexpr QStringView kPanningCropReason = u"Ken Burnsによる動くクロップ";
constexpr QStringView kChannelLayoutReason = u"音声チャンネル構成";
constexpr QStringView kChannelRoutingReason = u"一部チャンネルの選択・ミュート・時間調整";

// Matches descendants at any depth, so a keyframe nested inside a parameter of an adjustment also
// makes checkStatic refuse it.
const QString kStaticXPath =
    QStringLiteral(".//keyframeAnimation | .//keyframe | .//fadeIn | .//fadeOut | .//data | .//reserved");

// Falls back to refusal::unnamedClip when attr yields no name.
QString clipName(const XmlElement& clip) {
  return attr(clip, QStringLiteral("name")).value_or(refusal::unnamedClip);
}

QString elementName(const XmlElement& element) {
  const QString name = element.name();
  return name.isEmpty() ? refusal::unknownElement : name;
}

// Linear search; it works for any table whose entries compare with a QStringView.
bool contains(const auto& table, QStringView name) {
  return std::find(table.begin(), table.end(), name) != table.end();
}

// Unicode space separators and the tab; line breaks are not blanks here.
bool isBlank(QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; }

// Strips blanks from both ends only. For example, " 2 " becomes "2", while "1 2" stays a single
// piece with its inner blank.
QStringView trimmed(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.sliced(begin, end - begin);
}

// `audioChannels` of the asset when it reads and lies within 1...64.
std::optional<std::int64_t> channelCount(const std::optional<XmlElement>& asset) {
  if (!asset) return std::nullopt;
  const auto text = attr(*asset, QStringLiteral("audioChannels"));
  if (!text) return std::nullopt;
  const auto count = parseDecimalInteger64(*text);
  // A count outside 1…64, such as 0 or 65, is treated as no count. checkChannelSource then refuses
  // with kChannelLayoutReason and selectedChannels throws channelCountMissing.
  if (!count || *count < 1 || *count > 64) return std::nullopt;
  return count;
}

// The 1-based channels of a `srcCh` text, each within 1...count; nullopt when any piece fails.
std::optional<std::vector<std::int64_t>> channelList(const QString& srcCh, std::int64_t count) {
  std::vector<std::int64_t> values;
  // Empty parts are kept, so in "1,,2", a trailing comma or an empty `srcCh`, the empty piece
  // reaches the parse instead of being skipped. Repeated channels pass here; selectedChannels
  // refuses them later.
  for (QStringView piece : QStringView(srcCh).split(u',', Qt::KeepEmptyParts)) {
    const auto value = parseDecimalInteger64(trimmed(piece));
    if (!value || *value < 1 || *value > count) return std::nullopt;
    values.push_back(*value);
  }
  return values;
}

bool isChannelFlag(const std::optional<QString>& value) {
  return std::any_of(kChannelFlagValues.begin(), kChannelFlagValues.end(),
                     [&](const std::optional<QStringView>& accepted) {
                       // An absent attribute matches only the nullopt entry. A present value must
                       // equal "0" or "1" exactly, so " 1" or "true" fails.
                       if (!accepted || !value) return !accepted && !value;
                       return *accepted == QStringView(*value);
                     });
}

// Never returns, so each caller can go on after a reject call knowing that the check has passed.
[[noreturn]] void reject(const XmlElement& clip, const XmlElement& element, QStringView reason) {
  throw CutError(refusal::nameOpen + clipName(clip) + refusal::clipSettingOf + reason.toString() +
                 refusal::clipSettingUnsupported + elementName(element) +
                 refusal::clipSettingKept);
}

// The xpath and `tracking` checks cover the whole subtree of the element. The pan check applies
// only to adjust-crop.
void checkStatic(const XmlElement& clip, const XmlElement& element) {
  if (!element.xpath(kStaticXPath).empty() || element.hasAttribute(QStringLiteral("tracking")))
    reject(clip, element, kAnimatedReason);
  if (element.name() == u"adjust-crop" && attr(element, QStringLiteral("mode")) == QStringLiteral("pan"))
    reject(clip, element, kPanningCropReason);
}

void checkChannelSource(const XmlElement& clip, const XmlElement& source, const std::optional<XmlElement>& asset) {
  const auto count = channelCount(asset);
  const auto srcCh = attr(source, QStringLiteral("srcCh"));
  if (!count || !srcCh) reject(clip, source, kChannelLayoutReason);
  if (!channelList(*srcCh, *count)) reject(clip, source, kChannelRoutingReason);
  if (!isChannelFlag(attr(source, QStringLiteral("enabled")))) reject(clip, source, kChannelRoutingReason);
  if (!isChannelFlag(attr(source, QStringLiteral("active")))) reject(clip, source, kChannelRoutingReason);
  if (source.hasAttribute(QStringLiteral("start")) || source.hasAttribute(QStringLiteral("duration")))
    reject(clip, source, kChannelRoutingReason);
  // Two passes: any child other than adjust-volume is refused first, and only then is each volume
  // child checked for animation.
  const std::vector<XmlElement> children = elements(source);
  for (const XmlElement& child : children)
    if (child.name() != u"adjust-volume") reject(clip, source, kChannelRoutingReason);
  for (const XmlElement& child : children) checkStatic(clip, child);
}

}  // namespace

// Walks the clip's direct children in document order, and the first failing child throws.
// conform-rate is skipped here because rateScale checks it.
void Project::validateSettings(const XmlElement& clip, const std::optional<XmlElement>& asset) {
  for (const XmlElement& child : elements(clip)) {
    const QString name = elementName(child);
    if (name == u"note" || name == u"metadata" || name == u"conform-rate") continue;
    if (contains(kStaticAdjustmentElements, name)) {
      checkStatic(clip, child);
    } else if (name == u"audio-channel-source") {
      checkChannelSource(clip, child, asset);
    } else {
      const auto labelled = std::find_if(kUnsupportedElementLabels.begin(), kUnsupportedElementLabels.end(),
                                         [&](const ElementLabel& entry) { return entry.element == name; });
      if (labelled != kUnsupportedElementLabels.end()) reject(clip, child, labelled->label);
      reject(clip, child, QString(refusal::namedSettingOpen + name + refusal::namedSettingClose));
    }
  }
  // Passing here promises that the channel selection passes too.
  (void)selectedChannels(clip, asset);
}

// Returns nullopt when the clip has no audio-channel-source. Otherwise it returns the sorted
// 0-based channels of the switched-on sources, which is empty when every source is switched off.
std::optional<std::vector<int>> Project::selectedChannels(const XmlElement& clip,
                                                          const std::optional<XmlElement>& asset) {
  std::vector<XmlElement> sources;
  for (const XmlElement& child : elements(clip))
    if (child.name() == u"audio-channel-source") sources.push_back(child);
  if (sources.empty()) return std::nullopt;

  const auto count = channelCount(asset);
  if (!count) throw CutError(refusal::channelCountMissing);

  std::vector<int> selected;
  for (const XmlElement& source : sources) {
    const auto srcCh = attr(source, QStringLiteral("srcCh"));
    if (!srcCh) throw CutError(refusal::channelSelectionInvalid);
    // Switched-off sources are read too: a bad list is refused wherever it stands.
    const auto values = channelList(*srcCh, *count);
    if (!values) throw CutError(refusal::channelSelectionOutOfRange);
    // Only the exact text "0" switches a source off; an absent value or "1" keeps it.
    if (attr(source, QStringLiteral("enabled")) == QStringLiteral("0") ||
        attr(source, QStringLiteral("active")) == QStringLiteral("0"))
      continue;
    // Converts to 0-based indices: `srcCh` "1, 3" adds 0 and 2.
    for (std::int64_t v : *values) selected.push_back(static_cast<int>(v - 1));
  }
  std::sort(selected.begin(), selected.end());
  // Sorting places repeats next to each other, so a channel named twice is refused. This covers
  // repeats across sources, such as "1,2" and "2", and within one list, such as "1,1".
  if (std::adjacent_find(selected.begin(), selected.end()) != selected.end())
    throw CutError(refusal::channelSelectionDuplicated);
  return selected;
}

// Returns {1, 1} when there is no conform-rate or when its scaleEnabled is "0". Otherwise it
// returns a pair for the two NTSC-style cross rates, or {1, 1} for a matching known rate, and
// throws for anything else.
std::pair<std::int32_t, std::int32_t> Project::rateScale(const XmlElement& clip, MediaTime frame) {
  const auto conform = first(clip, QStringLiteral("conform-rate"));
  if (!conform) return {1, 1};
  if (attr(*conform, QStringLiteral("scaleEnabled")) == QStringLiteral("0")) return {1, 1};

  // The sequence rate comes from its frame duration. For example, a frame of 1001/30000 s gives
  // 29.97002997… fps.
  const double fps = 1.0 / frame.seconds();
  const QString rate = attr(*conform, QStringLiteral("srcFrameRate")).value_or(QString());
  const auto near = [fps](double target) { return std::fabs(fps - target) < kSameFrameRate; };

  if ((rate == u"29.97" && near(30.0)) || (rate == u"59.94" && near(60.0))) return {1001, 1000};
  if ((rate == u"30" && near(29.97002997002997)) || (rate == u"60" && near(59.94005994005994))) return {1000, 1001};
  // A missing `srcFrameRate` leaves `rate` empty, which matches no entry, so the clip reaches the
  // throw.
  for (const KnownFrameRate& known : kKnownFrameRates)
    if (known.text == rate && near(known.framesPerSecond)) return {1, 1};

  // The sequence rate is printed with three decimals; for example, a 25 fps sequence shows
  // "25.000".
  throw CutError(refusal::nameOpen + clipName(clip) + refusal::conformUnsupported +
                 rate + refusal::conformToSequence + QString::asprintf("%.3f", fps) +
                 refusal::conformEnd);
}

}  // namespace morvex
