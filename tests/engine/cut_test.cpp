/*
 * Exercises Project::cut from end to end. Each test writes generated tone files with silent spans
 * into a temporary directory, wraps them in a small FCPXML document and cuts it. It then checks
 * the returned pieces, kept ranges, cut count and levels, and reads the rewritten XML back through
 * readEdited. Refusals are compared by the text cutErrorMessage extracts, and when the shared
 * files exist, edited output is checked against the version's DTD. The CutTest fixture installs
 * fakeNow as the cut's clock in SetUp and takes it away in TearDown, so progress tests choose
 * through clockStep how much time each clock read spends.
 */
#include "engine/cut_clock.h"
#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/project.h"
#include "engine/xml.h"
#include "tests/support/fcpxml_builder.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/paths.h"
#include "tests/support/xml_support.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>

namespace morvex {

// Readable failures: value/timescale.
[[maybe_unused]] static void PrintTo(const MediaTime& t, std::ostream* os) { *os << t.value << "/" << t.timescale; }

namespace {

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------------------------------
// Generated media: a 440 Hz tone at half scale, with digital silence in the given spans (seconds).

struct Silence {
  // Seconds of the generated tone; toneContent silences a sample at time t when start <= t < end,
  // so the sample at end itself is already tone.
  double start;
  double end;
  // Otherwise a zero-based channel index, compared with the channel the generator is asked for;
  // ChannelSelectionDecidesWhatIsHeard uses 0 for the left channel.
  int channel = -1;  // -1: every channel
};

// ---------------------------------------------------------------------------------------------------
// Small FCPXML documents, valid against the FCPXML 1.10 DTD when the caller's parts are.

using test::assetXml;

// Builds a one-project document: format r1 at the given frame duration comes first in the
// resources, followed by the caller's assets. One event holds project "Interview", whose sequence
// uses r1, has the given duration and takes the caller's text as its spine.
QByteArray projectXml(const QString& resources, const QString& spine, const QString& sequenceDuration,
                      const QString& frameDuration = "1/25s", const QString& version = "1.10") {
  test::FcpxmlDocument document;
  document.version = version;
  document.resources = {test::formatXml("r1", frameDuration, "FFVideoFormat1080p"), resources};
  document.event = "Day 1";
  // The uid and modDate set here are what the worked example expects the cut to drop, and the name
  // is what it expects to come back with a suffix.
  document.projectAttributes = R"(name="Interview" uid="1234-ABCD" modDate="2024-01-01 10:00:00 +0000")";
  document.sequenceAttributes = R"(format="r1" duration=")" + sequenceDuration +
                                R"(" tcStart="0s" tcFormat="NDF" audioLayout="stereo" audioRate="48k")";
  document.spine = {spine};
  return document.xml();
}

// Whenever the input validates against its version's DTD, the edited document must too.
void expectValidWhenInputIs(const QByteArray& input, const QByteArray& output, const QString& version = "1.10") {
  // When test::hasShared() is false the check is skipped and the caller carries on as if it had
  // passed.
  if (!test::hasShared()) return;
  const QString dtd = test::fcpxmlDtdFile(version);
  ASSERT_FALSE(dtd.isEmpty()) << version.toStdString();
  const QStringList inputErrors = test::dtdErrors(input, dtd);
  // The fixture is validated first, so an output failure can only come from the edit and never
  // from an input that was already invalid.
  ASSERT_TRUE(inputErrors.isEmpty()) << "fixture itself invalid: " << inputErrors.join('\n').toStdString();
  const QStringList outputErrors = test::dtdErrors(output, dtd);
  EXPECT_TRUE(outputErrors.isEmpty()) << outputErrors.join('\n').toStdString() << "\n" << output.toStdString();
}

// ---------------------------------------------------------------------------------------------------
// The edited document, read back.

struct Edited {
  // The parsed document is kept next to the elements found in it; clips are the element children
  // of the sequence's first spine, in document order.
  XmlDocument document;
  XmlElement project;
  XmlElement sequence;
  std::vector<XmlElement> clips;
};

// Expects exactly one project under /fcpxml/event/project; any other count is reported as a
// non-fatal failure.
Edited readEdited(const QByteArray& xml) {
  XmlDocument doc = XmlDocument::parse(xml);
  const auto projects = doc.xpath(QStringLiteral("/fcpxml/event/project"));
  EXPECT_EQ(projects.size(), 1u);
  XmlElement project = projects.at(0);
  XmlElement sequence = project.firstChild(QStringLiteral("sequence"));
  return Edited{doc, project, sequence, elements(sequence.firstChild(QStringLiteral("spine")))};
}

// Reads an FCPXML time attribute such as "3600s" or "71/25s" into a MediaTime.
MediaTime attrTime(const XmlElement& e, const char* name) { return time(attr(e, QString::fromLatin1(name))); }

// A frame count as a rational time: frames(55) is 55/25 s, which is 2.2 s at the default 25 fps.
MediaTime frames(std::int64_t n, std::int32_t fps = 25) { return MediaTime(n, fps); }

// ---------------------------------------------------------------------------------------------------
// Progress, watched through a control, on a clock the test drives.

std::atomic<std::int64_t> fakeNanos{0};
// Nanoseconds each call of fakeNow adds; at zero, time stands still and every read returns the
// same instant.
std::atomic<std::int64_t> fakeStepNanos{0};

// Advances the shared counter by one step and returns the new value: fetch_add hands back the old
// count, so adding the step again gives the time after this read. With a 1 s step, three reads
// from zero return 1 s, 2 s and 3 s.
Clock::time_point fakeNow() {
  return Clock::time_point(std::chrono::nanoseconds(fakeNanos.fetch_add(fakeStepNanos) + fakeStepNanos));
}

class CutTest : public ::testing::Test {
 protected:
  // Both counters are reset before the clock is installed, so each test starts at zero with time
  // frozen until it calls clockStep.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    fakeNanos = 0;
    fakeStepNanos = 0;
    // From here until TearDown, the clock the cut reads through cut_clock is fakeNow.
    cut_clock::setForTesting(&fakeNow);
  }
  // Passing nullptr takes the fake clock away again, so it stays with this fixture's tests.
  void TearDown() override { cut_clock::setForTesting(nullptr); }

  // Each step of the clock is `step` seconds: every report the cut considers moves time on by that.
  static void clockStep(double step) { fakeStepNanos = static_cast<std::int64_t>(step * 1e9); }

  // Generated media and the project's base URL share the temporary directory, which QTemporaryDir
  // removes along with the fixture.
  QString path(const QString& name) const { return dir.filePath(name); }

  // Writes a 32-bit float WAV of the tone with the given silences and returns its full path, ready
  // to pass to assetXml.
  QString tone(const QString& name, double seconds, const std::vector<Silence>& silences = {}, int channels = 1,
               int rate = 48000) {
    const QString file = path(name);
    writeToneWithSilences(file, seconds, silences, channels, rate);
    return file;
  }

  static void writeToneWithSilences(const QString& file, double seconds, const std::vector<Silence>& silences,
                                    int channels, int rate);
  // Describes the samples only; both the WAV writer and toneMovie turn the same description into a
  // file, so a .wav and a .mov built from the same arguments carry the same sound.
  static test::AudioContent toneContent(double seconds, const std::vector<Silence>& silences, int channels, int rate);

  // The same content as the only audio track of a QuickTime movie with a video track (the reader path).
  QString toneMovie(const QString& name, double seconds, const std::vector<Silence>& silences = {}, int channels = 1,
                    int rate = 48000) {
    const QString file = path(name);
    test::MovieSpec spec;
    spec.videoSeconds = seconds;
    // The movie's track uses test::AudioCodec::Pcm16 rather than the float encoding of the WAV
    // files.
    spec.audioTracks.push_back({toneContent(seconds, silences, channels, rate), test::AudioCodec::Pcm16, 0, 0});
    test::writeMovie(file, spec);
    return file;
  }

  // The trailing slash makes the temporary directory a directory URL, so relative references
  // resolve inside it rather than beside it.
  std::shared_ptr<const Project> load(const QByteArray& xml) {
    return Project::fromData(xml, QUrl::fromLocalFile(dir.path() + "/"));
  }

  // Every progress value goes into the fixture's reported vector; the callback captures this, so
  // the control must not be used after the test ends.
  std::shared_ptr<AnalysisControl> recordingControl() {
    auto control = std::make_shared<AnalysisControl>();
    control->onProgress = [this](double value) { reported.push_back(value); };
    return control;
  }

  QTemporaryDir dir;
  std::vector<double> reported;
};

// The WAV route: the same content toneMovie wraps in a movie, written here as float samples.
void CutTest::writeToneWithSilences(const QString& file, double seconds, const std::vector<Silence>& silences,
                                    int channels, int rate) {
  test::writeSoundFile(file, test::SoundContainer::Wav, test::SampleEncoding::Float32,
                       toneContent(seconds, silences, channels, rate));
}

// The length is rounded to whole sample frames: 11 s at 48000 Hz is 528000 frames, and 9 s at
// 44100 Hz is 396900.
test::AudioContent CutTest::toneContent(double seconds, const std::vector<Silence>& silences, int channels, int rate) {
  test::AudioContent content;
  content.sampleRate = rate;
  content.channels = channels;
  content.frames = std::llround(seconds * rate);
  const test::SampleGenerator toneAt = test::sine(440, 0.5, rate);
  // The lambda copies the silences by value, so the generator stays usable after this call
  // returns. A sample inside any matching span is exactly zero, which the worked example expects
  // to measure at or below -119 dB.
  content.generator = [=](int channel, std::int64_t frame) {
    const double t = static_cast<double>(frame) / rate;
    for (const Silence& s : silences)
      if ((s.channel < 0 || s.channel == channel) && t >= s.start && t < s.end) return 0.0f;
    return toneAt(channel, frame);
  };
  return content;
}

// The refusal that most cases of ClipRefusalsComeWhenTheLoopReachesTheClip expect, for unsupported
// spine elements and clip attributes alike.
const QString kShape = QStringLiteral(
    "自動カットの初版は、通常の動画・音声クリップを順番に並べた構成に対応しています。"
    "複合・マルチカム・ギャップ・分離音声は未対応です。XMLの別名保存は利用できます。");

// Runs a cut and reduces its outcome to text: a CutError's message, any other Error's description
// after "other error: ", or "no error" when nothing is thrown; exceptions of other types leave the
// function.
QString cutErrorMessage(const std::function<void()>& run) {
  try {
    run();
  } catch (const CutError& e) {
    return e.message;
  } catch (const Error& e) {
    return QStringLiteral("other error: ") + e.description();
  }
  return QStringLiteral("no error");
}

// ---------------------------------------------------------------------------------------------------

TEST(CutDocumentValidation, TheValidatorRefusesWhatTheDtdForbids) {
  MORVEX_REQUIRE_SHARED();
  const QString dtd = test::fcpxmlDtdFile("1.10");
  ASSERT_FALSE(dtd.isEmpty());
  // An empty resource list and an empty spine validate, so projectXml's own frame is accepted.
  EXPECT_TRUE(test::dtdErrors(projectXml("", "", "10s"), dtd).isEmpty());
  // An asset-clip without ref must be refused; otherwise an empty error list could not be told
  // apart from a validator that reports nothing.
  EXPECT_FALSE(test::dtdErrors(projectXml("", R"(<asset-clip offset="0s" duration="1s"/>)", "10s"), dtd).isEmpty());
}

TEST_F(CutTest, WorkedExampleCutsOneSilenceOnFrameBoundaries) {
  // The file is 11 s long against a 10 s clip; the silence at 2.0-3.0 s covers frames 50 to 75 at
  // 25 fps.
  const QString media = tone("interview.wav", 11, {{2.0, 3.0}});
  const QString clip = QStringLiteral(
      R"(<asset-clip ref="r2" offset="3600s" name="Take 1" start="0s" duration="10s" format="r1" tcFormat="NDF" audioRole="dialogue">
              <note>keep me</note>
              <adjust-volume amount="-3dB"/>
              <metadata>
                <md key="com.apple.proapps.studio.reel" value="A001"/>
              </metadata>
            </asset-clip>)");
  const QByteArray input = projectXml(assetXml("r2", media, 1, "11s"), clip, "10s");
  auto project = load(input);
  std::vector<QString> texts;
  // The clip's offset of 3600 s is only its place on the timeline; start="0s" reads the file from
  // its beginning.
  const CutOutput out = project->cut(CutSettings(), recordingControl(), [&](const QString& t) { texts.push_back(t); });

  // One status text per clip, numbered against the clip count.
  EXPECT_EQ(texts, std::vector<QString>{QStringLiteral("音声を解析中… 1 / 1")});
  // The cut runs from frame 55 to 71, 2.2 s to 2.84 s, inside the 2.0-3.0 s silence: 0.2 s of
  // silence stays before it and 0.16 s after, and 16 frames, 0.64 s, are removed.
  ASSERT_EQ(out.pieces.size(), 2u);
  EXPECT_EQ(out.pieces[0].url, QUrl::fromLocalFile(media));
  EXPECT_EQ(out.pieces[0].start, MediaTime::zero());
  EXPECT_EQ(out.pieces[0].duration, frames(55));
  EXPECT_EQ(out.pieces[0].timelineDuration, frames(55));
  EXPECT_EQ(out.pieces[1].start, frames(71));
  EXPECT_EQ(out.pieces[1].duration, frames(179));
  EXPECT_EQ(out.pieces[1].timelineDuration, frames(179));
  // Without audio-channel-source children no channel selection is recorded, while the file's
  // single channel is still reported.
  EXPECT_FALSE(out.pieces[1].channels.has_value());
  EXPECT_EQ(out.pieces[1].sourceChannelCount, 1);
  EXPECT_NEAR(out.removedSeconds, 0.64, 1e-9);
  EXPECT_EQ(out.cuts, 1);
  // Kept ranges stay in the uncut clip's time, so the second begins at 2.84 s rather than 2.2 s,
  // and the duration is 10 - 0.64 = 9.36 s.
  ASSERT_EQ(out.keptRanges.size(), 2u);
  EXPECT_NEAR(out.keptRanges[0].start, 0, 1e-9);
  EXPECT_NEAR(out.keptRanges[0].end, 2.2, 1e-9);
  EXPECT_NEAR(out.keptRanges[1].start, 2.84, 1e-9);
  EXPECT_NEAR(out.keptRanges[1].end, 10, 1e-9);
  EXPECT_NEAR(out.duration, 9.36, 1e-9);
  EXPECT_EQ(out.sourceDuration, 10);
  EXPECT_EQ(out.clipBoundaries, std::vector<double>{0});
  // One level per 10 ms of clip: level 250 starts at 2.5 s, inside the silence, and level 100
  // starts at 1.0 s, in the tone.
  ASSERT_EQ(out.levels.size(), 1000u);
  EXPECT_NEAR(out.levels.front().start, 0, 1e-12);
  EXPECT_NEAR(out.levels.back().end, 10, 1e-9);
  EXPECT_LE(out.levels[250].db, -119.0f);  // 2.50 s lies in the silence
  EXPECT_GT(out.levels[100].db, -20.0f);

  const Edited edited = readEdited(out.xml);
  // The project name gains a suffix and loses the uid and modDate that projectXml set.
  EXPECT_EQ(attr(edited.project, "name"), QStringLiteral("Interview_Trovane"));
  EXPECT_FALSE(edited.project.hasAttribute("uid"));
  EXPECT_FALSE(edited.project.hasAttribute("modDate"));
  // 250 frames less the 16 removed.
  EXPECT_EQ(attrTime(edited.sequence, "duration"), frames(234));
  ASSERT_EQ(edited.clips.size(), 2u);
  // The first piece keeps the clip's 3600 s offset and the second follows it directly at 3600 s
  // plus 55 frames, so the pieces sit back to back.
  const MediaTime timelineStart(3600, 1);
  const MediaTime offsets[] = {timelineStart, timelineStart + frames(55)};
  const MediaTime starts[] = {MediaTime::zero(), frames(71)};
  const MediaTime durations[] = {frames(55), frames(179)};
  const XmlElement original = project->sequence().firstChild("spine").childElements().at(0);
  XmlElement originalCopy = original.copy();
  // Comparing against a copy with its indentation dropped leaves element names, attribute order
  // and trimmed text of each child to compare, not the whitespace between them.
  originalCopy.dropIndentation();
  for (size_t i = 0; i < 2; ++i) {
    const XmlElement& c = edited.clips[i];
    EXPECT_EQ(c.name(), QStringLiteral("asset-clip"));
    EXPECT_EQ(attrTime(c, "offset"), offsets[i]);
    EXPECT_EQ(attrTime(c, "start"), starts[i]);
    EXPECT_EQ(attrTime(c, "duration"), durations[i]);
    // Everything else of the clip stays: the other attributes in their order, then the three times.
    const std::vector<QString> names{"ref", "name", "format", "tcFormat", "audioRole", "offset", "start", "duration"};
    // In the input offset stood second and start fourth; both move behind audioRole.
    EXPECT_EQ(c.attributeNames(), names);
    for (const char* a : {"ref", "name", "format", "tcFormat", "audioRole"})
      EXPECT_EQ(attr(c, a), attr(original, a)) << a;
    const auto children = elements(c);
    const auto originalChildren = elements(originalCopy);
    ASSERT_EQ(children.size(), originalChildren.size());
    for (size_t k = 0; k < children.size(); ++k) {
      EXPECT_EQ(children[k].name(), originalChildren[k].name());
      EXPECT_EQ(children[k].attributeNames(), originalChildren[k].attributeNames());
      EXPECT_EQ(children[k].stringValue().trimmed(), originalChildren[k].stringValue().trimmed());
    }
  }
  // The second piece's third child is the metadata element, and its nested md still carries the
  // reel value, so children are copied in depth.
  EXPECT_EQ(attr(elements(elements(edited.clips[1]).at(2)).at(0), "value"), QStringLiteral("A001"));
  // The pieces must still satisfy the same DTD as the single clip they came from.
  expectValidWhenInputIs(input, out.xml);
}

// A clip in a namespace of its own is written through copies of the tree rather than straight from
// it: the document must come out as the other way writes it, the declaration and attribute aside.
TEST_F(CutTest, AClipThatDeclaresANamespaceIsCutToTheSameDocument) {
  // Two silences inside the clip's 1-8 s window of the file make three pieces.
  const QString media = tone("ns.wav", 8, {{2.0, 3.0}, {5.0, 6.0}});
  const QString clip = QStringLiteral(
      R"(<asset-clip %1ref="r2" offset="0s" name="Take" start="1s" duration="7s" format="r1" audioRole="dialogue">
              <note>kept</note>
            </asset-clip>)");
  // Inserted through %1 ahead of ref, so the declaration and its attribute open the element.
  const QString declared = QStringLiteral(R"(xmlns:x="urn:x" x:take="2" )");
  const QByteArray plain = projectXml(assetXml("r2", media, 1, "8s"), clip.arg(QString()), "7s");
  const QByteArray spaced = projectXml(assetXml("r2", media, 1, "8s"), clip.arg(declared), "7s");
  const CutOutput plainOut = load(plain)->cut(CutSettings(), nullptr, nullptr);
  const CutOutput spacedOut = load(spaced)->cut(CutSettings(), nullptr, nullptr);

  ASSERT_EQ(plainOut.pieces.size(), 3u);
  const QByteArray mark = declared.toUtf8();
  // The declaration and attribute appear once per piece, each piece carrying them.
  EXPECT_EQ(spacedOut.xml.count(mark), 3) << spacedOut.xml.toStdString();
  // Removing exactly that text from the namespaced output must give the plain output byte for
  // byte, so nothing else is written differently.
  EXPECT_EQ(QByteArray(spacedOut.xml).replace(mark, ""), plainOut.xml);
  const Edited edited = readEdited(spacedOut.xml);
  ASSERT_EQ(edited.clips.size(), 3u);
  // x:take keeps its place before ref, and the xmlns declaration is not listed among
  // attributeNames.
  EXPECT_EQ(edited.clips[2].attributeNames(),
            (std::vector<QString>{"x:take", "ref", "name", "format", "audioRole", "offset", "start", "duration"}));
}

TEST_F(CutTest, SeveralClipsFromSeveralSourcesFollowEachOther) {
  const QString a = tone("a.wav", 5, {{1.0, 2.0}});
  // A two-channel movie at 44.1 kHz, so B is read through the movie route toneMovie describes
  // rather than as a WAV.
  const QString b = toneMovie("b.mov", 9, {{5.0, 6.5}}, 2, 44100);
  // r4 names the same file as r2, but its fifth argument starts the asset at 3600 s, so clip times
  // in it run 3600 s ahead of file times.
  const QString resources = assetXml("r2", a, 1, "5s") + assetXml("r3", b, 2, "9s") +
                            assetXml("r4", a, 1, "5s", "3600s");
  // The second clip has no offset: it begins where the first one ends. The third uses the first file
  // again through an asset whose media starts at 3600 s.
  const QString spine = QStringLiteral(R"(
      <asset-clip ref="r2" offset="0s" name="A" duration="4s"/>
      <asset-clip ref="r3" name="B" start="4s" duration="4s"/>
      <asset-clip ref="r4" offset="8s" name="C" start="3602s" duration="2s"/>)");
  const QByteArray input = projectXml(resources, spine, "10s");
  auto project = load(input);
  std::vector<QString> texts;
  const CutOutput out = project->cut(CutSettings(), recordingControl(), [&](const QString& t) { texts.push_back(t); });

  EXPECT_EQ(texts, (std::vector<QString>{"音声を解析中… 1 / 3", "音声を解析中… 2 / 3", "音声を解析中… 3 / 3"}));
  // Boundaries are where each input clip begins, in seconds from the first clip's offset.
  EXPECT_EQ(out.clipBoundaries, (std::vector<double>{0, 4, 8}));
  // A: cut frames 30-46; B (silence 1.0-2.5 in clip time): cut 30-58; C: all kept.
  const std::vector<std::pair<double, double>> expectedRanges{{0, 1.2}, {1.84, 4}, {4, 5.2}, {6.32, 8}, {8, 10}};
  ASSERT_EQ(out.keptRanges.size(), expectedRanges.size());
  for (size_t i = 0; i < expectedRanges.size(); ++i) {
    EXPECT_NEAR(out.keptRanges[i].start, expectedRanges[i].first, 1e-9) << i;
    EXPECT_NEAR(out.keptRanges[i].end, expectedRanges[i].second, 1e-9) << i;
  }
  EXPECT_EQ(out.cuts, 2);
  // 16 frames from A plus 28 from B make 44 frames, 1.76 s, leaving 8.24 s, which is 206 frames.
  EXPECT_NEAR(out.removedSeconds, 1.76, 1e-9);
  EXPECT_NEAR(out.duration, 8.24, 1e-9);
  EXPECT_EQ(out.levels.size(), 1000u);

  ASSERT_EQ(out.pieces.size(), 5u);
  const QUrl ua = QUrl::fromLocalFile(a), ub = QUrl::fromLocalFile(b);
  const std::vector<QUrl> urls{ua, ua, ub, ub, ua};
  // Piece starts are positions in the file: C's 3602 s in an asset that starts at 3600 s reads the
  // file from 2 s, while the XML below keeps 3602 s.
  const std::vector<MediaTime> sourceStarts{frames(0), frames(46), MediaTime(4, 1), MediaTime(4, 1) + frames(58),
                                            MediaTime(2, 1)};
  // A keeps 30 + 54 of its 100 frames and B keeps 30 + 42; C's 50 frames are untouched.
  const std::vector<MediaTime> lengths{frames(30), frames(54), frames(30), frames(42), frames(50)};
  // Each piece reports its own file's channel count, so B's two pieces report two.
  const std::vector<std::optional<int>> counts{1, 1, 2, 2, 1};
  const Edited edited = readEdited(out.xml);
  ASSERT_EQ(edited.clips.size(), 5u);
  const std::vector<QString> refs{"r2", "r2", "r3", "r3", "r4"};
  const std::vector<MediaTime> xmlStarts{frames(0), frames(46), MediaTime(4, 1), MediaTime(4, 1) + frames(58),
                                         MediaTime(3602, 1)};
  // Offsets are expected back to back from zero, each piece starting where the previous one ended.
  MediaTime position = MediaTime::zero();
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(out.pieces[i].url, urls[i]) << i;
    EXPECT_EQ(out.pieces[i].start, sourceStarts[i]) << i;
    EXPECT_EQ(out.pieces[i].duration, lengths[i]) << i;
    EXPECT_EQ(out.pieces[i].timelineDuration, lengths[i]) << i;
    EXPECT_EQ(out.pieces[i].sourceChannelCount, counts[i]) << i;
    EXPECT_EQ(attr(edited.clips[i], "ref"), refs[i]) << i;
    EXPECT_EQ(attrTime(edited.clips[i], "offset"), position) << i;
    EXPECT_EQ(attrTime(edited.clips[i], "start"), xmlStarts[i]) << i;
    EXPECT_EQ(attrTime(edited.clips[i], "duration"), lengths[i]) << i;
    position = position + lengths[i];
  }
  EXPECT_EQ(attrTime(edited.sequence, "duration"), frames(206));
  EXPECT_EQ(position, frames(206));
  expectValidWhenInputIs(input, out.xml);
}

TEST_F(CutTest, ConformedClipReadsScaledSourceAndKeepsWholeTimelineFrames) {
  // 29.97 material in a 30 fps sequence plays 1.001 s of source per second of timeline.
  const QString media = tone("conform.wav", 10.5, {{4.0, 6.01}});
  const QString clip = QStringLiteral(
      R"(<asset-clip ref="r2" offset="0s" name="Slow" duration="10s" format="r1">
              <conform-rate srcFrameRate="29.97"/>
            </asset-clip>)");
  const QByteArray input = projectXml(assetXml("r2", media, 1, "10.5s"), clip, "10s", "1/30s");
  // Status texts are not wanted, so an empty function is passed.
  const CutOutput out = load(input)->cut(CutSettings(), nullptr, {});

  // The whole 10.01 s of source is measured and mapped back to 10 s of clip time.
  EXPECT_EQ(out.levels.size(), 1001u);
  EXPECT_NEAR(out.levels.back().end, 10.0, 1e-9);
  // Level 500 begins at 5.0 s of source, which is 5.0 / 1.001 ≈ 4.995 s of clip time.
  EXPECT_NEAR(out.levels[500].start, 5.0 / 1.001, 1e-9);
  // Silence 4.00-6.01 s of source is 3.996-6.004 s of clip: the cut keeps frames 0-126 and 175-300.
  ASSERT_EQ(out.pieces.size(), 2u);
  EXPECT_EQ(out.pieces[0].start, MediaTime::zero());
  // A source length is its timeline frames times 1001/30000 s: 126 frames read 126126/30000 ≈
  // 4.2042 s of the file while filling exactly 4.2 s of timeline.
  EXPECT_EQ(out.pieces[0].duration, MediaTime(126 * 1001, 30000));
  EXPECT_EQ(out.pieces[0].timelineDuration, MediaTime(126, 30));
  EXPECT_EQ(out.pieces[1].start, MediaTime(175 * 1001, 30000));
  EXPECT_EQ(out.pieces[1].duration, MediaTime(125 * 1001, 30000));
  EXPECT_EQ(out.pieces[1].timelineDuration, MediaTime(125, 30));
  // 300 frames less the 126 + 125 kept leaves 49 removed, 49/30 ≈ 1.633 s.
  EXPECT_NEAR(out.removedSeconds, 49.0 / 30, 1e-9);
  EXPECT_EQ(out.cuts, 1);

  const Edited edited = readEdited(out.xml);
  ASSERT_EQ(edited.clips.size(), 2u);
  EXPECT_EQ(attrTime(edited.clips[1], "offset"), MediaTime(126, 30));
  EXPECT_EQ(attrTime(edited.clips[1], "start"), MediaTime(175 * 1001, 30000));
  EXPECT_EQ(attrTime(edited.clips[1], "duration"), MediaTime(125, 30));
  // The conform-rate child is carried into the piece, so the edited clip keeps srcFrameRate 29.97.
  EXPECT_EQ(attr(elements(edited.clips[1]).at(0), "srcFrameRate"), QStringLiteral("29.97"));
  EXPECT_EQ(attrTime(edited.sequence, "duration"), MediaTime(251, 30));
  expectValidWhenInputIs(input, out.xml);
}

TEST_F(CutTest, ClipLengthNearAWholeFrameKeepsEveryFrame) {
  // 249.99995 frames passes the whole-frame test as 250 frames; a fully loud clip keeps all of them
  // and counts no cut.
  const QString media = tone("loud.wav", 10.5);
  const QByteArray input = projectXml(
      assetXml("r2", media, 1, "10.5s"),
      R"(<asset-clip ref="r2" offset="0s" name="Loud" duration="4999999/500000s"/>)", "4999999/500000s");
  const CutOutput out = load(input)->cut(CutSettings(), nullptr, {});
  ASSERT_EQ(out.pieces.size(), 1u);
  // The near-whole length comes out as exactly 250 frames, both in the piece and in the sequence.
  EXPECT_EQ(out.pieces[0].timelineDuration, frames(250));
  EXPECT_EQ(out.cuts, 0);
  EXPECT_EQ(out.removedSeconds, 0);
  ASSERT_EQ(out.keptRanges.size(), 1u);
  EXPECT_NEAR(out.keptRanges[0].end, 10, 1e-9);
  EXPECT_EQ(attrTime(readEdited(out.xml).sequence, "duration"), frames(250));
}

TEST_F(CutTest, ClipLengthsMustBeWholeFrames) {
  const QString media = tone("loud.wav", 10.5);
  struct Case {
    const char* duration;
    bool accepted;
  };
  // 5000001/500000 s is 250.00005 frames and is accepted like 10 s; 501/50 s is 10.02 s, 250.5
  // frames, and is refused, as are zero and negative lengths.
  for (const Case& c : {Case{"10s", true}, Case{"5000001/500000s", true}, Case{"501/50s", false},
                        Case{"0s", false}, Case{"-10s", false}}) {
    const QByteArray input = projectXml(
        assetXml("r2", media, 1, "10.5s"),
        QStringLiteral(R"(<asset-clip ref="r2" offset="0s" duration="%1"/>)").arg(c.duration), "10s");
    const QString message = cutErrorMessage([&] { load(input)->cut(CutSettings(), nullptr, {}); });
    if (c.accepted)
      EXPECT_EQ(message, "no error") << c.duration;
    else
      EXPECT_EQ(message, "クリップの長さがフレーム単位でありません。安全のため自動カットを停止しました。") << c.duration;
  }
}

TEST_F(CutTest, ChannelSelectionDecidesWhatIsHeard) {
  // Left channel silent from 2 to 3 s, right channel loud throughout.
  const QString media = tone("stereo.wav", 11, {{2.0, 3.0, 0}}, 2);
  struct Case {
    const char* sources;
    std::optional<std::vector<int>> channels;
    size_t pieces;
  };
  // srcCh numbers channels from 1 while EditPiece::channels counts from 0. With no selection,
  // channels stays empty and both channels are heard, so the loud right one hides the left silence
  // and one piece remains.
  const std::vector<Case> cases{
      {"", std::nullopt, 1},
      {R"(<audio-channel-source srcCh="1"/>)", std::vector<int>{0}, 2},
      {R"(<audio-channel-source srcCh="2"/>)", std::vector<int>{1}, 1},
      {R"(<audio-channel-source srcCh="1"/><audio-channel-source srcCh="2" enabled="0"/>)", std::vector<int>{0}, 2},
      {R"(<audio-channel-source srcCh="1, 2"/>)", std::vector<int>{0, 1}, 1},
  };
  // Hearing only channel 0 exposes the 2-3 s silence and gives two pieces; a source with
  // enabled="0" is left out of the selection, and "1, 2" with a space reads as both channels.
  for (const Case& c : cases) {
    const QByteArray input = projectXml(
        assetXml("r2", media, 2, "11s"),
        QStringLiteral(R"(<asset-clip ref="r2" offset="0s" name="S" duration="10s">%1</asset-clip>)").arg(c.sources),
        "10s");
    const CutOutput out = load(input)->cut(CutSettings(), nullptr, {});
    ASSERT_EQ(out.pieces.size(), c.pieces) << c.sources;
    for (const EditPiece& piece : out.pieces) {
      EXPECT_EQ(piece.channels, c.channels) << c.sources;
      // The file's two channels are reported whatever the selection.
      EXPECT_EQ(piece.sourceChannelCount, 2);
    }
    expectValidWhenInputIs(input, out.xml);
  }

  // Every source switched off hears nothing at all: the whole clip is silence.
  const QByteArray off = projectXml(
      assetXml("r2", media, 2, "11s"),
      R"(<asset-clip ref="r2" offset="0s" duration="10s"><audio-channel-source srcCh="1,2" active="0"/></asset-clip>)",
      "10s");
  // With no padding, an all-silent clip is removed entirely, which leaves nothing and brings the
  // same refusal as an all-silent project.
  EXPECT_EQ(cutErrorMessage([&] { load(off)->cut(CutSettings(-32, 0.25, 0, 0), nullptr, {}); }),
            "全区間が無音と判定されました。しきい値を下げて再解析してください。");
}

TEST_F(CutTest, SilentClipsAreCutAwayAndAnAllSilentProjectIsRefused) {
  const QString loud = tone("loud.wav", 4.5);
  // Silent for its whole length, so every clip on r3 is silence.
  const QString quiet = tone("quiet.wav", 4.5, {{0, 4.5}});
  const QString resources = assetXml("r2", loud, 1, "4.5s") + assetXml("r3", quiet, 1, "4.5s");

  const QByteArray mixed = projectXml(resources, R"(
      <asset-clip ref="r3" offset="0s" duration="2s"/>
      <asset-clip ref="r2" offset="2s" duration="2s"/>
      <asset-clip ref="r3" offset="4s" duration="2s"/>)", "6s");
  // Without padding a clip of pure silence is cut away entirely.
  const CutSettings tight(-32, 0.25, 0, 0);
  // Both quiet clips go entirely and the loud one stays whole as the only piece.
  const CutOutput out = load(mixed)->cut(tight, nullptr, {});
  ASSERT_EQ(out.pieces.size(), 1u);
  EXPECT_EQ(out.pieces[0].url, QUrl::fromLocalFile(loud));
  EXPECT_EQ(out.cuts, 2);  // one for each clip cut away entirely
  EXPECT_NEAR(out.removedSeconds, 4, 1e-9);
  EXPECT_EQ(out.clipBoundaries, (std::vector<double>{0, 2, 4}));
  ASSERT_EQ(out.keptRanges.size(), 1u);
  // Kept ranges use the uncut timeline, so this one starts at 2 s although the edited clip starts
  // at 0.
  EXPECT_NEAR(out.keptRanges[0].start, 2, 1e-9);
  const Edited edited = readEdited(out.xml);
  ASSERT_EQ(edited.clips.size(), 1u);
  EXPECT_EQ(attrTime(edited.clips[0], "offset"), MediaTime::zero());
  EXPECT_EQ(attrTime(edited.sequence, "duration"), MediaTime(2, 1));

  const QByteArray silent = projectXml(resources, R"(
      <asset-clip ref="r3" offset="0s" duration="2s"/>
      <asset-clip ref="r3" offset="2s" start="2s" duration="2s"/>)", "4s");
  auto control = recordingControl();
  EXPECT_EQ(cutErrorMessage([&] { load(silent)->cut(tight, control, {}); }),
            "全区間が無音と判定されました。しきい値を下げて再解析してください。");
  // A refused run never reports 1.0, so a watcher never sees the cut complete.
  EXPECT_TRUE(std::find(reported.begin(), reported.end(), 1.0) == reported.end());
}

TEST_F(CutTest, CutsAreCountedPerRemovedGap) {
  struct Case {
    std::vector<Silence> silences;
    CutSettings settings;
    int cuts;
    size_t ranges;
  };
  const CutSettings tight(-32, 0.25, 0, 0);
  // Ranges count kept spans while cuts count removed gaps: in the last case padding keeps 0-0.2 s
  // as a range of its own, three ranges in all, yet two gaps are removed.
  const std::vector<Case> cases{
      {{}, CutSettings(), 0, 1},
      {{{5, 5.2}}, CutSettings(), 0, 1},                        // shorter than the minimum silence
      {{{0, 1}, {5, 6}}, tight, 2, 2},                          // opens with a cut, one more inside
      {{{5, 6}, {9, 10.5}}, tight, 2, 2},                       // ends in a cut
      {{{0, 1}, {5, 6}, {9, 10.5}}, tight, 3, 2},
      {{{0, 1}, {5, 6}}, CutSettings(), 2, 3},                  // padding keeps the opening 0.2 s
  };
  // n is printed after its increment, so a failure names its case by position counted from 1.
  int n = 0;
  for (const Case& c : cases) {
    const QString media = tone(QStringLiteral("count%1.wav").arg(n++), 10.5, c.silences);
    const QByteArray input = projectXml(assetXml("r2", media, 1, "10.5s"),
                                        R"(<asset-clip ref="r2" offset="0s" duration="10s"/>)", "10s");
    const CutOutput out = load(input)->cut(c.settings, nullptr, {});
    EXPECT_EQ(out.cuts, c.cuts) << n;
    EXPECT_EQ(out.keptRanges.size(), c.ranges) << n;
  }
}

TEST_F(CutTest, PreparationRefusals) {
  const QString media = tone("loud.wav", 2.5);
  const QString asset = assetXml("r2", media, 1, "2.5s");
  const QString clip = R"(<asset-clip ref="r2" offset="0s" duration="2s"/>)";
  const auto run = [&](const QByteArray& xml, const CutSettings& settings = CutSettings()) {
    return cutErrorMessage([&] { load(xml)->cut(settings, nullptr, {}); });
  };
  const QByteArray good = projectXml(asset, clip, "2s");
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const QString badSettings = "無音カットの設定値が不正です。";
  // Each of these breaks one limit: a threshold below -100, above 0 or not a number; a minimum
  // silence above 10, below 0 or not a number; an infinite third value; or a negative fourth.
  for (const CutSettings& s : {CutSettings(-100.5f), CutSettings(0.01f), CutSettings(static_cast<float>(nan)),
                               CutSettings(-32, 10.001), CutSettings(-32, -0.1), CutSettings(-32, nan),
                               CutSettings(-32, 0.25, inf), CutSettings(-32, 0.25, 0.15, -1)})
    EXPECT_EQ(run(good, s), badSettings) << s.threshold << " " << s.minimumSilence;
  // The limits themselves are accepted: a threshold of -100 or 0, and 0 or 10 for the other three
  // values.
  for (const CutSettings& s : {CutSettings(-100.0f), CutSettings(0.0f), CutSettings(-32, 0, 0, 0), CutSettings(-32, 10, 10, 10)})
    EXPECT_EQ(run(good, s), "no error") << s.threshold;

  QByteArray noSpine = good;
  // Commenting out the spine's tags leaves the sequence with no spine at all; a spine holding only
  // a comment gets the same refusal.
  noSpine.replace("<spine>", "<!--").replace("</spine>", "-->");
  EXPECT_EQ(run(noSpine), "編集できるクリップがありません。");
  EXPECT_EQ(run(projectXml(asset, "<!-- nothing -->", "2s")), "編集できるクリップがありません。");
  QByteArray noFormat = good;
  // The sequence now names a format that is not among the resources.
  noFormat.replace(R"(sequence format="r1")", R"(sequence format="r9")");
  EXPECT_EQ(run(noFormat), "フレームレートを取得できません。");
  // A frame duration of zero or below gets a different message from a format that cannot be found.
  EXPECT_EQ(run(projectXml(asset, clip, "2s", "0/25s")), "フレームレートが不正です。");
  EXPECT_EQ(run(projectXml(asset, clip, "2s", "-1/25s")), "フレームレートが不正です。");
  QByteArray noFrame = good;
  // Without frameDuration the format is refused with the same message as the unreadable
  // start="bad" in ClipRefusalsComeWhenTheLoopReachesTheClip.
  noFrame.replace(R"(frameDuration="1/25s")", "");
  EXPECT_EQ(run(noFrame), "XMLの時間情報を読み取れません。");
}

TEST_F(CutTest, ClipRefusalsComeWhenTheLoopReachesTheClip) {
  const QString media = tone("loud.wav", 6);
  // r5 is r2 with hasAudio set to 0, r6 starts its media at 3600 s, and r7 names a file that is
  // never written.
  const QString resources = assetXml("r2", media, 1, "6s") +
                            QString(assetXml("r5", media, 1, "6s")).replace(R"(hasAudio="1")", R"(hasAudio="0")") +
                            assetXml("r6", media, 1, "6s", "3600s") + assetXml("r7", path("missing.wav"), 1, "6s");
  const QString first = R"(<asset-clip ref="r2" offset="0s" name="First" duration="2s"/>)";
  struct Case {
    const char* second;
    QString message;
  };
  // The first clip is the same valid clip in every case, so each case judges the second clip
  // alone.
  const std::vector<Case> cases{
      {R"(<gap name="Gap" offset="2s" duration="2s"/>)", kShape},
      {R"(<title ref="r2" offset="2s" name="T" duration="2s"/>)", kShape},
      {R"(<asset-clip ref="r2" offset="2s" duration="2s" enabled="0"/>)", kShape},
      {R"(<asset-clip ref="r2" offset="2s" duration="2s" audioEnabled="0"/>)", kShape},
      {R"(<asset-clip ref="r2" offset="2s" duration="2s" srcEnable="video"/>)", kShape},
      {R"(<asset-clip ref="r2" offset="2s" duration="2s" audioStart="0s"/>)", kShape},
      {R"(<asset-clip ref="r2" offset="2s" duration="2s" audioDuration="2s"/>)", kShape},
      {R"(<asset-clip ref="r2" offset="96001/48000s" duration="2s"/>)", "隙間や重なりのある構成は自動カット未対応です。"},
      {R"(<asset-clip ref="r2" offset="1s" duration="2s"/>)", "隙間や重なりのある構成は自動カット未対応です。"},
      {R"(<asset-clip ref="r5" offset="2s" duration="2s"/>)",
       "音声のないクリップがあります。自動カットには音声付き素材が必要です。"},
      {R"(<asset-clip ref="r9" offset="2s" duration="2s"/>)",
       "音声のないクリップがあります。自動カットには音声付き素材が必要です。"},
      {R"(<asset-clip ref="r6" offset="2s" start="3599s" duration="2s"/>)", "素材の開始時間が不正です。"},
      {R"(<asset-clip ref="r2" offset="2s" duration="2s" start="bad"/>)", "XMLの時間情報を読み取れません。"},
  };
  // An offset of 96001/48000 s misses 2 s by one 48 kHz sample and is refused like the 1 s
  // overlap; the undefined ref r9 is refused like r5 without audio, and r6's start of 3599 s lies
  // before its asset's 3600 s.
  for (const Case& c : cases) {
    std::vector<QString> texts;
    const QByteArray input = projectXml(resources, first + c.second, "4s");
    // Two status texts are expected: the second clip's text is sent before that clip is refused.
    const QString message =
        cutErrorMessage([&] { load(input)->cut(CutSettings(), nullptr, [&](const QString& t) { texts.push_back(t); }); });
    EXPECT_EQ(message, c.message) << c.second;
    // The first clip was analysed before the second one was judged.
    EXPECT_EQ(texts.size(), 2u) << c.second;
  }

  // A clip whose own settings are refused names itself and the element.
  const QString marker = cutErrorMessage([&] {
    load(projectXml(resources, R"(<asset-clip ref="r2" offset="0s" name="M" duration="2s"><marker start="1s" duration="1/25s" value="x"/></asset-clip>)", "2s"))
        ->cut(CutSettings(), nullptr, {});
  });
  // The message starts with the clip's name in brackets and the refused element; only the start is
  // compared, so any text that follows may vary.
  EXPECT_TRUE(marker.startsWith("「M」のマーカーは自動カット未対応です。")) << marker.toStdString();

  // A file that cannot be read is a media error naming the file, with the analysis' own sentence.
  try {
    // missing.wav is listed in the resources but never written, so analysing the second clip fails
    // to read it.
    load(projectXml(resources, first + R"(<asset-clip ref="r7" offset="2s" duration="2s"/>)", "4s"))
        ->cut(CutSettings(), nullptr, {});
    ADD_FAILURE() << "no error";
  } catch (const MediaAudioError& e) {
    // The bare file name is reported, not its path in the temporary directory, and the analysis
    // error is kept as the underlying one.
    EXPECT_EQ(e.filename, QStringLiteral("missing.wav"));
    ASSERT_TRUE(e.underlying);
    EXPECT_TRUE(e.description().startsWith("「missing.wav」の音声を処理できません。\n素材を読めません：missing.wav。"))
        << e.description().toStdString();
  }
}

TEST_F(CutTest, ClipWithoutOffsetBeginsWhereThePreviousEnded) {
  const QString media = tone("loud.wav", 6);
  const QByteArray input = projectXml(assetXml("r2", media, 1, "6s"), R"(
      <asset-clip ref="r2" offset="1s" duration="2s"/>
      <asset-clip ref="r2" start="2s" duration="2s"/>
      <asset-clip ref="r2" offset="5s" start="4s" duration="1s"/>)", "5s");
  const CutOutput out = load(input)->cut(CutSettings(), nullptr, {});
  // Boundaries count from the first clip's offset of 1 s: the clip without an offset begins at 3
  // s, boundary 2, and the last begins at 5 s, boundary 4.
  EXPECT_EQ(out.clipBoundaries, (std::vector<double>{0, 2, 4}));
  const Edited edited = readEdited(out.xml);
  ASSERT_EQ(edited.clips.size(), 3u);
  EXPECT_EQ(attrTime(edited.clips[0], "offset"), MediaTime(1, 1));
  EXPECT_EQ(attrTime(edited.clips[1], "offset"), MediaTime(3, 1));
  EXPECT_EQ(attrTime(edited.clips[2], "offset"), MediaTime(5, 1));
  // The sequence duration is the kept length, 2 + 2 + 1 = 5 s, not the 6 s where the last clip
  // ends.
  EXPECT_EQ(attrTime(edited.sequence, "duration"), MediaTime(5, 1));
}

TEST_F(CutTest, CompoundClipsAreCutAsTheirSource) {
  const QString media = tone("wrapped.wav", 11, {{2.0, 3.0}});
  const QString clip = QStringLiteral(
      R"(<clip name="Wrapped" offset="0s" duration="10s" format="r1">
              <video ref="r2" offset="0s" duration="10s">
                <audio ref="r2" lane="-1" duration="10s" role="dialogue"/>
              </video>
            </clip>)");
  const QByteArray input = projectXml(assetXml("r2", media, 1, "11s"), clip, "10s");
  // The compound's video and its audio both point at r2; the result is plain asset-clips on r2
  // carrying the audio's role and the compound's name.
  const CutOutput out = load(input)->cut(CutSettings(), nullptr, {});
  ASSERT_EQ(out.pieces.size(), 2u);
  const Edited edited = readEdited(out.xml);
  ASSERT_EQ(edited.clips.size(), 2u);
  for (const XmlElement& c : edited.clips) {
    EXPECT_EQ(c.name(), QStringLiteral("asset-clip"));
    EXPECT_EQ(attr(c, "ref"), QStringLiteral("r2"));
    EXPECT_EQ(attr(c, "audioRole"), QStringLiteral("dialogue"));
    EXPECT_EQ(attr(c, "name"), QStringLiteral("Wrapped"));
  }
  // Same silence and default settings as the worked example, so the second piece again starts at
  // frame 71.
  EXPECT_EQ(attrTime(edited.clips[1], "start"), frames(71));
  expectValidWhenInputIs(input, out.xml);
}

TEST_F(CutTest, ReferencedCompoundClipIsCutAsThePiecesItsWindowShows) {
  const QString media = tone("inner.wav", 10, {{5.0, 6.0}});
  // The compound plays the file's 0-4 s as In 1 and its 4-9 s as In 2; the file's silence at 5-6 s
  // falls 1 s into In 2.
  const QString resources = assetXml("r2", media, 1, "10s") + QStringLiteral(R"(
    <media id="m1" name="Compound">
      <sequence format="r1" duration="9s">
        <spine>
          <asset-clip ref="r2" offset="0s" name="In 1" duration="4s"/>
          <asset-clip ref="r2" offset="4s" name="In 2" start="4s" duration="5s"/>
        </spine>
      </sequence>
    </media>)");
  const QByteArray input =
      projectXml(resources, R"(<ref-clip ref="m1" offset="0s" name="Compound" start="2s" duration="5s"/>)", "5s");
  const CutOutput out = load(input)->cut(CutSettings(), nullptr, {});
  // Boundaries follow the compound's clips inside the window: In 1 at 0 and In 2 at 2 s.
  EXPECT_EQ(out.clipBoundaries, (std::vector<double>{0, 2}));
  EXPECT_EQ(out.cuts, 1);
  const Edited edited = readEdited(out.xml);
  ASSERT_EQ(edited.clips.size(), 3u);
  const std::vector<QString> names{"In 1", "In 2", "In 2"};
  // In 1 reads 2-4 s of the file, 50 frames. In 2 keeps 4 s to 5.2 s, 30 frames, then 5.84 s to 7
  // s, 29 frames, so 16 of the window's 125 frames go and 109 remain.
  const std::vector<MediaTime> starts{MediaTime(2, 1), MediaTime(4, 1), MediaTime(4, 1) + frames(46)};
  const std::vector<MediaTime> lengths{frames(50), frames(30), frames(29)};
  MediaTime position = MediaTime::zero();
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(edited.clips[i].name(), QStringLiteral("asset-clip"));
    EXPECT_EQ(attr(edited.clips[i], "name"), names[i]);
    EXPECT_EQ(attrTime(edited.clips[i], "offset"), position) << i;
    EXPECT_EQ(attrTime(edited.clips[i], "start"), starts[i]) << i;
    EXPECT_EQ(attrTime(edited.clips[i], "duration"), lengths[i]) << i;
    position = position + lengths[i];
  }
  EXPECT_EQ(attrTime(edited.sequence, "duration"), frames(109));
  expectValidWhenInputIs(input, out.xml);
}

// ---------------------------------------------------------------------------------------------------
// Progress and cancellation.

class CutProgressTest : public CutTest {
 protected:
  // Clips of `seconds` each, loud throughout.
  QByteArray loudProject(int clips, double seconds) {
    // The file runs half a second past the last clip's end.
    const QString media = tone("loud.wav", clips * seconds + 0.5);
    QString spine;
    // Clip i sits at i × seconds on the timeline and reads the file from the same point, so the
    // clips are back to back over consecutive stretches of the tone.
    for (int i = 0; i < clips; ++i)
      spine += QStringLiteral(R"(<asset-clip ref="r2" offset="%1s" start="%1s" duration="%2s"/>)")
                   .arg(i * seconds)
                   .arg(seconds);
    return projectXml(assetXml("r2", media, 1, "3600s"), spine, QStringLiteral("%1s").arg(clips * seconds));
  }
};

TEST_F(CutProgressTest, OnlyClipStartsAndTheEndAreReportedWhenTimeStandsStill) {
  clockStep(0);
  // With time standing still no level report gets through the throttle, leaving only the reports
  // at each clip start and the final 1.0.
  load(loudProject(3, 4))->cut(CutSettings(), recordingControl(), {});
  ASSERT_EQ(reported.size(), 4u);
  EXPECT_EQ(reported[0], 0.0);
  // Clip starts are reported as the share of the timeline before them: 0, 4/12 and 8/12 for three
  // 4 s clips.
  EXPECT_NEAR(reported[1], 4.0 / 12, 1e-12);
  EXPECT_NEAR(reported[2], 8.0 / 12, 1e-12);
  EXPECT_EQ(reported[3], 1.0);
}

TEST_F(CutProgressTest, EveryLevelIsReportedWhenTimeRunsFastButNeverBeyond099) {
  // Each clock read moves on a whole second, so no level report is held back.
  clockStep(1);
  const CutOutput out = load(loudProject(2, 3))->cut(CutSettings(), recordingControl(), {});
  // Level reports stop at 0.99, and only the final report reaches 1.0.
  ASSERT_EQ(reported.size(), out.levels.size() + 2 + 1);  // the levels, two clip starts, the end
  EXPECT_EQ(reported.front(), 0.0);
  EXPECT_EQ(reported.back(), 1.0);
  EXPECT_EQ(std::count(reported.begin(), reported.end(), 1.0), 1);
  EXPECT_EQ(reported[reported.size() - 2], 0.99);
  for (size_t i = 1; i + 1 < reported.size(); ++i) {
    EXPECT_GE(reported[i], reported[i - 1]) << i;
    EXPECT_LE(reported[i], 0.99) << i;
  }
}

TEST_F(CutProgressTest, LevelReportsAreThrottledToOnePerTenthOfASecond) {
  // Each clock read adds 10 ms, so about ten levels pass before a tenth of a second has gone by
  // and the next report gets through.
  clockStep(0.01);
  std::vector<std::int64_t> at;
  auto control = std::make_shared<AnalysisControl>();
  control->onProgress = [&](double value) {
    reported.push_back(value);
    // Records the fake time of each report, so the gaps between reports can be measured.
    at.push_back(fakeNanos.load());
  };
  const CutOutput out = load(loudProject(1, 10))->cut(CutSettings(), control, {});
  ASSERT_EQ(out.levels.size(), 1000u);
  // One report every tenth level, after the forced one at the start.
  EXPECT_NEAR(static_cast<double>(reported.size()), 1 + 1000 / 10 + 1, 2);
  // The last gap is left out: the final 1.0 comes however soon after the previous report.
  for (size_t i = 1; i + 1 < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], 100'000'000) << i;
  EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
  EXPECT_EQ(reported.back(), 1.0);
}

TEST_F(CutProgressTest, WithoutAControlNothingIsReportedOrChecked) {
  // With a null control the cut still produces both pieces.
  const CutOutput out = load(loudProject(2, 1))->cut(CutSettings(), nullptr, {});
  EXPECT_EQ(out.pieces.size(), 2u);
}

TEST_F(CutProgressTest, CancelledBeforeTheStartStopsAtTheFirstCheckpoint) {
  auto control = recordingControl();
  control->cancel();
  auto project = load(loudProject(1, 1));
  // A threshold of 5.0 is out of range, yet AnalysisCancelled is thrown and nothing is reported,
  // so cancellation is checked before the settings.
  EXPECT_THROW(project->cut(CutSettings(5.0f), control, {}), AnalysisCancelled);  // before the settings
  EXPECT_TRUE(reported.empty());
}

TEST_F(CutProgressTest, CancellingDuringTheThirdClipEndsTheRunInsideItsAnalysis) {
  clockStep(1);  // every level reaches the callback
  auto control = std::make_shared<AnalysisControl>();
  int afterCancel = 0;
  control->onProgress = [&](double value) {
    reported.push_back(value);
    // Counts reports that arrive once cancellation has been asked for.
    if (control->isCancelled()) ++afterCancel;
    if (value > 5.0 / 8) control->cancel();  // halfway through the third of four 2 s clips
  };
  std::vector<QString> texts;
  auto project = load(loudProject(4, 2));
  // AnalysisCancelled must come out of the cut while the third clip is being analysed.
  EXPECT_THROW(project->cut(CutSettings(), control, [&](const QString& t) { texts.push_back(t); }), AnalysisCancelled);
  // The last status text names the third clip, so the fourth was never started.
  EXPECT_EQ(texts.back(), QStringLiteral("音声を解析中… 3 / 4"));
  // No report reaches 6/8, where the fourth clip starts.
  EXPECT_LT(reported.back(), 6.0 / 8);
  // The analysis notices within one buffer of reading.
  EXPECT_LT(afterCancel, 40);
  // The callback refers to this test's locals by reference; clearing it leaves nothing pointing at
  // them once the test returns.
  control->onProgress = nullptr;
}

TEST_F(CutProgressTest, CancellingAtTheLastLevelsStopsBeforeTheDocumentIsWritten) {
  clockStep(1);
  auto control = std::make_shared<AnalysisControl>();
  control->onProgress = [&](double value) {
    reported.push_back(value);
    // The 0.99 cap is reached only by the last level reports, so the cancel lands after the
    // analysis and before the result is built.
    if (value >= 0.99) control->cancel();
  };
  auto project = load(loudProject(1, 2));
  // Cancellation is still honoured after the last level, so no CutOutput is returned.
  EXPECT_THROW(project->cut(CutSettings(), control, {}), AnalysisCancelled);
  // The last report is the 0.99 cap; 1.0 never arrives.
  EXPECT_EQ(reported.back(), 0.99);
  // Cleared for the same reason as in the previous test: the callback refers to locals by
  // reference.
  control->onProgress = nullptr;
}

}  // namespace
}  // namespace morvex
