/*
 * Pins down, through Google Test, how Project::validateSettings, Project::selectedChannels and
 * Project::rateScale judge the children of an asset-clip element parsed from inline XML text. Each
 * table row holds a clip, an optional asset or a project frame, and either the expected refusal
 * message or the expected result. A parameterised fixture runs each row and compares the text that
 * test::refusal reports, or the returned value, with the row. Many rows fix the order of checks:
 * for settings the first refused child decides, and the channel layout is checked before the
 * channel list. Helper builders rebuild the exact message texts, so a change in wording fails many
 * rows at once.
 */
#include "tests/support/test_cases.h"
#include "engine/errors.h"
#include "engine/project.h"
#include "engine/xml.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

namespace morvex {
namespace {

// Parses a whole XML text and hands back only its root, so each case string must hold exactly one
// top-level element.
XmlElement parseElement(const std::string& xml) {
  return XmlDocument::parse(QByteArray::fromStdString(xml)).root();
}

// Empty text stands for a clip whose asset is unavailable, so the call under test receives
// std::nullopt instead of an asset element.
std::optional<XmlElement> parseAsset(const std::string& xml) {
  if (xml.empty()) return std::nullopt;
  return parseElement(xml);
}

using test::caseName;
using test::refusal;

// Rebuilds the full refusal text the settings check is expected to give: the clip name in corner
// brackets, the reason, a cause line naming the offending child element, and a fixed closing
// sentence. For example, settingRefusal("Take 1", kLayout, "audio-channel-source") names the whole
// element rather than its srcCh attribute.
std::string settingRefusal(const std::string& clip, const std::string& reason, const std::string& element) {
  return "「" + clip + "」の" + reason + "は自動カット未対応です。\n原因：" + element +
         "\n設定を削除せず処理を停止しました。XMLの別名保存は利用できます。";
}

// Stereo asset whose id r1 matches the ref written by clipWith; with audioChannels 2, srcCh values
// 1 and 2 are in range and 3 is not.
const std::string kStereo = R"(<asset id="r1" audioChannels="2"/>)";
// Reason shared by every refusal caused by keyframes, fades, tracking, data or reserved content
// found at any depth under a child.
const std::string kAnimated = "アニメーション・追跡・専用データを含む設定";
// Reason used when an audio-channel-source meets a missing or unusable asset channel count; the
// rows expect this before any srcCh check.
const std::string kLayout = "音声チャンネル構成";
// Reason used for an unusable srcCh list, a bad enabled or active flag, the source's own start or
// duration, or a disallowed child inside audio-channel-source.
const std::string kRouting = "一部チャンネルの選択・ミュート・時間調整";

// Wraps the children in a clip named Take 1 that refers to r1, so settings refusals read Take 1
// unless a row writes its own clip.
std::string clipWith(const std::string& children) {
  return R"(<asset-clip name="Take 1" ref="r1" duration="10s">)" + children + "</asset-clip>";
}

// Spells the message out literally instead of using settingRefusal, so a fault in that helper
// cannot hide a wrong text.
TEST(ClipSettings, RefusalCarriesClipNameAndCauseLine) {
  const XmlElement clip = parseElement(R"(<asset-clip name="Interview" ref="r1"><filter-video name="Blur"/></asset-clip>)");
  EXPECT_EQ(refusal([&] { Project::validateSettings(clip, std::nullopt); }),
            "「Interview」の映像エフェクトは自動カット未対応です。\n"
            "原因：filter-video\n"
            "設定を削除せず処理を停止しました。XMLの別名保存は利用できます。");
}

// One row of the settings table: clip and asset are XML text, and label names the generated test
// and is all that PrintTo shows.
struct SettingsCase {
  const char* label;
  std::string clip;
  std::string asset;
  std::string expected;  // empty: accepted
};

// Google Test calls this overload to print a parameter in failure output, so a failing row shows
// its label rather than the raw bytes of the struct.
void PrintTo(const SettingsCase& c, std::ostream* os) { *os << c.label; }

class ValidateSettings : public testing::TestWithParam<SettingsCase> {};

// The last rows show that the duplicate check on enabled channels runs only after every child has
// passed, and that its message carries no clip name or cause line.
TEST_P(ValidateSettings, FirstFailingCheckDecides) {
  const SettingsCase& c = GetParam();
  const XmlElement clip = parseElement(c.clip);
  const auto asset = parseAsset(c.asset);
  // Appending the label tags any mismatch with the row it came from.
  EXPECT_EQ(refusal([&] { Project::validateSettings(clip, asset); }), c.expected) << c.label;
}

// Rows read top to bottom as rules: note, conform-rate and metadata are skipped, and static
// adjust-* elements pass. A keyframe, fade, data, reserved element or tracking attribute at any
// depth refuses the enclosing child. adjust-crop is refused only for mode "pan" in that exact
// case, and animation is checked first. Element names are case-sensitive, so Marker falls into the
// unlisted branch that quotes its name. audioChannels passes from 1 to 64, and "+2" passes while "
// 2" does not. Blanks including U+3000, U+00A0 and U+2009 are trimmed around srcCh pieces, but
// line breaks are not.
const SettingsCase kSettingsCases[] = {
    {"skipped children", clipWith("<note>n</note><conform-rate srcFrameRate=\"25\"/><metadata/>"), "", ""},
    {"text and comments are not children", clipWith("text<!-- c --><note/>"), "", ""},
    {"static adjustments", clipWith(R"(<adjust-conform type="fit"/><adjust-transform position="0 0"/>)"
                                    R"(<adjust-corners/><adjust-crop/><adjust-blend amount="1"/><adjust-volume amount="-3dB"/>)"),
     "", ""},
    {"keyframe deep below", clipWith(R"(<adjust-transform><param name="p"><keyframeAnimation><keyframe/></keyframeAnimation></param></adjust-transform>)"),
     "", settingRefusal("Take 1", kAnimated, "adjust-transform")},
    {"tracking attribute", clipWith(R"(<adjust-transform tracking="t1"/>)"), "",
     settingRefusal("Take 1", kAnimated, "adjust-transform")},
    {"empty tracking attribute", clipWith(R"(<adjust-blend tracking=""/>)"), "",
     settingRefusal("Take 1", kAnimated, "adjust-blend")},
    {"fade on volume", clipWith(R"(<adjust-volume><param name="amount"><fadeIn type="easeIn" duration="1s"/></param></adjust-volume>)"),
     "", settingRefusal("Take 1", kAnimated, "adjust-volume")},
    {"fadeOut", clipWith(R"(<adjust-volume><fadeOut/></adjust-volume>)"), "", settingRefusal("Take 1", kAnimated, "adjust-volume")},
    {"private data", clipWith(R"(<adjust-conform><data key="x"/></adjust-conform>)"), "",
     settingRefusal("Take 1", kAnimated, "adjust-conform")},
    {"reserved", clipWith(R"(<adjust-corners><reserved/></adjust-corners>)"), "",
     settingRefusal("Take 1", kAnimated, "adjust-corners")},
    {"panning crop", clipWith(R"(<adjust-crop mode="pan"/>)"), "", settingRefusal("Take 1", "Ken Burnsによる動くクロップ", "adjust-crop")},
    {"trim crop", clipWith(R"(<adjust-crop mode="trim"/>)"), "", ""},
    {"crop mode in other case", clipWith(R"(<adjust-crop mode="Pan"/>)"), "", ""},
    {"animation before pan", clipWith(R"(<adjust-crop mode="pan"><keyframe/></adjust-crop>)"), "",
     settingRefusal("Take 1", kAnimated, "adjust-crop")},
    {"title", clipWith("<title/>"), "", settingRefusal("Take 1", "接続タイトル", "title")},
    {"caption", clipWith("<caption/>"), "", settingRefusal("Take 1", "字幕", "caption")},
    {"connected asset-clip", clipWith("<asset-clip/>"), "", settingRefusal("Take 1", "接続クリップ", "asset-clip")},
    {"connected clip", clipWith("<clip/>"), "", settingRefusal("Take 1", "接続クリップ", "clip")},
    {"connected storyline", clipWith("<spine/>"), "", settingRefusal("Take 1", "接続ストーリーライン", "spine")},
    {"retiming", clipWith("<timeMap/>"), "", settingRefusal("Take 1", "速度変更", "timeMap")},
    {"video effect", clipWith("<filter-video/>"), "", settingRefusal("Take 1", "映像エフェクト", "filter-video")},
    {"audio effect", clipWith("<filter-audio/>"), "", settingRefusal("Take 1", "音声エフェクト", "filter-audio")},
    {"marker", clipWith("<marker/>"), "", settingRefusal("Take 1", "マーカー", "marker")},
    {"keyword", clipWith("<keyword/>"), "", settingRefusal("Take 1", "キーワード範囲", "keyword")},
    {"rating", clipWith("<rating/>"), "", settingRefusal("Take 1", "評価範囲", "rating")},
    {"unlisted element", clipWith("<audio/>"), "", settingRefusal("Take 1", "設定（audio）", "audio")},
    {"unlisted with other case", clipWith("<Marker/>"), "", settingRefusal("Take 1", "設定（Marker）", "Marker")},
    {"first child decides", clipWith("<note/><marker/><filter-video/>"), "", settingRefusal("Take 1", "マーカー", "marker")},
    {"clip without name", R"(<asset-clip ref="r1"><timeMap/></asset-clip>)", "", settingRefusal("名称なし", "速度変更", "timeMap")},
    // audio-channel-source: channel layout
    {"channel source without asset", clipWith(R"(<audio-channel-source srcCh="1"/>)"), "",
     settingRefusal("Take 1", kLayout, "audio-channel-source")},
    {"asset without audioChannels", clipWith(R"(<audio-channel-source srcCh="1"/>)"), R"(<asset id="r1"/>)",
     settingRefusal("Take 1", kLayout, "audio-channel-source")},
    {"audioChannels 0", clipWith(R"(<audio-channel-source srcCh="1"/>)"), R"(<asset id="r1" audioChannels="0"/>)",
     settingRefusal("Take 1", kLayout, "audio-channel-source")},
    {"audioChannels 65", clipWith(R"(<audio-channel-source srcCh="1"/>)"), R"(<asset id="r1" audioChannels="65"/>)",
     settingRefusal("Take 1", kLayout, "audio-channel-source")},
    {"audioChannels with a blank", clipWith(R"(<audio-channel-source srcCh="1"/>)"), R"(<asset id="r1" audioChannels=" 2"/>)",
     settingRefusal("Take 1", kLayout, "audio-channel-source")},
    {"audioChannels beyond 64 bits", clipWith(R"(<audio-channel-source srcCh="1"/>)"),
     R"(<asset id="r1" audioChannels="99999999999999999999"/>)", settingRefusal("Take 1", kLayout, "audio-channel-source")},
    {"audioChannels with plus sign", clipWith(R"(<audio-channel-source srcCh="1"/>)"), R"(<asset id="r1" audioChannels="+2"/>)", ""},
    {"audioChannels 64", clipWith(R"(<audio-channel-source srcCh="64"/>)"), R"(<asset id="r1" audioChannels="64"/>)", ""},
    {"no srcCh", clipWith(R"(<audio-channel-source/>)"), kStereo, settingRefusal("Take 1", kLayout, "audio-channel-source")},
    // audio-channel-source: channel list, flags, timing, children
    {"blanks around both numbers", clipWith(R"(<audio-channel-source srcCh=" 1 ,	2 "/>)"), kStereo, ""},
    {"ideographic and no-break spaces", clipWith("<audio-channel-source srcCh=\"\u30001\u00a0,2\u2009\"/>"), kStereo, ""},
    {"line break is not trimmed", clipWith("<audio-channel-source srcCh=\"1,&#10;2\"/>"), kStereo,
     settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"empty srcCh", clipWith(R"(<audio-channel-source srcCh=""/>)"), kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"empty piece", clipWith(R"(<audio-channel-source srcCh="1,,2"/>)"), kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"trailing comma", clipWith(R"(<audio-channel-source srcCh="1,"/>)"), kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"channel 0", clipWith(R"(<audio-channel-source srcCh="0"/>)"), kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"channel 3 of 2", clipWith(R"(<audio-channel-source srcCh="1,3"/>)"), kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"decimal channel", clipWith(R"(<audio-channel-source srcCh="1.5"/>)"), kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"full-width digit", clipWith("<audio-channel-source srcCh=\"\uff11\"/>"), kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"enabled 1, active absent", clipWith(R"(<audio-channel-source srcCh="1" enabled="1"/>)"), kStereo, ""},
    {"enabled 0, active 0", clipWith(R"(<audio-channel-source srcCh="1" enabled="0" active="0"/>)"), kStereo, ""},
    {"enabled true", clipWith(R"(<audio-channel-source srcCh="1" enabled="true"/>)"), kStereo,
     settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"enabled empty", clipWith(R"(<audio-channel-source srcCh="1" enabled=""/>)"), kStereo,
     settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"active yes", clipWith(R"(<audio-channel-source srcCh="1" active="yes"/>)"), kStereo,
     settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"own start, even empty", clipWith(R"(<audio-channel-source srcCh="1" start=""/>)"), kStereo,
     settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"own duration", clipWith(R"(<audio-channel-source srcCh="1" duration="1s"/>)"), kStereo,
     settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"static volume inside", clipWith(R"(<audio-channel-source srcCh="1"><adjust-volume amount="-6dB"/></audio-channel-source>)"), kStereo, ""},
    {"mute inside", clipWith(R"(<audio-channel-source srcCh="1"><mute/></audio-channel-source>)"), kStereo,
     settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"keyframed volume inside", clipWith(R"(<audio-channel-source srcCh="1"><adjust-volume><param><keyframe/></param></adjust-volume></audio-channel-source>)"),
     kStereo, settingRefusal("Take 1", kAnimated, "adjust-volume")},
    {"names before animation", clipWith(R"(<audio-channel-source srcCh="1"><adjust-volume><keyframe/></adjust-volume><mute/></audio-channel-source>)"),
     kStereo, settingRefusal("Take 1", kRouting, "audio-channel-source")},
    {"layout before list", clipWith(R"(<audio-channel-source srcCh="9" enabled="x"/>)"), "", settingRefusal("Take 1", kLayout, "audio-channel-source")},
    // The closing channel selection
    {"duplicate across sources", clipWith(R"(<audio-channel-source srcCh="1,2"/><audio-channel-source srcCh="2"/>)"), kStereo,
     "有効な音声チャンネルの指定が重複しています。"},
    {"duplicate within a source", clipWith(R"(<audio-channel-source srcCh="1,1"/>)"), kStereo, "有効な音声チャンネルの指定が重複しています。"},
    {"children refused before duplicates", clipWith(R"(<audio-channel-source srcCh="1,1"/><marker/>)"), kStereo,
     settingRefusal("Take 1", "マーカー", "marker")},
};

// Instantiates one test per row of kSettingsCases, named through caseName from the support header.
INSTANTIATE_TEST_SUITE_P(Cases, ValidateSettings, testing::ValuesIn(kSettingsCases), caseName<SettingsCase>);

// Validation must only read the tree: the pretty serialisation taken before the call must equal
// the one taken after, with an accepted adjustment and an accepted channel source in the clip.
TEST(ValidateSettings, XmlIsLeftUntouched) {
  const std::string xml = clipWith(R"(<adjust-volume amount="-3dB"/><audio-channel-source srcCh="2"/>)");
  const XmlDocument doc = XmlDocument::parse(QByteArray::fromStdString(xml));
  const QByteArray before = doc.serializePretty();
  // Passes the root of the same document rather than a freshly parsed copy, so any change would
  // show in the second serialisation.
  Project::validateSettings(doc.root(), parseAsset(kStereo));
  EXPECT_EQ(doc.serializePretty(), before);
}

using Selection = std::variant<std::nullopt_t, std::vector<int>, std::string>;

// Row for selectedChannels; Selection's three alternatives mean that no selection is expected, the
// expected zero-based channel indices, or the exact refusal message.
struct ChannelCase {
  const char* label;
  std::string children;
  std::string asset;
  Selection expected;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.label; }

class SelectedChannels : public testing::TestWithParam<ChannelCase> {};

// A string expectation means the call must be refused; otherwise the returned optional is checked
// for absence or compared element by element with the expected indices.
TEST_P(SelectedChannels, ReadsSourcesInOrder) {
  const ChannelCase& c = GetParam();
  const XmlElement clip = parseElement(clipWith(c.children));
  const auto asset = parseAsset(c.asset);
  if (const auto* message = std::get_if<std::string>(&c.expected)) {
    EXPECT_EQ(refusal([&] { Project::selectedChannels(clip, asset); }), *message) << c.label;
    return;
  }
  const auto selection = Project::selectedChannels(clip, asset);
  // std::nullopt in a row means that no selection at all is expected, which differs from the empty
  // vector expected when every source is switched off.
  if (std::holds_alternative<std::nullopt_t>(c.expected)) {
    EXPECT_FALSE(selection.has_value()) << c.label;
  } else {
    // ASSERT ends the row here, so the dereference below never touches an empty optional.
    ASSERT_TRUE(selection.has_value()) << c.label;
    EXPECT_EQ(*selection, std::get<std::vector<int>>(c.expected)) << c.label;
  }
}

// Refusal texts of selectedChannels; unlike the settings refusals they carry no clip name or cause
// line.
const std::string kCount = "音声チャンネル数を取得できません。";
const std::string kInvalid = "音声チャンネルの指定が不正です。";
const std::string kOutOfRange = "音声チャンネルの指定が範囲外です。";
const std::string kDuplicate = "有効な音声チャンネルの指定が重複しています。";

// srcCh values are one-based and come back zero-based and sorted across sources: srcCh "3,1" with
// four channels gives {0, 2}, and sources 2 then 1 give {0, 1}. With no sources, no selection is
// expected even for audioChannels "x". A source switched off by enabled="0" or active="0" leaves
// the result yet is still range-checked, and it cannot form a duplicate. Here, unlike
// validateSettings, other flag text counts as on, and "1," or a line break reports out of range.
// Count errors come before srcCh errors, and range errors before duplicates.
const ChannelCase kChannelCases[] = {
    {"no sources, no asset", "<adjust-volume/>", "", std::nullopt},
    {"no sources, bad asset", "", R"(<asset id="r1" audioChannels="x"/>)", std::nullopt},
    {"one source", R"(<audio-channel-source srcCh="2"/>)", kStereo, std::vector<int>{1}},
    {"blanks around pieces", "<audio-channel-source srcCh=\" 1 ,\t2 \"/>", kStereo, std::vector<int>{0, 1}},
    {"sorted across sources", R"(<audio-channel-source srcCh="2"/><audio-channel-source srcCh="1"/>)", kStereo, std::vector<int>{0, 1}},
    {"order within srcCh", R"(<audio-channel-source srcCh="3,1"/>)", R"(<asset id="r1" audioChannels="4"/>)", std::vector<int>{0, 2}},
    {"second switched off", R"(<audio-channel-source srcCh="1"/><audio-channel-source srcCh="2" enabled="0"/>)", kStereo, std::vector<int>{0}},
    {"inactive source", R"(<audio-channel-source srcCh="1" active="0"/><audio-channel-source srcCh="2"/>)", kStereo, std::vector<int>{1}},
    {"every source off", R"(<audio-channel-source srcCh="1" enabled="0"/><audio-channel-source srcCh="2" active="0"/>)", kStereo, std::vector<int>{}},
    {"switched-off repeat is no duplicate", R"(<audio-channel-source srcCh="1"/><audio-channel-source srcCh="1" enabled="0"/>)", kStereo, std::vector<int>{0}},
    {"other flag text counts as on", R"(<audio-channel-source srcCh="1" enabled="true"/>)", kStereo, std::vector<int>{0}},
    {"no asset", R"(<audio-channel-source srcCh="1"/>)", "", kCount},
    {"no audioChannels", R"(<audio-channel-source srcCh="1"/>)", R"(<asset id="r1"/>)", kCount},
    {"audioChannels 65", R"(<audio-channel-source srcCh="1"/>)", R"(<asset id="r1" audioChannels="65"/>)", kCount},
    {"audioChannels not a number", R"(<audio-channel-source srcCh="1"/>)", R"(<asset id="r1" audioChannels="2ch"/>)", kCount},
    {"count before srcCh", R"(<audio-channel-source/>)", "", kCount},
    {"no srcCh", R"(<audio-channel-source srcCh="1"/><audio-channel-source/>)", kStereo, kInvalid},
    {"value beyond count", R"(<audio-channel-source srcCh="3"/>)", kStereo, kOutOfRange},
    {"switched-off source is read too", R"(<audio-channel-source srcCh="1"/><audio-channel-source srcCh="5" enabled="0"/>)", kStereo, kOutOfRange},
    {"empty piece", R"(<audio-channel-source srcCh="1,"/>)", kStereo, kOutOfRange},
    {"line break", "<audio-channel-source srcCh=\"1&#10;\"/>", kStereo, kOutOfRange},
    {"range before duplicate", R"(<audio-channel-source srcCh="1,1"/><audio-channel-source srcCh="3"/>)", kStereo, kOutOfRange},
    {"duplicate across sources", R"(<audio-channel-source srcCh="1,2"/><audio-channel-source srcCh="2"/>)", kStereo, kDuplicate},
    {"duplicate within a source", R"(<audio-channel-source srcCh="2,2"/>)", kStereo, kDuplicate},
};

// One test per row of kChannelCases.
INSTANTIATE_TEST_SUITE_P(Cases, SelectedChannels, testing::ValuesIn(kChannelCases), caseName<ChannelCase>);

using Scale = std::variant<std::pair<std::int32_t, std::int32_t>, std::string>;

// Row for rateScale: a clip text, the project frame duration, and either the expected scale pair
// or the refusal message.
struct RateCase {
  const char* label;
  std::string clip;
  // Frame duration, so the project rate is its reciprocal: MediaTime(1001, 30000) is about 29.97
  // frames per second.
  MediaTime frame;
  Scale expected;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.label; }

class RateScale : public testing::TestWithParam<RateCase> {};

// A pair expectation compares the returned value directly; a string expectation requires the exact
// refusal text.
TEST_P(RateScale, ConformsOnlyExactPairs) {
  const RateCase& c = GetParam();
  const XmlElement clip = parseElement(c.clip);
  if (const auto* message = std::get_if<std::string>(&c.expected)) {
    EXPECT_EQ(refusal([&] { Project::rateScale(clip, c.frame); }), *message) << c.label;
  } else {
    // std::get<0> picks the pair alternative of Scale, which the result of rateScale must equal.
    EXPECT_EQ(Project::rateScale(clip, c.frame), std::get<0>(c.expected)) << c.label;
  }
}

// Builds a clip named Take 1 holding a single conform-rate with the given attributes and no ref,
// since rateScale is given no asset.
std::string conformed(const std::string& attributes) {
  return R"(<asset-clip name="Take 1"><conform-rate )" + attributes + "/></asset-clip>";
}

// Expected rate refusal: the source rate is echoed exactly as written in srcFrameRate, even
// "29.970" or empty, while the project rate is printed with three decimals, such as 24.000.
std::string rateRefusal(const std::string& clip, const std::string& material, const std::string& project) {
  return "「" + clip + "」のフレームレート調整は未対応です。\n原因：conform-rate（素材 " + material + "fps → プロジェクト " +
         project + "fps）";
}

// Scale that leaves timing unchanged; the rows expect it when the rates agree, when scaling is
// off, or when the clip has no conform-rate.
const std::pair<std::int32_t, std::int32_t> kUnity{1, 1};

// Rates are matched by their written text: 29.97 in 30 fps scales by 1001/1000, 30 in 29.97 (frame
// 1001/30000) by 1000/1001, and equal rates give 1/1. The frame is compared by value, so 100/2400
// counts as 24. A frame of 10000/250005 is 25.0005 fps and still matches 25, while 1000/25030 is
// 25.030 and is refused. Only scaleEnabled "0" turns scaling off, only the first conform-rate is
// read, and 23.98 in 24 is refused rather than scaled.
const RateCase kRateCases[] = {
    {"no conform-rate", R"(<asset-clip><adjust-volume/></asset-clip>)", MediaTime(1, 24), kUnity},
    {"scaling off", conformed(R"(scaleEnabled="0" srcFrameRate="23.98")"), MediaTime(1, 24), kUnity},
    {"29.97 in 30", conformed(R"(srcFrameRate="29.97")"), MediaTime(1, 30), std::pair{1001, 1000}},
    {"59.94 in 60", conformed(R"(srcFrameRate="59.94")"), MediaTime(1, 60), std::pair{1001, 1000}},
    {"30 in 29.97", conformed(R"(srcFrameRate="30")"), MediaTime(1001, 30000), std::pair{1000, 1001}},
    {"60 in 59.94", conformed(R"(srcFrameRate="60")"), MediaTime(1001, 60000), std::pair{1000, 1001}},
    {"25 in 25", conformed(R"(srcFrameRate="25")"), MediaTime(1, 25), kUnity},
    {"23.98 in 23.98", conformed(R"(srcFrameRate="23.98")"), MediaTime(1001, 24000), kUnity},
    {"29.97 in 29.97", conformed(R"(srcFrameRate="29.97" scaleEnabled="1")"), MediaTime(1001, 30000), kUnity},
    {"24 in 100/2400", conformed(R"(srcFrameRate="24")"), MediaTime(100, 2400), kUnity},
    {"within the tolerance", conformed(R"(srcFrameRate="25")"), MediaTime(10000, 250005), kUnity},
    {"outside the tolerance", conformed(R"(srcFrameRate="25")"), MediaTime(1000, 25030), rateRefusal("Take 1", "25", "25.030")},
    {"23.98 in 24", conformed(R"(srcFrameRate="23.98")"), MediaTime(1, 24), rateRefusal("Take 1", "23.98", "24.000")},
    {"24 in 25", conformed(R"(srcFrameRate="24")"), MediaTime(1, 25), rateRefusal("Take 1", "24", "25.000")},
    {"25 in 24", conformed(R"(srcFrameRate="25")"), MediaTime(1, 24), rateRefusal("Take 1", "25", "24.000")},
    {"29.97 in 29.97 written otherwise", conformed(R"(srcFrameRate="29.970")"), MediaTime(1001, 30000),
     rateRefusal("Take 1", "29.970", "29.970")},
    {"unknown rate", conformed(R"(srcFrameRate="48")"), MediaTime(1, 48), rateRefusal("Take 1", "48", "48.000")},
    {"no srcFrameRate", conformed(""), MediaTime(1, 30), rateRefusal("Take 1", "", "30.000")},
    {"scaleEnabled other than 0", conformed(R"(scaleEnabled="false" srcFrameRate="23.98")"), MediaTime(1, 24),
     rateRefusal("Take 1", "23.98", "24.000")},
    {"only the first conform-rate", R"(<asset-clip name="Take 1"><conform-rate srcFrameRate="25"/><conform-rate scaleEnabled="0"/></asset-clip>)",
     MediaTime(1, 24), rateRefusal("Take 1", "25", "24.000")},
    {"clip without name", R"(<asset-clip><conform-rate srcFrameRate="23.98"/></asset-clip>)", MediaTime(1, 24),
     rateRefusal("名称なし", "23.98", "24.000")},
};

// One test per row of kRateCases.
INSTANTIATE_TEST_SUITE_P(Cases, RateScale, testing::ValuesIn(kRateCases), caseName<RateCase>);

// Writes the message out in full, so the rateRefusal helper is itself checked against one literal
// text, here with the clip name B-roll.
TEST(RateScale, RefusalIsWrittenInFull) {
  const XmlElement clip = parseElement(R"(<asset-clip name="B-roll"><conform-rate srcFrameRate="23.98"/></asset-clip>)");
  EXPECT_EQ(refusal([&] { Project::rateScale(clip, MediaTime(1, 24)); }),
            "「B-roll」のフレームレート調整は未対応です。\n原因：conform-rate（素材 23.98fps → プロジェクト 24.000fps）");
}

}  // namespace
}  // namespace morvex
