/*
 * Checks two engine steps on FCPXML: Project::normalizedSourceClip, which turns a wrapping clip
 * holding one video and one audio of a single asset into a detached asset-clip or refuses it, and
 * Project::expandedClips, which replaces each ref-clip on a spine by trimmed copies of the clips
 * of the media it points to, placed on the outer timeline. Helpers such as Wrapper, fragment,
 * project and media assemble small XML strings and parse them. Results are then compared attribute
 * by attribute, or as whole refusal texts. Table-driven cases cover each accepted and refused
 * shape. Later suites compare the engine's outcome with a reference expansion that expands every
 * ref-clip in full, across windows, nesting depth, time ranges, clip order and seeded random
 * projects, and they bound the work counters kept in Project::Expansion.
 */
#include "tests/support/test_cases.h"
#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/project.h"
#include "engine/xml.h"
#include "tests/support/fcpxml_builder.h"
#include "tests/support/paths.h"
#include "tests/support/reference_expansion.h"
#include "tests/support/xml_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <algorithm>
#include <bit>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace morvex {
namespace {

using test::caseName;
using test::refusal;

// Builds the exact one-line refusal expected from normalizedSourceClip for a wrapping clip, with
// the clip's name and one of the reason phrases below spliced in; tests compare whole strings, so
// wording here and in the engine must match character for character.
std::string compoundRefusal(const std::string& clip, const std::string& reason) {
  return "「" + clip + "」の映像・音声構成は未対応です。原因：" + reason + "。設定を削除せず停止しました。";
}

// Builds the refusal expected for a ref-clip; it names only the ref-clip and carries no reason, so
// every kind of ref-clip fault (no ref, disabled, cycle, too deep, gap in its media and so on)
// yields this same text.
std::string refClipRefusal(const std::string& refClip) {
  return "「" + refClip +
         "」の複合クリップは、同じフレームレートで通常クリップを隙間なく並べた構成に対応しています。"
         "接続素材・外側のエフェクト・速度変更などを含む構成は停止しました。";
}

// Reason for the structural check: a second video, an extra child such as title, marker or routing
// on the clip, a video without ref, or a ref to an unknown asset.
const std::string kSingle = "単一素材以外の映像または接続項目";
// Reason for the content check: audio of another asset, zero or two audios, an effect inside the
// video, a child inside the audio, a disabled video, or an attribute outside the allowed set.
const std::string kPlain = "別素材・エフェクト・複数音声";
// Reason when the clip has a start, or the video or audio has a nonzero offset or start, or the
// asset itself starts later than zero (asset r3).
const std::string kShifted = "内部の開始位置または音声の位置ずれ";
// Reason when the video or audio does not cover the clip's duration, after any conform-rate ratio
// is applied.
const std::string kShort = "映像・音声の範囲不足";
// A whole message, not a reason: expected when a needed time attribute is missing or unreadable.
const std::string kUnreadableTime = "XMLの時間情報を読み取れません。";

// Collects child names in document order so a test can assert both which children exist and their
// order with one vector comparison.
std::vector<QString> names(const std::vector<XmlElement>& list) {
  std::vector<QString> result;
  for (const XmlElement& e : list) result.push_back(e.name());
  return result;
}

// Checks the value by comparing parsed times, so "2s" and "60/30s" count as equal, and then
// separately checks that the text was written as a fraction; the ASSERT only leaves this helper,
// so the calling test goes on.
void expectTime(const XmlElement& element, const char* attribute, MediaTime expected) {
  const auto text = attr(element, QString::fromLatin1(attribute));
  ASSERT_TRUE(text.has_value()) << attribute;
  EXPECT_EQ(compare(time(text), expected), 0) << attribute << " = " << text->toStdString();
  // Written in full, value over timescale.
  EXPECT_TRUE(text->contains(QLatin1Char('/'))) << text->toStdString();
}

// ---- normalizedSourceClip ------------------------------------------------------------------------

// A wrapping clip: one video holding one audio, with room for the parts a case changes.
struct Wrapper {
  // Defaults give an accepted wrapper: a 10 s clip at offset 5 s whose video and audio both use
  // asset r1 for 10 s, and r1 in the fragment starts at 0 s and lasts 20 s.
  std::string clipAttributes = R"(name="Take 3" offset="5s" duration="10s")";
  std::string videoAttributes = R"(ref="r1" duration="10s")";
  std::string audioAttributes = R"(ref="r1" role="dialogue" duration="10s")";
  // Raw XML inserted verbatim at the marked places; designated initializers in the cases set only
  // the fields a case changes.
  std::string before = {};   // clip children before the video
  std::string after = {};    // clip children after the video
  // Lands inside the video after the audio, which is how a case gets a second audio or an effect
  // into the video.
  std::string inVideo = {};  // video children after the audio
  // Lands inside the audio element.
  std::string inAudio = {};
  // False drops the audio element entirely, leaving a video with only inVideo inside.
  bool withAudio = true;

  // Assembles clip > before, video > (audio > inAudio) + inVideo, then after; attribute strings
  // are pasted in without escaping, so each must already be well-formed XML.
  std::string xml() const {
    std::string audio = withAudio ? "<audio " + audioAttributes + ">" + inAudio + "</audio>" : "";
    return "<clip " + clipAttributes + ">" + before + "<video " + videoAttributes + ">" + audio + inVideo + "</video>" +
           after + "</clip>";
  }
};

// The resources of a small project and one spine element, parsed from one document.
struct Fragment {
  // Kept alongside the handles so a test can check the parsed document is unchanged and compare
  // its owner with that of a result.
  XmlDocument document;
  // Every asset element of the fixture, in document order, passed to the engine as the resources
  // to resolve refs against.
  std::vector<XmlElement> assets;
  // The last non-asset child of the fixture, i.e. the element under test.
  XmlElement element;
};

// Wraps the element in a fixture with three assets: r1 (start 0 s, 20 s, 2 channels) for accepted
// shapes, r2 for the "audio of another asset" case, and r3 starting at 3600 s for the "asset
// start" case.
Fragment fragment(const std::string& element) {
  const std::string xml = R"(<fixture><asset id="r1" start="0s" duration="20s" audioChannels="2"/>)"
                          R"(<asset id="r2" duration="20s"/><asset id="r3" start="3600s" duration="20s"/>)" +
                          element + "</fixture>";
  XmlDocument doc = XmlDocument::parse(QByteArray::fromStdString(xml));
  std::vector<XmlElement> assets;
  XmlElement last;
  // Any non-asset child replaces the previous one, so with a single spine element it becomes the
  // fixture's element.
  for (const XmlElement& child : elements(doc.root())) {
    if (child.name() == QLatin1String("asset"))
      assets.push_back(child);
    else
      last = child;
  }
  return Fragment{doc, assets, last};
}

// One row of the normalisation table: the wrapper to build, the project frame duration passed to
// the engine, and the refusal text expected.
struct NormaliseCase {
  const char* label;
  Wrapper wrapper;
  MediaTime frame;
  std::string expected;  // empty: rewritten
};

// Lets googletest print a case by its label instead of dumping the struct's bytes.
void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.label; }

class NormalizedSourceClip : public testing::TestWithParam<NormaliseCase> {};

// Success rows also run here: an empty expected string matches a call that is not refused.
TEST_P(NormalizedSourceClip, RefusesEveryOtherShape) {
  const NormaliseCase& c = GetParam();
  const Fragment f = fragment(c.wrapper.xml());
  EXPECT_EQ(refusal([&] { Project::normalizedSourceClip(f.element, f.assets, c.frame); }), c.expected) << c.label;
}

// One frame at 30 fps; most cases use it as the project frame duration.
const MediaTime k30 = MediaTime(1, 30);

// Row order follows the engine's order of checks: "other children before audio checks" has both a
// title and a second audio yet gets the structural reason; "shift before length" has start 1 s and
// only 9 s of video yet gets the shift reason. "audio too short" uses 299/30 s, about 9.967 s,
// under the clip's 10 s; "equal value is enough" uses 300/30 s, exactly 10 s. Under conform-rate
// 29.97 in a 30 fps project, 10 s of clip needs 10.01 s of source, so 10 s is short and 10010/1000
// s suffices.
const NormaliseCase kNormaliseCases[] = {
    {"plain wrapper", {}, k30, ""},
    {"every allowed setting",
     {.before = R"(<note>n</note><conform-rate srcFrameRate="30"/><adjust-conform/><adjust-transform/><adjust-corners/>)"
                R"(<adjust-crop/><adjust-blend/><adjust-volume/>)",
      .after = "<metadata/>"},
     k30, ""},
    {"two videos", {.after = R"(<video ref="r1" duration="10s"><audio ref="r1" duration="10s"/></video>)"}, k30,
     compoundRefusal("Take 3", kSingle)},
    {"title child", {.after = "<title/>"}, k30, compoundRefusal("Take 3", kSingle)},
    {"marker child", {.after = "<marker/>"}, k30, compoundRefusal("Take 3", kSingle)},
    {"routing on the clip", {.after = R"(<audio-channel-source srcCh="1"/>)"}, k30, compoundRefusal("Take 3", kSingle)},
    {"video without ref", {.videoAttributes = R"(duration="10s")"}, k30, compoundRefusal("Take 3", kSingle)},
    {"unknown asset", {.videoAttributes = R"(ref="r9" duration="10s")", .audioAttributes = R"(ref="r9" duration="10s")"}, k30,
     compoundRefusal("Take 3", kSingle)},
    {"other children before audio checks", {.after = "<title/>", .inVideo = R"(<audio ref="r1" duration="10s"/>)"}, k30,
     compoundRefusal("Take 3", kSingle)},
    {"audio of another asset", {.audioAttributes = R"(ref="r2" duration="10s")"}, k30, compoundRefusal("Take 3", kPlain)},
    {"two audios", {.inVideo = R"(<audio ref="r1" duration="10s"/>)"}, k30, compoundRefusal("Take 3", kPlain)},
    {"no audio", {.withAudio = false}, k30, compoundRefusal("Take 3", kPlain)},
    {"video effect", {.inVideo = "<filter-video/>"}, k30, compoundRefusal("Take 3", kPlain)},
    {"audio with a child", {.inAudio = R"(<adjust-volume amount="-3dB"/>)"}, k30, compoundRefusal("Take 3", kPlain)},
    {"audio without ref", {.audioAttributes = R"(duration="10s")"}, k30, compoundRefusal("Take 3", kPlain)},
    {"video disabled", {.videoAttributes = R"(ref="r1" duration="10s" enabled="0")"}, k30, compoundRefusal("Take 3", kPlain)},
    {"video enabled", {.videoAttributes = R"(ref="r1" duration="10s" enabled="1")"}, k30, ""},
    {"video attribute outside its table", {.videoAttributes = R"(ref="r1" duration="10s" lane="1")"}, k30,
     compoundRefusal("Take 3", kPlain)},
    {"audio attribute outside its table", {.audioAttributes = R"(ref="r1" duration="10s" srcID="2")"}, k30,
     compoundRefusal("Take 3", kPlain)},
    {"audio attributes of its table",
     {.audioAttributes = R"(ref="r1" lane="-1" offset="0s" start="0s" duration="10s" role="dialogue" srcCh="1" enabled="1")"}, k30, ""},
    {"clip start", {.clipAttributes = R"(name="Take 3" start="1s" duration="10s")"}, k30, compoundRefusal("Take 3", kShifted)},
    {"video offset", {.videoAttributes = R"(ref="r1" offset="1/30s" duration="10s")"}, k30, compoundRefusal("Take 3", kShifted)},
    {"video start", {.videoAttributes = R"(ref="r1" start="1s" duration="10s")"}, k30, compoundRefusal("Take 3", kShifted)},
    {"audio offset", {.audioAttributes = R"(ref="r1" offset="-1s" duration="10s")"}, k30, compoundRefusal("Take 3", kShifted)},
    {"audio start", {.audioAttributes = R"(ref="r1" start="2/1s" duration="10s")"}, k30, compoundRefusal("Take 3", kShifted)},
    {"asset start", {.videoAttributes = R"(ref="r3" duration="10s")", .audioAttributes = R"(ref="r3" duration="10s")"}, k30,
     compoundRefusal("Take 3", kShifted)},
    {"zero written over another timescale", {.videoAttributes = R"(ref="r1" start="0/30000s" duration="10s")"}, k30, ""},
    {"shift before length", {.videoAttributes = R"(ref="r1" start="1s" duration="9s")"}, k30, compoundRefusal("Take 3", kShifted)},
    {"video too short", {.videoAttributes = R"(ref="r1" duration="9s")"}, k30, compoundRefusal("Take 3", kShort)},
    {"audio too short", {.audioAttributes = R"(ref="r1" duration="299/30s")"}, k30, compoundRefusal("Take 3", kShort)},
    {"equal value is enough", {.videoAttributes = R"(ref="r1" duration="300/30s")"}, k30, ""},
    {"conform needs more source", {.before = R"(<conform-rate srcFrameRate="29.97"/>)"}, k30, compoundRefusal("Take 3", kShort)},
    {"conform with enough source",
     {.videoAttributes = R"(ref="r1" duration="10010/1000s")",
      .audioAttributes = R"(ref="r1" duration="10010/1000s")",
      .before = R"(<conform-rate srcFrameRate="29.97"/>)"},
     k30, ""},
    {"conform refused", {.before = R"(<conform-rate srcFrameRate="23.98"/>)"}, MediaTime(1, 24),
     "「Take 3」のフレームレート調整は未対応です。\n原因：conform-rate（素材 23.98fps → プロジェクト 24.000fps）"},
    {"clip without duration", {.clipAttributes = R"(name="Take 3")"}, k30, kUnreadableTime},
    {"malformed offset", {.videoAttributes = R"(ref="r1" offset="1.5s" duration="10s")"}, k30, "XMLの時間情報が範囲外です。"},
    {"video without duration", {.videoAttributes = R"(ref="r1")"}, k30, kUnreadableTime},
    {"clip without name", {.clipAttributes = R"(duration="10s")", .after = "<title/>"}, k30, compoundRefusal("名称なし", kSingle)},
};

// caseName turns each label into the generated test's name, so a failing row can be spotted by
// label.
INSTANTIATE_TEST_SUITE_P(Cases, NormalizedSourceClip, testing::ValuesIn(kNormaliseCases), caseName<NormaliseCase>);

// Spells out the full message once; the compound refusal carries no newline, unlike the
// conform-rate refusal in the table.
TEST(NormalizedSourceClip, RefusalIsOneLine) {
  const Fragment f = fragment(Wrapper{.after = "<title/>"}.xml());
  EXPECT_EQ(refusal([&] { Project::normalizedSourceClip(f.element, f.assets, k30); }),
            "「Take 3」の映像・音声構成は未対応です。原因：単一素材以外の映像または接続項目。設定を削除せず停止しました。");
}

// Elements that are not wrapping clips come back as the very same node (isSame), not as a copy.
TEST(NormalizedSourceClip, OtherElementsComeBackThemselves) {
  for (const char* xml : {R"(<asset-clip ref="r1" duration="1s"/>)", R"(<gap duration="1s"/>)", R"(<title/>)"}) {
    const Fragment f = fragment(xml);
    EXPECT_TRUE(Project::normalizedSourceClip(f.element, f.assets, k30).isSame(f.element)) << xml;
  }
}

// The adjust-volume before the video shows clip-level children are carried over to the rewritten
// clip.
TEST(NormalizedSourceClip, WrapperBecomesAssetClipOnItsSource) {
  const Fragment f = fragment(Wrapper{.before = R"(<adjust-volume amount="-3dB"/>)"}.xml());
  const QByteArray before = f.document.serializePretty();

  const XmlElement clip = Project::normalizedSourceClip(f.element, f.assets, k30);
  EXPECT_EQ(clip.name(), QStringLiteral("asset-clip"));
  // The clip's own attributes keep their order and the asset-related ones are appended after them:
  // ref from the video, start written as "0s" though the wrapper had none, and audioRole from the
  // audio's role.
  EXPECT_EQ(clip.attributeNames(), (std::vector<QString>{"name", "offset", "duration", "ref", "start", "audioRole"}));
  EXPECT_EQ(attr(clip, "name"), QStringLiteral("Take 3"));
  EXPECT_EQ(attr(clip, "offset"), QStringLiteral("5s"));
  EXPECT_EQ(attr(clip, "duration"), QStringLiteral("10s"));
  EXPECT_EQ(attr(clip, "ref"), QStringLiteral("r1"));
  EXPECT_EQ(attr(clip, "start"), QStringLiteral("0s"));
  EXPECT_EQ(attr(clip, "audioRole"), QStringLiteral("dialogue"));
  // audioEnabled appears only when the audio is disabled and has no routing.
  EXPECT_FALSE(clip.hasAttribute("audioEnabled"));
  EXPECT_EQ(names(elements(clip)), (std::vector<QString>{"adjust-volume"}));
  EXPECT_EQ(attr(elements(clip).front(), "amount"), QStringLiteral("-3dB"));

  // A detached copy; the input is as it was.
  EXPECT_TRUE(clip.parent().isNull());
  // Different owner from the input document: the result belongs to a new document rather than
  // being moved out of the input.
  EXPECT_NE(clip.owner(), f.document.owner());
  EXPECT_EQ(f.element.name(), QStringLiteral("clip"));
  // Serialising before and after must match byte for byte, so the engine may not reorder or
  // rewrite the input on the way.
  EXPECT_EQ(f.document.serializePretty(), before);
}

// srcCh on the audio is not written as a clip attribute; it becomes an audio-channel-source child
// appended after the other clip children.
TEST(NormalizedSourceClip, ChannelRoutingMovesOntoTheClip) {
  const Fragment f = fragment(Wrapper{.audioAttributes = R"(ref="r1" role="dialogue" duration="10s" srcCh="1, 2" enabled="0")",
                                      .before = R"(<adjust-volume/>)"}
                                  .xml());
  const XmlElement clip = Project::normalizedSourceClip(f.element, f.assets, k30);
  const std::vector<XmlElement> children = elements(clip);
  ASSERT_EQ(names(children), (std::vector<QString>{"adjust-volume", "audio-channel-source"}));
  const XmlElement& source = children.back();
  // The routing element takes srcCh, role and enabled from the audio, in that order.
  EXPECT_EQ(source.attributeNames(), (std::vector<QString>{"srcCh", "role", "enabled"}));
  EXPECT_EQ(attr(source, "srcCh"), QStringLiteral("1, 2"));
  EXPECT_EQ(attr(source, "role"), QStringLiteral("dialogue"));
  EXPECT_EQ(attr(source, "enabled"), QStringLiteral("0"));
  // With the routing carrying enabled="0", the clip gets no audioEnabled of its own.
  EXPECT_FALSE(clip.hasAttribute("audioEnabled"));
  // Every source switched off: the clip analyses as silence, not as all channels.
  EXPECT_EQ(Project::selectedChannels(clip, f.assets.front()), std::vector<int>{});
}

// With only srcCh on the audio, the routing carries srcCh alone and the clip gets no audioRole.
TEST(NormalizedSourceClip, RoutingWithoutRoleOrFlagCarriesOnlyTheChannels) {
  const Fragment f = fragment(Wrapper{.audioAttributes = R"(ref="r1" duration="10s" srcCh="2")"}.xml());
  const XmlElement clip = Project::normalizedSourceClip(f.element, f.assets, k30);
  EXPECT_FALSE(clip.hasAttribute("audioRole"));
  ASSERT_EQ(names(elements(clip)), (std::vector<QString>{"audio-channel-source"}));
  EXPECT_EQ(elements(clip).front().attributeNames(), (std::vector<QString>{"srcCh"}));
  // srcCh="2" on the routing comes back from selectedChannels as {1}.
  EXPECT_EQ(Project::selectedChannels(clip, f.assets.front()), std::vector<int>{1});
}

// Without srcCh, a disabled audio is expressed as audioEnabled="0" on the clip, and no routing
// child is created.
TEST(NormalizedSourceClip, DisabledAudioWithoutRoutingSwitchesTheClipsAudioOff) {
  const Fragment f = fragment(Wrapper{.audioAttributes = R"(ref="r1" duration="10s" enabled="0")"}.xml());
  const XmlElement clip = Project::normalizedSourceClip(f.element, f.assets, k30);
  EXPECT_EQ(attr(clip, "audioEnabled"), QStringLiteral("0"));
  EXPECT_TRUE(elements(clip).empty());
}

// The routing child goes after note and adjust-volume but before metadata; the DTD test below
// shows why that order matters.
TEST(NormalizedSourceClip, RoutingGoesBeforeMetadata) {
  const Fragment f = fragment(Wrapper{.audioAttributes = R"(ref="r1" duration="10s" srcCh="1")",
                                      .before = R"(<note>n</note><adjust-volume/>)",
                                      .after = R"(<metadata><md key="k" value="v"/></metadata>)"}
                                  .xml());
  const XmlElement clip = Project::normalizedSourceClip(f.element, f.assets, k30);
  EXPECT_EQ(names(elements(clip)), (std::vector<QString>{"note", "adjust-volume", "audio-channel-source", "metadata"}));
}

// ---- The rewritten clip in a whole document, against the FCPXML DTD ------------------------------

const QByteArray kWrappedProject =
    test::FcpxmlDocument{
        .resources = {test::formatXml("r0", "1/30s"),
                      test::customAssetXml(R"(id="r1" name="Take" start="0s" duration="20s" hasVideo="1" hasAudio="1" )"
                                           R"(audioChannels="2" format="r0")",
                                           "file:///media/take.mov")},
        .projectAttributes = R"(name="Edit")",
        .sequenceAttributes = R"(format="r0" duration="10s" tcStart="0s")",
        .spine = {R"(<clip name="Take 3" offset="0s" duration="10s">
              <adjust-volume amount="-3dB"/>
              <video ref="r1" offset="0s" duration="10s">
                <audio ref="r1" lane="-1" duration="10s" role="dialogue" srcCh="1, 2"/>
              </video>
              <metadata>
                <md key="com.apple.proapps.studio.reel" value="A001"/>
              </metadata>
            </clip>)"}}
        .xml();

// Validates whole documents against the FCPXML 1.10 DTD found by the support helper, skipping when
// no DTD file is found.
class DtdValidation : public testing::Test {
 protected:
  void SetUp() override {
    MORVEX_REQUIRE_SHARED();
    dtd_ = test::fcpxmlDtdFile(QStringLiteral("1.10"));
    // An empty path means the DTD file was not found; the test is skipped rather than failed.
    if (dtd_.isEmpty()) GTEST_SKIP() << "FCPXML DTD absent";
  }

  // Valid means the DTD check reports no errors at all.
  bool valid(const QByteArray& bytes) const { return test::dtdErrors(bytes, dtd_).isEmpty(); }

  QString dtd_;
};

// Replaces the wrapping clip in a full project with its rewrite and checks the DTD still accepts
// the document, then moves the routing after metadata to show the DTD rejects that order.
TEST_F(DtdValidation, RewrittenClipStillValidates) {
  const QByteArray input(kWrappedProject);
  // Checks the input first, so a later failure can only come from the rewrite.
  ASSERT_TRUE(valid(input)) << "the input itself must be valid";

  const XmlDocument parsed = XmlDocument::parse(input);
  // Works on a copy of the root so the parsed document stays as parsed while the spine is edited.
  XmlElement root = parsed.root().copy();
  std::vector<XmlElement> assets = root.xpath(QStringLiteral("/fcpxml/resources/asset"));
  XmlElement spine = root.xpath(QStringLiteral("//spine")).at(0);
  XmlElement wrapped = spine.xpath(QStringLiteral("clip")).at(0);

  const XmlElement rewritten = Project::normalizedSourceClip(wrapped, assets, k30);
  // Inserts the rewrite where the wrapper stood before removing the wrapper, so the clip keeps its
  // place in the spine.
  XmlElement placed = spine.insertCopyBefore(rewritten, wrapped);
  spine.removeChild(wrapped);
  root.dropIndentation();
  // A new document is built around the edited root before serialising, since the edited copy is
  // detached from the parsed one.
  EXPECT_TRUE(valid(XmlDocument::create(QStringLiteral("fcpxml"), root).serializePretty()));

  // The routing appended after the metadata (the order the DTD forbids) would not import.
  XmlElement source = placed.firstChild(QStringLiteral("audio-channel-source"));
  ASSERT_FALSE(source.isNull());
  // Appending a copy and then removing the original moves the routing to the end, behind metadata.
  placed.appendCopy(source);
  placed.removeChild(source);
  EXPECT_EQ(names(elements(placed)).back(), QStringLiteral("audio-channel-source"));
  EXPECT_FALSE(valid(XmlDocument::create(QStringLiteral("fcpxml"), root).serializePretty()));
}

// ---- expandedClips -------------------------------------------------------------------------------

std::shared_ptr<const Project> project(const std::string& resources, const std::string& spine, bool withResources = true) {
  // A project with event "E", project "P" and a 30 fps, 100 s sequence; spine is the raw XML of
  // the top-level spine's children.
  test::FcpxmlDocument document{.event = "E", .projectAttributes = R"(name="P")",
                                .sequenceAttributes = R"(format="f30" duration="100s")",
                                .spine = {QString::fromStdString(spine)}};
  // Resources hold formats f30, f25 and f2of50 (2/50 s, the same value as 1/25 s), asset r1 of
  // 1000 s, and any extra resources; withResources false leaves out the whole resources block.
  if (withResources)
    document.resources = {QString::fromStdString(
        R"(<format id="f30" frameDuration="1/30s"/><format id="f25" frameDuration="1/25s"/><format id="f2of50" frameDuration="2/50s"/>)"
        R"(<asset id="r1" start="0s" duration="1000s" audioChannels="2"/>)" +
        resources)};
  return Project::fromData(document.xml(), std::nullopt);
}

// Wraps a spine in media > sequence with a 100 s duration; the default format is f30, and passing
// "" leaves the sequence with no format attribute at all.
std::string media(const std::string& id, const std::string& spine, const std::string& format = R"(format="f30")") {
  return R"(<media id=")" + id + R"("><sequence )" + format + R"( duration="100s"><spine>)" + spine + "</spine></sequence></media>";
}

// Two clips back to back: A over [0, 4) s from source 0 s, B over [4, 9) s from source 100 s.
const std::string kTwoClips =
    R"(<asset-clip name="A" ref="r1" offset="0s" duration="4s" start="0s" audioRole="dialogue"><adjust-volume amount="-3dB"/></asset-clip>)"
    R"(<asset-clip name="B" ref="r1" offset="4s" duration="5s" start="100s"/>)";

// Expands the top-level spine; path lists media ids treated as already being expanded, so a
// ref-clip to one of them counts as a cycle.
std::vector<XmlElement> expand(const Project& p, MediaTime frame = k30, const std::set<QString>& path = {}) {
  return p.expandedClips(elements(*first(p.sequence(), "spine")), frame, path);
}

// With no ref-clip and no wrapping clip, every element comes back as the same node, in the same
// order and count.
TEST(ExpandedClips, PlainSpineComesBackUnchanged) {
  const auto p = project("", R"(<asset-clip ref="r1" duration="1s"/><gap duration="1s"/><title name="T"/><asset-clip ref="r1" duration="2s"/>)");
  const std::vector<XmlElement> input = elements(*first(p->sequence(), "spine"));
  const std::vector<XmlElement> output = expand(*p);
  ASSERT_EQ(output.size(), input.size());
  for (std::size_t i = 0; i < input.size(); ++i) EXPECT_TRUE(output[i].isSame(input[i])) << i;
}

// The ref-clip shows [2, 7) s of m1 at offset 10 s. A covers [0, 4) s, so its piece is [2, 4):
// start 0 + 2 = 2 s, offset 10 + (2 - 2) = 10 s, duration 2 s. B covers [4, 9) s, so its piece is
// [4, 7): start 100 + 0 = 100 s, offset 10 + (4 - 2) = 12 s, duration 3 s.
TEST(ExpandedClips, RefClipBecomesTrimmedPiecesOnTheOuterTimeline) {
  const auto p = project(media("m1", kTwoClips), R"(<asset-clip name="Before" ref="r1" duration="10s"/>)"
                                                 R"(<ref-clip name="Outer" ref="m1" offset="10s" start="2s" duration="5s"/>)");
  // Captured before expanding, to prove at the end that expansion leaves the project's document
  // untouched.
  const QByteArray before = p->document().serializePretty();
  const std::vector<XmlElement> clips = expand(*p);
  ASSERT_EQ(names(clips), (std::vector<QString>{"asset-clip", "asset-clip", "asset-clip"}));
  EXPECT_EQ(attr(clips[0], "name"), QStringLiteral("Before"));

  const XmlElement& a = clips[1];
  EXPECT_EQ(attr(a, "name"), QStringLiteral("A"));
  expectTime(a, "start", MediaTime(2, 1));
  expectTime(a, "offset", MediaTime(10, 1));
  expectTime(a, "duration", MediaTime(2, 1));
  // Everything else of the inner clip is kept; start, offset and duration are set in that order.
  EXPECT_EQ(a.attributeNames(), (std::vector<QString>{"name", "ref", "audioRole", "start", "offset", "duration"}));
  EXPECT_EQ(names(elements(a)), (std::vector<QString>{"adjust-volume"}));

  const XmlElement& b = clips[2];
  EXPECT_EQ(attr(b, "name"), QStringLiteral("B"));
  expectTime(b, "start", MediaTime(100, 1));
  expectTime(b, "offset", MediaTime(12, 1));
  expectTime(b, "duration", MediaTime(3, 1));
  EXPECT_FALSE(b.hasAttribute("audioRole"));

  // Detached copies; the project's document is as it was.
  for (const XmlElement& piece : {a, b}) {
    EXPECT_TRUE(piece.parent().isNull());
    EXPECT_NE(piece.owner(), p->document().owner());
  }
  EXPECT_EQ(p->document().serializePretty(), before);
}

// The window [5, 7) s lies inside B's [4, 9) s, so only B is taken: start 100 + (5 - 4) = 101 s,
// offset 30 s, duration 2 s.
TEST(ExpandedClips, WindowInsideOneClipNeedsOnlyThatClip) {
  const auto p = project(media("m1", kTwoClips), R"(<ref-clip ref="m1" offset="30s" start="5s" duration="2s"/>)");
  const std::vector<XmlElement> clips = expand(*p);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(attr(clips[0], "name"), QStringLiteral("B"));
  expectTime(clips[0], "start", MediaTime(101, 1));
  expectTime(clips[0], "offset", MediaTime(30, 1));
  expectTime(clips[0], "duration", MediaTime(2, 1));
}

// The overlap test is strict: a clip sharing only an end point with the window gives no piece.
TEST(ExpandedClips, ClipsTouchingTheWindowOnlyAtAnEdgeAreLeftOut) {
  // [4, 9) touches A = [0, 4) at 4 s only; no zero-length piece of A is made.
  const auto p = project(media("m1", kTwoClips), R"(<ref-clip ref="m1" start="4s" duration="5s"/>)");
  const std::vector<XmlElement> clips = expand(*p);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(attr(clips[0], "name"), QStringLiteral("B"));
  expectTime(clips[0], "duration", MediaTime(5, 1));
}

// A carries conform-rate 29.97, so the 2 s of timeline skipped before the window advance its
// source start to 2.002 s rather than 2 s; B, taken from its own beginning, keeps start 100 s at
// offset 0 + (4 - 2) = 2 s.
TEST(ExpandedClips, SourceStartAdvancesByTheClipsRatio) {
  const std::string inner = R"(<asset-clip name="A" ref="r1" offset="0s" duration="4s"><conform-rate srcFrameRate="29.97"/></asset-clip>)"
                            R"(<asset-clip name="B" ref="r1" offset="4s" duration="5s" start="100s"/>)";
  const auto p = project(media("m1", inner), R"(<ref-clip ref="m1" start="2s" duration="5s"/>)");
  const std::vector<XmlElement> clips = expand(*p);
  ASSERT_EQ(clips.size(), 2u);
  expectTime(clips[0], "start", MediaTime(2002, 1000));
  expectTime(clips[0], "offset", MediaTime(0, 1));
  expectTime(clips[1], "start", MediaTime(100, 1));
  expectTime(clips[1], "offset", MediaTime(2, 1));
}

// The wrapping clip W is normalised to an asset-clip on r1 with audioRole dialogue, then trimmed
// to the window [2, 7) s: start 0 + 2 = 2 s, offset 1 s, duration 5 s.
TEST(ExpandedClips, WrappingClipInsideMediaIsNormalisedFirst) {
  const std::string inner = R"(<clip name="W" offset="0s" duration="9s"><video ref="r1" duration="9s">)"
                            R"(<audio ref="r1" role="dialogue" duration="9s"/></video></clip>)";
  const auto p = project(media("m1", inner), R"(<ref-clip ref="m1" offset="1s" start="2s" duration="5s"/>)");
  const std::vector<XmlElement> clips = expand(*p);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0].name(), QStringLiteral("asset-clip"));
  EXPECT_EQ(attr(clips[0], "ref"), QStringLiteral("r1"));
  EXPECT_EQ(attr(clips[0], "audioRole"), QStringLiteral("dialogue"));
  expectTime(clips[0], "start", MediaTime(2, 1));
  expectTime(clips[0], "offset", MediaTime(1, 1));
  expectTime(clips[0], "duration", MediaTime(5, 1));
}

// The top window shows m1 [1, 5) s at offset 20 s. The inner ref-clip covers m1 [0, 4) s showing
// m2 [3, 7), so the part [1, 4) maps to m2 [4, 7) and D is taken from 50 + 4 = 54 s for 3 s at
// offset 20 s. C covers m1 [4, 6) s, and [4, 5) is shown: start 200 s, offset 20 + 3 = 23 s,
// duration 1 s.
TEST(ExpandedClips, NestedRefClipsCompose) {
  // m2: one clip over [0, 10) s from source 50 s. m1: [0, 4) s of m2 from its 3 s, then C over [4, 6) s.
  const std::string m2 = media("m2", R"(<asset-clip name="D" ref="r1" duration="10s" start="50s"/>)");
  const std::string m1 = media("m1", R"(<ref-clip ref="m2" start="3s" duration="4s"/>)"
                                     R"(<asset-clip name="C" ref="r1" offset="4s" duration="2s" start="200s"/>)");
  const auto p = project(m2 + m1, R"(<ref-clip ref="m1" offset="20s" start="1s" duration="4s"/>)");
  const std::vector<XmlElement> clips = expand(*p);
  ASSERT_EQ(clips.size(), 2u);
  EXPECT_EQ(attr(clips[0], "name"), QStringLiteral("D"));
  expectTime(clips[0], "start", MediaTime(54, 1));
  expectTime(clips[0], "offset", MediaTime(20, 1));
  expectTime(clips[0], "duration", MediaTime(3, 1));
  EXPECT_EQ(attr(clips[1], "name"), QStringLiteral("C"));
  expectTime(clips[1], "start", MediaTime(200, 1));
  expectTime(clips[1], "offset", MediaTime(23, 1));
  expectTime(clips[1], "duration", MediaTime(1, 1));
}

// m1 uses f2of50 (2/50 s) and the project frame is 1/25 s; equal values must count as the same
// rate even though written differently.
TEST(ExpandedClips, FrameRatesCompareByValue) {
  const auto p = project(media("m1", kTwoClips, R"(format="f2of50")"), R"(<ref-clip ref="m1" duration="9s"/>)");
  EXPECT_EQ(expand(*p, MediaTime(1, 25)).size(), 2u);
}

// m1's sequence has no format attribute; with a format carrying no id and a 1/30 s frame among the
// resources, expansion still yields both clips.
TEST(ExpandedClips, FormatlessMediaMatchesFormatWithoutId) {
  const std::string resources = R"(<format name="anonymous" frameDuration="1/30s"/>)" + media("m1", kTwoClips, "");
  const auto p = project(resources, R"(<ref-clip ref="m1" duration="9s"/>)");
  EXPECT_EQ(expand(*p).size(), 2u);
}

// Builds m1..m<levels>: each m<k> holds ref-clip L<k+1> to the next media, and the last holds the
// leaf asset-clip. Under a top ref-clip L1 this nests <levels> ref-clips.
std::string chain(int levels) {
  std::string resources;
  for (int k = 1; k <= levels; ++k) {
    const std::string inner = k < levels ? R"(<ref-clip name="L)" + std::to_string(k + 1) + R"(" ref="m)" + std::to_string(k + 1) +
                                               R"(" duration="1s"/>)"
                                         : std::string(R"(<asset-clip name="Leaf" ref="r1" duration="1s"/>)");
    resources += media("m" + std::to_string(k), inner);
  }
  return resources;
}

// With chain(8), L1..L8 nest eight deep and expand to the leaf; with chain(9), the ninth ref-clip
// L9 is the one named in the refusal.
TEST(ExpandedClips, EightLevelsExpandANinthIsRefused) {
  const auto eight = project(chain(8), R"(<ref-clip name="L1" ref="m1" duration="1s"/>)");
  const std::vector<XmlElement> clips = expand(*eight);
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(attr(clips[0], "name"), QStringLiteral("Leaf"));

  const auto nine = project(chain(9), R"(<ref-clip name="L1" ref="m1" duration="1s"/>)");
  EXPECT_EQ(refusal([&] { expand(*nine); }), refClipRefusal("L9"));
}

// Spells out the ref-clip refusal once in full, here triggered by enabled="0".
TEST(ExpandedClips, RefusalIsWrittenInFull) {
  const auto p = project(media("m1", kTwoClips), R"(<ref-clip name="Interview" ref="m1" duration="9s" enabled="0"/>)");
  EXPECT_EQ(refusal([&] { expand(*p); }),
            "「Interview」の複合クリップは、同じフレームレートで通常クリップを隙間なく並べた構成に対応しています。"
            "接続素材・外側のエフェクト・速度変更などを含む構成は停止しました。");
}

// A caller-supplied path containing m1 makes the first ref-clip to m1 a cycle; an unrelated id
// such as m0 changes nothing.
TEST(ExpandedClips, PathGivenByTheCallerCounts) {
  const auto p = project(media("m1", kTwoClips), R"(<ref-clip name="R" ref="m1" duration="9s"/>)");
  EXPECT_EQ(refusal([&] { expand(*p, k30, {QStringLiteral("m1")}); }), refClipRefusal("R"));
  EXPECT_EQ(expand(*p, k30, {QStringLiteral("m0")}).size(), 2u);
}

// One row of the ref-clip refusal table: extra resources, top spine, expected refusal, and whether
// the resources block is written at all.
struct ExpandCase {
  const char* label;
  std::string resources;
  std::string spine;
  std::string expected;  // empty: expands
  bool withResources = true;
};

void PrintTo(const ExpandCase& c, std::ostream* os) { *os << c.label; }

class ExpandedClipsRefusal : public testing::TestWithParam<ExpandCase> {};

// Success rows also run here: an empty expected string matches an expansion that is not refused.
TEST_P(ExpandedClipsRefusal, FirstFailureEndsTheExpansion) {
  const ExpandCase& c = GetParam();
  const auto p = project(c.resources, c.spine, c.withResources);
  EXPECT_EQ(refusal([&] { expand(*p); }), c.expected) << c.label;
}

// m1 holding the two-clip media A [0, 4) s and B [4, 9) s.
const std::string kM1 = media("m1", kTwoClips);

// Notes on rows: "window past the end" asks for [2, 10) s of a 9 s media. "gap inside media,
// outside the window" shows that the whole media is checked, not just what is shown. "inner
// compound refusal first" shows the inner clip's refusal wins over the ref-clip's missing
// duration. "same media twice side by side" passes because the path only holds the chain of media
// being entered, not every media already seen.
const ExpandCase kExpandCases[] = {
    {"whole media", kM1, R"(<ref-clip name="R" ref="m1" duration="9s"/>)", ""},
    {"note and metadata children", kM1, R"(<ref-clip name="R" ref="m1" duration="9s"><note/><metadata/></ref-clip>)", ""},
    {"every listed attribute", kM1,
     R"(<ref-clip ref="m1" offset="0s" start="0s" duration="9s" name="R" enabled="1" format="f30" tcFormat="NDF"/>)", ""},
    {"no ref", kM1, R"(<ref-clip name="R" duration="9s"/>)", refClipRefusal("R")},
    {"disabled", kM1, R"(<ref-clip name="R" ref="m1" duration="9s" enabled="0"/>)", refClipRefusal("R")},
    {"audioRole attribute", kM1, R"(<ref-clip name="R" ref="m1" duration="9s" audioRole="dialogue"/>)", refClipRefusal("R")},
    {"srcEnable attribute", kM1, R"(<ref-clip name="R" ref="m1" duration="9s" srcEnable="audio"/>)", refClipRefusal("R")},
    {"audioStart attribute", kM1, R"(<ref-clip name="R" ref="m1" duration="9s" audioStart="1s"/>)", refClipRefusal("R")},
    {"marker child", kM1, R"(<ref-clip name="R" ref="m1" duration="9s"><marker start="1s"/></ref-clip>)", refClipRefusal("R")},
    {"conform-rate child", kM1, R"(<ref-clip name="R" ref="m1" duration="9s"><conform-rate srcFrameRate="30"/></ref-clip>)",
     refClipRefusal("R")},
    {"nameless ref-clip", kM1, R"(<ref-clip ref="m1" duration="9s" enabled="0"/>)", refClipRefusal("名称なし")},
    {"no resources", "", R"(<ref-clip name="R" ref="m1" duration="9s"/>)", refClipRefusal("R"), false},
    {"unknown media", kM1, R"(<ref-clip name="R" ref="m9" duration="9s"/>)", refClipRefusal("R")},
    {"media without sequence", R"(<media id="m1"/>)", R"(<ref-clip name="R" ref="m1" duration="9s"/>)", refClipRefusal("R")},
    {"sequence without spine", R"(<media id="m1"><sequence format="f30" duration="9s"/></media>)",
     R"(<ref-clip name="R" ref="m1" duration="9s"/>)", refClipRefusal("R")},
    {"unknown format", media("m1", kTwoClips, R"(format="f9")"), R"(<ref-clip name="R" ref="m1" duration="9s"/>)", refClipRefusal("R")},
    {"format without frame duration", R"(<format id="fx"/>)" + media("m1", kTwoClips, R"(format="fx")"),
     R"(<ref-clip name="R" ref="m1" duration="9s"/>)", kUnreadableTime},
    {"media at another rate", media("m1", kTwoClips, R"(format="f25")"), R"(<ref-clip name="R" ref="m1" duration="9s"/>)",
     refClipRefusal("R")},
    {"gap between inner clips", media("m1", R"(<asset-clip ref="r1" duration="4s"/><asset-clip ref="r1" offset="5s" duration="4s"/>)"),
     R"(<ref-clip name="R" ref="m1" duration="9s"/>)", refClipRefusal("R")},
    {"overlapping inner clips", media("m1", R"(<asset-clip ref="r1" duration="4s"/><asset-clip ref="r1" offset="3s" duration="6s"/>)"),
     R"(<ref-clip name="R" ref="m1" duration="9s"/>)", refClipRefusal("R")},
    {"window past the end", kM1, R"(<ref-clip name="R" ref="m1" start="2s" duration="8s"/>)", refClipRefusal("R")},
    {"window before the first clip", media("m1", R"(<asset-clip ref="r1" offset="1s" duration="4s"/>)"),
     R"(<ref-clip name="R" ref="m1" duration="3s"/>)", refClipRefusal("R")},
    {"zero duration", kM1, R"(<ref-clip name="R" ref="m1" start="2s" duration="0s"/>)", refClipRefusal("R")},
    {"negative duration", kM1, R"(<ref-clip name="R" ref="m1" start="2s" duration="-1s"/>)", refClipRefusal("R")},
    {"no duration", kM1, R"(<ref-clip name="R" ref="m1"/>)", kUnreadableTime},
    {"gap inside media, outside the window", media("m1", kTwoClips + R"(<gap offset="9s" duration="1s"/>)"),
     R"(<ref-clip name="R" ref="m1" duration="9s"/>)", refClipRefusal("R")},
    {"title inside media", media("m1", R"(<title name="T" duration="9s"/>)"), R"(<ref-clip name="R" ref="m1" duration="9s"/>)",
     refClipRefusal("R")},
    {"inner compound refusal first",
     media("m1", R"(<clip name="Inner"><video ref="r1" duration="1s"/><video ref="r1" duration="1s"/></clip>)"),
     R"(<ref-clip name="R" ref="m1"/>)", compoundRefusal("Inner", kSingle)},
    {"inner rate refusal", media("m1", R"(<asset-clip name="Inner" ref="r1" duration="9s"><conform-rate srcFrameRate="25"/></asset-clip>)"),
     R"(<ref-clip name="R" ref="m1" duration="9s"/>)",
     "「Inner」のフレームレート調整は未対応です。\n原因：conform-rate（素材 25fps → プロジェクト 30.000fps）"},
    {"direct cycle", media("m1", R"(<ref-clip name="Self" ref="m1" duration="1s"/>)"), R"(<ref-clip name="R" ref="m1" duration="1s"/>)",
     refClipRefusal("Self")},
    {"cycle through other media",
     media("m1", R"(<ref-clip name="ToM2" ref="m2" duration="1s"/>)") + media("m2", R"(<ref-clip name="Back" ref="m1" duration="1s"/>)"),
     R"(<ref-clip name="R" ref="m1" duration="1s"/>)", refClipRefusal("Back")},
    {"same media twice side by side", kM1,
     R"(<ref-clip name="R1" ref="m1" duration="9s"/><ref-clip name="R2" ref="m1" offset="9s" duration="9s"/>)", ""},
};

// Each row becomes its own named test under the Cases prefix.
INSTANTIATE_TEST_SUITE_P(Cases, ExpandedClipsRefusal, testing::ValuesIn(kExpandCases), caseName<ExpandCase>);

}  // namespace
}  // namespace morvex

namespace morvex {
namespace {

// ---- windows: what a ref-clip's window does not show is checked but not expanded ------------------

std::string engineOutcome(const Project& p) {
  // Runs the engine expansion through the shared outcome formatter, giving a string that starts
  // with "refused" on refusal and can be compared with the reference's outcome.
  return test::expansionOutcome([&] { return expand(p); });
}

// What the expansion of every ref-clip in full gives.
std::string referenceOutcome(const Project& p) {
  // Same formatting for the reference expansion from the support code, always at 30 fps.
  return test::expansionOutcome(
      [&] { return test::referenceExpandedClips(p, elements(*first(p.sequence(), "spine")), k30); });
}

// Shared by the window, fault, media-met-again and out-of-range tables: resources, top spine and
// the refusal expected from the full expansion.
struct WindowCase {
  const char* label;
  std::string resources;
  std::string spine;
  std::string refusal;  // empty: expands
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.label; }

// m1 holds, in [0, 4) s, a ref-clip to m2 (which holds D over [0, 10) s) and, in [4, 9) s, the clip B.
std::string nested(const std::string& inner, const std::string& m2 = R"(<asset-clip name="D" ref="r1" duration="10s" start="50s"/>)") {
  // m2 defaults to D over [0, 10) s from 50 s; inner is placed before B so that it occupies m1's
  // [0, 4) s.
  return media("m2", m2) + media("m1", inner + R"(<asset-clip name="B" ref="r1" offset="4s" duration="5s" start="100s"/>)");
}

// Inner shows m2 [3, 7) s within m1's [0, 4) s.
const std::string kInnerRef = R"(<ref-clip name="Inner" ref="m2" start="3s" duration="4s"/>)";
// Outer shows m1 [5, 8) s, wholly inside B, so Inner lies outside the window.
const std::string kShowsB = R"(<ref-clip name="Outer" ref="m1" offset="20s" start="5s" duration="3s"/>)";
const std::string kShowsAll = R"(<ref-clip name="Outer" ref="m1" offset="20s" duration="9s"/>)";

// For each row the engine must match the reference, which expands everything: faults in Inner are
// refused even when Outer does not show it. "title outside the window" is refused under Outer's
// name because the title sits directly in m1. When Outer's own times are unreadable or
// zero-length, a fault in Inner is still reported first; with a sound Inner, Outer's unreadable
// offset gives the time error.
const WindowCase kWindowCases[] = {
    {"nested ref-clip outside the window", nested(kInnerRef), kShowsB, ""},
    {"nested ref-clip inside the window", nested(kInnerRef), kShowsAll, ""},
    {"nested ref-clip touching the window", nested(kInnerRef), R"(<ref-clip name="Outer" ref="m1" start="4s" duration="5s"/>)", ""},
    {"window across both", nested(kInnerRef), R"(<ref-clip name="Outer" ref="m1" start="2s" duration="4s"/>)", ""},
    {"nested ref-clip outside the window, disabled",
     nested(R"(<ref-clip name="Inner" ref="m2" duration="4s" enabled="0"/>)"), kShowsB, refClipRefusal("Inner")},
    {"nested ref-clip outside the window, unknown media",
     nested(R"(<ref-clip name="Inner" ref="m9" duration="4s"/>)"), kShowsB, refClipRefusal("Inner")},
    {"nested ref-clip outside the window, a marker",
     nested(R"(<ref-clip name="Inner" ref="m2" duration="4s"><marker start="0s"/></ref-clip>)"), kShowsB,
     refClipRefusal("Inner")},
    {"nested ref-clip outside the window, a cycle",
     media("m1", R"(<ref-clip name="Self" ref="m1" duration="4s"/><asset-clip name="B" ref="r1" offset="4s" duration="5s"/>)"),
     kShowsB, refClipRefusal("Self")},
    {"nested ref-clip whose length cannot be read is expanded",
     nested(R"(<ref-clip name="Inner" ref="m2" duration="4x"/>)"), kShowsB, kUnreadableTime},
    {"nested ref-clip of no length is expanded", nested(R"(<ref-clip name="Inner" ref="m2" duration="0s"/>)"), kShowsB,
     refClipRefusal("Inner")},
    {"wrapping clip outside the window", media("m1", R"(<clip name="W" duration="4s"><video ref="r1" duration="4s"/></clip>)"
                                                     R"(<asset-clip name="B" ref="r1" offset="4s" duration="5s"/>)"),
     kShowsB, compoundRefusal("W", kPlain)},
    {"title outside the window", media("m1", R"(<title name="T" duration="4s"/><asset-clip name="B" ref="r1" offset="4s" duration="5s"/>)"),
     kShowsB, refClipRefusal("Outer")},
    {"outside clip whose length cannot be read",
     media("m1", R"(<asset-clip name="A" ref="r1" duration="x"/><asset-clip name="B" ref="r1" offset="4s" duration="5s"/>)"),
     kShowsB, kUnreadableTime},
    {"unreadable window: the inner refusal first",
     nested(R"(<ref-clip name="Inner" ref="m2" duration="4s"/>)", R"(<gap duration="10s"/>)"),
     R"(<ref-clip name="Outer" ref="m1" start="5s" duration="bad"/>)", refClipRefusal("Inner")},
    {"unreadable window: then its own error", nested(kInnerRef), R"(<ref-clip name="Outer" ref="m1" offset="bad" duration="3s"/>)",
     kUnreadableTime},
    {"window of no length: everything expanded first",
     nested(R"(<ref-clip name="Inner" ref="m2" offset="0s" duration="4s"/>)", R"(<gap duration="10s"/>)"),
     R"(<ref-clip name="Outer" ref="m1" start="5s" duration="0s"/>)", refClipRefusal("Inner")},
};

class ExpansionWindows : public testing::TestWithParam<WindowCase> {};

// Two checks: the engine's outcome equals the reference's, and the reference itself gives the
// expected refusal, or no refusal when none is expected.
TEST_P(ExpansionWindows, OutcomeIsTheFullExpansions) {
  const WindowCase& c = GetParam();
  const auto p = project(c.resources, c.spine);
  const std::string full = referenceOutcome(*p);
  EXPECT_EQ(engineOutcome(*p), full) << c.label;
  // rfind with position 0 tests only whether the outcome starts with "refused".
  if (c.refusal.empty())
    EXPECT_EQ(full.rfind("refused", 0), std::string::npos) << full;
  else
    EXPECT_EQ(full, "refused: " + c.refusal) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExpansionWindows, testing::ValuesIn(kWindowCases), caseName<WindowCase>);

// The i-th ref-clip sits at 2i s and shows m1 from 2(i mod 100) s for 2 s. For the last, i = 1499:
// offset 2998 s and start 2 × 99 = 198 s into m1, which is clip C at 198 s taken from source 0 s.
TEST(ExpansionWindows, OnlyWhatAWindowShowsIsCounted) {
  // A bladed compound clip: 1,500 ref-clips of 2 s over a compound of 100 clips of 2 s, each showing
  // one clip.
  std::string inner;
  for (int i = 0; i < 100; ++i)
    inner += R"(<asset-clip name="C" ref="r1" offset=")" + std::to_string(2 * i) + R"(s" duration="2s"/>)";
  std::string spine;
  for (int i = 0; i < 1500; ++i)
    spine += R"(<ref-clip name="Blade" ref="m1" offset=")" + std::to_string(2 * i) + R"(s" start=")" +
             std::to_string(2 * (i % 100)) + R"(s" duration="2s"/>)";
  const auto p = project(media("m1", inner), spine);
  // Filled by expandedClips with counters of the work done; pieces and visited are read below.
  Project::Expansion expansion;
  const std::vector<XmlElement> clips = p->expandedClips(elements(*first(p->sequence(), "spine")), k30, {}, expansion);
  ASSERT_EQ(clips.size(), 1500u);
  expectTime(clips[1499], "offset", MediaTime(2998, 1));
  expectTime(clips[1499], "start", MediaTime(0, 1));
  // The piece each window takes, once; not the clip it is taken from as well.
  EXPECT_EQ(expansion.pieces, 1500u);
}

// ---- every media checked once: a fault anywhere is refused as the full expansion refuses it -------

// m1 holds, in [0, 4) s, the ref-clip Inner showing [3, 7) s of m2, then B; Outer shows only B, so that
// Inner lies wholly outside the window around it.
std::string outsideTheWindow(const std::string& m2, const std::string& more = {}) {
  // m2's content is supplied by the row; more is inserted between m2 and m1, for extra media such
  // as a further chain.
  return media("m2", m2) + more +
         media("m1", R"(<ref-clip name="Inner" ref="m2" start="3s" duration="4s"/>)"
                     R"(<asset-clip name="B" ref="r1" offset="4s" duration="5s" start="100s"/>)");
}

// Media m<from> holds the ref-clip L<from> to the next media, and so on; m<last> holds a clip.
std::string nestedChain(int from, int last) {
  // Builds m<from>..m<last>; m<k> holds ref-clip L<k> to m<k+1>, and m<last> holds D of 10 s.
  std::string resources;
  for (int k = from; k <= last; ++k)
    resources += media("m" + std::to_string(k), k < last ? R"(<ref-clip name="L)" + std::to_string(k) + R"(" ref="m)" +
                                                                std::to_string(k + 1) + R"(" duration="10s"/>)"
                                                          : std::string(R"(<asset-clip name="D" ref="r1" duration="10s"/>)"));
  return resources;
}

// D over [0, 10) s taken from 50 s, so Inner's [3, 7) s window fits inside it.
const std::string kD = R"(<asset-clip name="D" ref="r1" duration="10s" start="50s"/>)";

// "13 levels": Outer, Inner, L2 and then L3 onward nest one more each, so L8 is the ninth ref-clip
// and is named. "a media shorter than the window": D of 5 s cannot cover Inner's [3, 7) s. "a gap
// before the window": D starting at 5 s leaves [3, 5) s of Inner's window empty.
const WindowCase kFaultsOutsideTheWindow[] = {
    {"a gap in the media", outsideTheWindow(kD + R"(<gap offset="10s" duration="1s"/>)"), kShowsB, refClipRefusal("Inner")},
    {"a clip with two videos",
     outsideTheWindow(R"(<clip name="Two" duration="10s"><video ref="r1" duration="10s"/><video ref="r1" duration="10s"/></clip>)"),
     kShowsB, compoundRefusal("Two", kSingle)},
    {"a title", outsideTheWindow(kD + R"(<title name="T" offset="10s" duration="1s"/>)"), kShowsB, refClipRefusal("Inner")},
    {"a media shorter than the window", outsideTheWindow(R"(<asset-clip name="D" ref="r1" duration="5s"/>)"), kShowsB,
     refClipRefusal("Inner")},
    {"a time that is no whole number of ticks", outsideTheWindow(R"(<asset-clip name="D" ref="r1" duration="5.5s"/>)"), kShowsB,
     "XMLの時間情報が範囲外です。"},
    {"a cycle", outsideTheWindow(R"(<ref-clip name="Back" ref="m1" duration="10s"/>)"), kShowsB, refClipRefusal("Back")},
    {"13 levels", outsideTheWindow(R"(<ref-clip name="L2" ref="m3" duration="10s"/>)", nestedChain(3, 13)), kShowsB,
     refClipRefusal("L8")},
    {"a gap before the window", outsideTheWindow(R"(<asset-clip name="D" ref="r1" offset="5s" duration="5s"/>)"), kShowsB,
     refClipRefusal("Inner")},
};

class FaultsOutsideTheWindow : public testing::TestWithParam<WindowCase> {};

// The same refusal must also come out of Project::cut with default settings and null for its last
// two arguments, so the cut path refuses these faults as well.
TEST_P(FaultsOutsideTheWindow, AreRefusedAsTheFullExpansionRefusesThem) {
  const WindowCase& c = GetParam();
  const auto p = project(c.resources, c.spine);
  const std::string expected = "refused: " + c.refusal;
  EXPECT_EQ(referenceOutcome(*p), expected) << c.label;
  EXPECT_EQ(engineOutcome(*p), expected) << c.label;
  EXPECT_EQ(test::refusal([&] { p->cut(CutSettings{}, nullptr, nullptr); }), c.refusal) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultsOutsideTheWindow, testing::ValuesIn(kFaultsOutsideTheWindow), caseName<WindowCase>);

// m2 to m8 nest six ref-clips deep below m2; m9 holds a ref-clip to m2, and m10 one to m9.
const std::string kChainAndWays = nestedChain(2, 8) + media("m9", R"(<ref-clip name="Via9" ref="m2" duration="10s"/>)") +
                                  media("m10", R"(<ref-clip name="Via10" ref="m9" duration="10s"/>)");
// First reaches m2 at depth 1, and L2..L7 then sit at depths 2..7. Through m10, Second, Via10 and
// Via9 push L2 to depth 4, so L7 is the ninth ref-clip and is refused in either spine order.
// Through m9, L7 is the eighth ref-clip and is accepted.
const std::string kFirst = R"(<ref-clip name="First" ref="m2" duration="10s"/>)";

// A media met again by a longer path is refused where that path puts a ref-clip too deep, as when
// it is met first that way.
const WindowCase kMediaMetAgain[] = {
    {"deeper the second time", kChainAndWays, kFirst + R"(<ref-clip name="Second" ref="m10" offset="10s" duration="10s"/>)",
     refClipRefusal("L7")},
    {"deeper the first time", kChainAndWays, R"(<ref-clip name="Second" ref="m10" duration="10s"/>)" + kFirst,
     refClipRefusal("L7")},
    {"one level deeper, still within the limit", kChainAndWays,
     kFirst + R"(<ref-clip name="Second" ref="m9" offset="10s" duration="10s"/>)", ""},
    {"shallower the second time", kChainAndWays, R"(<ref-clip name="Second" ref="m9" duration="10s"/>)" + kFirst, ""},
};

// These rows reuse the ExpansionWindows test, so they are also compared against the reference.
INSTANTIATE_TEST_SUITE_P(MediaMetAgain, ExpansionWindows, testing::ValuesIn(kMediaMetAgain), caseName<WindowCase>);

// Times a middle level computes read as the text they would be written as: 10^9 s or more is refused
// wherever the level above reads them, and only there.
const std::string kOutOfRange = "XMLの時間情報が範囲外です。";
// m2 holds A over [0, 5) s from source `aStart` and B over [5, 10) s; m1 holds `m1` over it.
std::string twoLevels(const std::string& m1, const std::string& aStart = "0s") {
  // m1 holds whatever the row gives, over m2 with A [0, 5) s taken from aStart and B [5, 10) s.
  return media("m2", R"(<asset-clip name="A" ref="r1" duration="5s" start=")" + aStart + R"("/>)"
                     R"(<asset-clip name="B" ref="r1" offset="5s" duration="5s"/>)") +
         media("m1", m1);
}

// Far runs to 999,999,998 + 10 = 1,000,000,008 s, past 10^9, while 999,999,989 + 10 = 999,999,999
// s stays under. With A starting at 999,999,998 s, Late's window from 3 s reaches source
// 1,000,000,001 s and is refused, but only where Top shows Late. With A starting at 999,999,996 s,
// that time is 999,999,999 s and passes.
const WindowCase kTimesOutOfRange[] = {
    {"an offset past the range outside the window",
     twoLevels(R"(<ref-clip name="Far" ref="m2" offset="999999998s" duration="10s"/>)"),
     R"(<ref-clip name="Top" ref="m1" start="999999998s" duration="5s"/>)", kOutOfRange},
    {"offsets just within the range",
     twoLevels(R"(<ref-clip name="Far" ref="m2" offset="999999989s" duration="10s"/>)"),
     R"(<ref-clip name="Top" ref="m1" start="999999989s" duration="10s"/>)", ""},
    {"an offset past the range before what the window shows",
     twoLevels(R"(<ref-clip name="Far" ref="m2" offset="999999998s" duration="10s"/>)"
               R"(<asset-clip name="C" ref="r1" offset="-5s" duration="5s"/>)"),
     R"(<ref-clip name="Top" ref="m1" start="-5s" duration="5s"/>)", kOutOfRange},
    {"a start past the range in a piece the window takes",
     twoLevels(R"(<ref-clip name="Late" ref="m2" start="3s" duration="2s"/>)", "999999998s"),
     R"(<ref-clip name="Top" ref="m1" duration="2s"/>)", kOutOfRange},
    {"a start past the range in a piece no window takes",
     twoLevels(R"(<ref-clip name="Late" ref="m2" start="3s" duration="2s"/>)"
               R"(<asset-clip name="C" ref="r1" offset="2s" duration="5s"/>)",
               "999999998s"),
     R"(<ref-clip name="Top" ref="m1" start="2s" duration="5s"/>)", ""},
    {"a start just within the range",
     twoLevels(R"(<ref-clip name="Late" ref="m2" start="3s" duration="2s"/>)", "999999996s"),
     R"(<ref-clip name="Top" ref="m1" duration="2s"/>)", ""},
};

INSTANTIATE_TEST_SUITE_P(TimesOutOfRange, ExpansionWindows, testing::ValuesIn(kTimesOutOfRange), caseName<WindowCase>);

// ---- media in any order: a window costs what it shows ---------------------------------------------

std::string frameTime(int n) { return std::to_string(n) + "/30s"; }

// All times are written as whole frames at 30 fps, e.g. frameTime(5) is "5/30s".
std::string oneClip(const std::string& name, int at, int frames, int start = 0) {
  return R"(<asset-clip name=")" + name + R"(" ref="r1" offset=")" + frameTime(at) + R"(" duration=")" +
         frameTime(frames) + R"(" start=")" + frameTime(start) + R"("/>)";
}

// Ref-clips to m1 laid one after another, the k-th showing [starts[k], starts[k] + lengths[k]) frames.
std::string windowsOver(const std::vector<int>& starts, const std::vector<int>& lengths) {
  // The windows are laid back to back, each offset by the sum of the previous lengths: starts {5,
  // 2} with lengths {1, 3} give W0 at 0 showing frame 5, and W1 at 1/30 s showing frames 2 to 4.
  std::string spine;
  for (std::size_t k = 0, at = 0; k < starts.size(); at += static_cast<std::size_t>(lengths[k]), ++k)
    spine += R"(<ref-clip name="W)" + std::to_string(k) + R"(" ref="m1" offset=")" + frameTime(static_cast<int>(at)) +
             R"(" start=")" + frameTime(starts[k]) + R"(" duration=")" + frameTime(lengths[k]) + R"("/>)";
  return spine;
}

// The clip list and the shown frames are produced by functions, so large and shuffled inputs are
// built only when the case runs.
struct OrderCase {
  const char* label;
  // The clips of m1 in document order, and the frames the one-frame windows show.
  std::function<std::vector<std::string>()> clips;
  std::function<std::vector<int>()> shown;
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.label; }

// Large enough for a walk along the media to exceed the per-window bound checked below.
constexpr int kOrderClips = 400;

// Clip C<i> covers frame i for one frame and is taken from source frame 2i, so each frame maps to
// exactly one clip.
std::vector<std::string> framesInOrder() {
  std::vector<std::string> clips;
  for (int i = 0; i < kOrderClips; ++i) clips.push_back(oneClip("C" + std::to_string(i), i, 1, 2 * i));
  return clips;
}

// A fixed seed keeps each shuffled order the same from run to run.
std::vector<std::string> shuffled(std::vector<std::string> clips, unsigned seed) {
  std::shuffle(clips.begin(), clips.end(), std::mt19937(seed));
  return clips;
}

// Returns from, from + 1, ..., from + count - 1.
std::vector<int> everyFrame(int from, int count) {
  std::vector<int> frames;
  for (int i = 0; i < count; ++i) frames.push_back(from + i);
  return frames;
}

// Each row presents m1's clips in a different document order or layout; the shown frames always
// fall on covered frames, so every case expands.
const OrderCase kOrderCases[] = {
    {"in time order", framesInOrder, [] { return everyFrame(0, kOrderClips); }},
    {"in reverse order",
     [] {
       auto clips = framesInOrder();
       std::reverse(clips.begin(), clips.end());
       return clips;
     },
     [] { return everyFrame(0, kOrderClips); }},
    {"shuffled", [] { return shuffled(framesInOrder(), 7); }, [] { return everyFrame(0, kOrderClips); }},
    // One long clip first, over [0, 2n) frames, and the short ones inside its first half: the windows
    // over its second half show it alone.
    {"under a clip that spans them",
     [] {
       auto clips = shuffled(framesInOrder(), 11);
       clips.insert(clips.begin(), oneClip("Long", 0, 2 * kOrderClips));
       return clips;
     },
     [] { return everyFrame(kOrderClips, kOrderClips); }},
    // Two-frame clips at 3k and one-frame clips at 3k + 1 overlap at 3k + 1; windows at 3k and 3k + 2
    // show one clip each.
    {"overlapping",
     [] {
       std::vector<std::string> clips;
       for (int k = 0; k < kOrderClips / 2; ++k) {
         clips.push_back(oneClip("A" + std::to_string(k), 3 * k, 2));
         clips.push_back(oneClip("B" + std::to_string(k), 3 * k + 1, 2, 5));
       }
       return shuffled(clips, 13);
     },
     [] {
       std::vector<int> frames;
       for (int k = 0; k < kOrderClips / 2; ++k) frames.insert(frames.end(), {3 * k, 3 * k + 2});
       return frames;
     }},
};

class MediaInAnyOrder : public testing::TestWithParam<OrderCase> {};

// Every window is one frame long, so each must yield exactly one piece.
TEST_P(MediaInAnyOrder, EachWindowCostsWhatItShows) {
  const OrderCase& c = GetParam();
  std::string inner;
  for (const std::string& clip : c.clips()) inner += clip;
  const std::vector<int> shown = c.shown();
  const auto p = project(media("m1", inner), windowsOver(shown, std::vector<int>(shown.size(), 1)));
  const std::string full = referenceOutcome(*p);
  ASSERT_EQ(full.rfind("refused", 0), std::string::npos) << full;
  EXPECT_EQ(engineOutcome(*p), full);

  Project::Expansion expansion;
  EXPECT_EQ(p->expandedClips(elements(*first(p->sequence(), "spine")), k30, {}, expansion).size(), shown.size());
  // A window looks at the one clip it takes and at a path down the index to it, not along the media.
  const std::size_t clips = c.clips().size();
  // With 400 clips, bit_width is 9 (256 ≤ 400 < 512), so perWindow = 2 × (9 + 2) = 22, and 400
  // windows may visit at most 8,800 elements, well below 400 × 400.
  const std::size_t perWindow = 2 * (static_cast<std::size_t>(std::bit_width(clips)) + 2);
  EXPECT_LE(expansion.visited, shown.size() * perWindow) << "of " << clips << " clips per window";
  // At least one visit per window, so a counter that is never incremented cannot pass.
  EXPECT_GE(expansion.visited, shown.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, MediaInAnyOrder, testing::ValuesIn(kOrderCases), caseName<OrderCase>);

// Media of clips in any order, overlapping now and then, sometimes with a clip of no length or a fault,
// under windows of any length: what they take or refuse is what the steps in document order give.
TEST(MediaInAnyOrder, WindowsOfAnyLengthComeOutAsTheReference) {
  int expanded = 0;
  for (unsigned seed = 0; seed < 300; ++seed) {
    std::mt19937 random(seed);
    const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const int count = 2 + pick(12);
    std::vector<std::string> clips;
    for (int i = 0, at = 0; i < count; ++i) {
      const int length = pick(10) == 0 ? 0 : 1 + pick(3);
      const int overlap = pick(6) == 0 ? 1 + pick(2) : 0;
      // max keeps an overlapping clip from starting before frame 0.
      clips.push_back(oneClip("C" + std::to_string(i), std::max(at - overlap, 0), length, pick(50)));
      at += length;
    }
    if (pick(8) == 0) clips.insert(clips.begin() + pick(count), R"(<title name="T" duration="1/30s"/>)");
    if (pick(8) == 0) clips.insert(clips.begin() + pick(count), R"(<asset-clip name="X" ref="r1" duration="1.5s"/>)");
    std::shuffle(clips.begin(), clips.end(), random);
    std::string inner;
    for (const std::string& clip : clips) inner += clip;
    std::vector<int> starts, lengths;
    for (int k = 0, windows = 1 + pick(6); k < windows; ++k) {
      // Starts range up to 2 × count + 1 frames, beyond the media's end, so windows past the end
      // are exercised too.
      starts.push_back(pick(2 * count + 2));
      lengths.push_back(1 + pick(4));
    }
    const auto p = project(media("m1", inner), windowsOver(starts, lengths));
    const std::string expected = referenceOutcome(*p);
    ASSERT_EQ(engineOutcome(*p), expected) << "seed " << seed;
    if (expected.rfind("refused", 0) == std::string::npos) ++expanded;
  }
  // Requires more than 30 of the 300 seeds to expand, so the comparison covers produced pieces and
  // not only refusals.
  EXPECT_GT(expanded, 30);
  // Writes the count of expanding seeds into the test report.
  RecordProperty("expanded", expanded);
}

// A small project of nested compound clips made from a seed: up to ten media, each holding a few clips
// and ref-clips to later media back to back, now and then with a gap, an overlap, a clip of no length, a
// title, a time that does not read, a window past its media's end or a ref-clip back to an earlier media.
std::shared_ptr<const Project> generated(unsigned seed) {
  // pick clamps its bound to at least 1, so pick(0) or a negative bound returns 0 instead of
  // dividing by zero.
  std::mt19937 random(seed);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(std::max(n, 1))); };
  const auto chance = [&](int percent) { return pick(100) < percent; };
  const auto frames = [](int n) { return std::to_string(n) + "/30s"; };
  const int mediaCount = 2 + pick(9);
  // Media are built from the highest index down; a ref-clip to a media not yet built sees this
  // default length of 10 frames.
  std::vector<int> lengths(static_cast<std::size_t>(mediaCount), 10);
  // A ref-clip to media `target` at `at` on its timeline; returns its length.
  const auto refClip = [&](const std::string& name, int target, int at, std::string& spine) {
    const int length = lengths[static_cast<std::size_t>(target)];
    // One time in five the start may reach up to length + 2 frames, past the end of the target
    // media.
    const int start = chance(80) ? pick(length) : pick(length + 3);
    // When start is at or past the length, pick returns 0 and the duration is 1 frame, still past
    // the end.
    int duration = 1 + pick(length - start);
    if (chance(4)) duration += 2;
    if (chance(2)) duration = 0;
    spine += R"(<ref-clip name=")" + name + R"(" ref="m)" + std::to_string(target) + R"(" offset=")" + frames(at) +
             R"(" start=")" + frames(start) + R"(" duration=")" + (chance(2) ? std::string("x") : frames(duration)) + R"("/>)";
    return duration;
  };
  std::string resources;
  for (int m = mediaCount - 1; m >= 0; --m) {
    std::string spine;
    int at = 0;
    for (int i = 0, count = 1 + pick(3); i < count; ++i) {
      // Occasionally opens a gap of 1 to 3 frames before the next element.
      if (chance(4)) at += 1 + pick(3);
      // Occasionally steps back by 1 to at frames, making an overlap while never going below frame
      // 0.
      if (chance(4) && at > 0) at -= 1 + pick(at);
      const std::string name = "E" + std::to_string(m) + "." + std::to_string(i);
      if (m + 1 < mediaCount && chance(55)) {
        // Usually targets a later media, which is already built; three percent of the time targets
        // m or an earlier one, which allows self-references and cycles.
        const int target = chance(3) ? pick(m + 1) : m + 1 + pick(mediaCount - m - 1);
        at += refClip(name, target, at, spine);
      } else if (chance(3)) {
        spine += R"(<title name=")" + name + R"(" offset=")" + frames(at) + R"(" duration="1/30s"/>)";
        at += 1;
      } else {
        const int duration = chance(4) ? 0 : 1 + pick(20);
        // Clips occasionally get an offset "1.5s" that does not fit the time range, zero length,
        // or a conform-rate of 29.97.
        spine += R"(<asset-clip name=")" + name + R"(" ref="r1" offset=")" + (chance(2) ? std::string("1.5s") : frames(at)) +
                 R"(" start=")" + frames(pick(100)) + R"(" duration=")" + frames(duration) + R"(")" +
                 (chance(5) ? R"(><conform-rate srcFrameRate="29.97"/></asset-clip>)" : "/>");
        at += duration;
      }
    }
    // Recorded so ref-clips in lower-numbered media, built after this one, size their windows from
    // m's real length.
    lengths[static_cast<std::size_t>(m)] = at;
    resources += media("m" + std::to_string(m), spine);
  }
  std::string spine;
  // The top spine holds 1 to 4 ref-clips to any media, back to back.
  for (int i = 0, at = 0, count = 1 + pick(4); i < count; ++i)
    at += refClip("Top" + std::to_string(i), pick(mediaCount), at, spine);
  return project(resources, spine);
}

// 800 seeded projects must give the same outcome from the engine as from the full reference
// expansion; the first mismatching seed is reported.
TEST(ExpansionAgainstTheReference, GeneratedProjectsComeOutAlike) {
  int expanded = 0;
  for (unsigned seed = 0; seed < 800; ++seed) {
    const auto p = generated(seed);
    const std::string expected = referenceOutcome(*p);
    ASSERT_EQ(engineOutcome(*p), expected) << "seed " << seed;
    if (expected.rfind("refused", 0) == std::string::npos) ++expanded;
  }
  // Enough of them expand for the pieces to be compared too.
  EXPECT_GT(expanded, 100);
  RecordProperty("expanded", expanded);
}

}  // namespace
}  // namespace morvex
