#include "engine/errors.h"
#include "engine/preview_playback.h"
#include "platform/player/composition_renderer.h"
#include "tests/engine/preview_test_support.h"

#include <QFileInfo>

#include <cerrno>
#include <string>

namespace morvex {
namespace {

using test::secs;

float stereoLevels(int channel, std::int64_t) { return channel == 0 ? 0.5f : -0.25f; }

class PreviewComposition : public test::PreviewFixture {
 protected:
  std::shared_ptr<AudioComposition> build(const std::vector<EditPiece>& pieces) {
    return PreviewPlayback::composition(pieces, [this](const QUrl& url) {
      EXPECT_FALSE(QFileInfo::exists(url.toLocalFile())) << "registered after it was created";
      registered.push_back(url);
    });
  }
  static std::vector<float> render(const std::shared_ptr<AudioComposition>& composition) {
    return CompositionRenderer(composition).renderRange(MediaTime::zero(), composition->duration());
  }
  int filesWithPrefix(const char* prefix) const {
    int n = 0;
    for (const QUrl& url : registered) n += QFileInfo(url.toLocalFile()).fileName().startsWith(QLatin1String(prefix));
    return n;
  }

  std::vector<QUrl> registered;
};

TEST_F(PreviewComposition, EmptyListGivesOneEmptyTrack) {
  auto composition = build({});
  ASSERT_EQ(composition->tracks().size(), 1u);
  EXPECT_TRUE(composition->track()->segments().empty());
  EXPECT_TRUE(registered.empty());
}

TEST_F(PreviewComposition, SilenceBeforeAndAfterTheSourceAudio) {
  // The movie's audio lies from 0.5 s to 1.5 s of its timeline; the piece asks for 0 to 2 s.
  const QUrl movie = floatMovie("late.mov", 2, 48000, stereoLevels, 0.5);
  auto composition = build({EditPiece(movie, secs(0), secs(2), secs(2))});
  EXPECT_EQ(composition->duration(), secs(2));
  ASSERT_EQ(registered.size(), 1u);  // one silence file for both gaps
  EXPECT_EQ(filesWithPrefix("Morvex-silence-"), 1);
  const std::vector<float> out = render(composition);
  ASSERT_EQ(out.size(), 96000u * 2);
  for (std::size_t f = 0; f < 96000; f += 37) {
    const bool audible = f >= 24000 && f < 72000;
    ASSERT_EQ(out[f * 2], audible ? 0.5f : 0.0f) << f;
    ASSERT_EQ(out[f * 2 + 1], audible ? -0.25f : 0.0f) << f;
  }
}

TEST_F(PreviewComposition, PieceOutsideItsSourceIsSilenceOfItsWholeLength) {
  const QUrl wav = floatWav("a.wav", 2, 48000, stereoLevels);
  auto composition = build({EditPiece(wav, secs(0.5), secs(0.25), secs(0.25)),
                            EditPiece(wav, secs(5), secs(2.5), secs(2.5))});
  EXPECT_EQ(composition->duration(), secs(2.75));
  // The second piece is filled with chunks of 1 s, 1 s and 0.5 s.
  const auto& segments = composition->track()->segments();
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[1].target.duration, secs(1));
  EXPECT_EQ(segments[2].target.duration, secs(1));
  EXPECT_EQ(segments[3].target.duration, secs(0.5));
  const std::vector<float> out = render(composition);
  ASSERT_EQ(out.size(), 132000u * 2);
  EXPECT_EQ(out[100 * 2], 0.5f);
  for (std::size_t f = 12000; f < 132000; f += 53) ASSERT_EQ(out[f * 2], 0.0f) << f;
}

TEST_F(PreviewComposition, SilencePastTheMediaCostsTheSameWhateverItsLength) {
  const QUrl wav = floatWav("a.wav", 2, 96000, stereoLevels);
  // A piece of 999,999,999.5 s over two seconds of audio: the rest is 999,999,997 chunks of 1 s and one of 0.5 s.
  const MediaTime length(1'999'999'999, 2);
  auto composition = build({EditPiece(wav, secs(0), length, length)});
  EXPECT_EQ(composition->duration(), length);
  EXPECT_EQ(filesWithPrefix("Morvex-silence-"), 1);
  EXPECT_EQ(composition->track()->runs().size(), 3u);
  const auto segments = composition->track()->segments();
  ASSERT_EQ(segments.size(), 999'999'999u);
  EXPECT_EQ(segments[1].target.start, secs(2));
  EXPECT_EQ(segments[1].target.duration, secs(1));
  EXPECT_EQ(segments[999'999'997].target.start, secs(999'999'998));
  EXPECT_EQ(segments[999'999'997].target.duration, secs(1));
  EXPECT_EQ(segments[999'999'998].target.duration, secs(0.5));
  EXPECT_EQ(segments[999'999'998].asset, segments[1].asset);
  // Heard: the source, then silence, far into the run and at its end alike.
  CompositionRenderer renderer(composition);
  for (const MediaTime at : {secs(1.5), secs(2), MediaTime(1'000'000'001, 2), secs(999'999'998.75)}) {
    const std::vector<float> out = renderer.renderRange(at, secs(0.5));
    ASSERT_EQ(out.size(), 24000u * 2);
    for (std::size_t f = 0; f < 24000; f += 7)
      ASSERT_EQ(out[f * 2], at < secs(2) ? 0.5f : 0.0f) << at.seconds() << " + " << f;
  }
}

TEST_F(PreviewComposition, TinyGapsAreLeftUnfilledAndMakeNoSilenceFile) {
  const QUrl wav = floatWav("a.wav", 2, 48000, stereoLevels);
  // 1/1,000,000 s past the end of the source: not filled.
  auto composition = build({EditPiece(wav, secs(0.5), MediaTime(500001, 1000000), MediaTime(500001, 1000000))});
  EXPECT_TRUE(registered.empty());
  EXPECT_EQ(composition->track()->segments().size(), 1u);
}

TEST_F(PreviewComposition, PiecesAreScaledToTheirTimelineDuration) {
  const QUrl wav = floatWav("a.wav", 1, 96000, test::constant(0.5f));
  // Two seconds of source in one second of timeline, then the same at the conform ratio 1001/1000.
  auto composition = build({EditPiece(wav, secs(0), secs(2), secs(1)),
                            EditPiece(wav, secs(0), MediaTime(1000, 1000), MediaTime(1001, 1000))});
  const auto& segments = composition->track()->segments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].source.duration, secs(2));
  EXPECT_EQ(segments[0].target.duration, secs(1));
  EXPECT_EQ(segments[1].target.start, secs(1));
  EXPECT_EQ(segments[1].target.duration, MediaTime(1001, 1000));
  EXPECT_TRUE(registered.empty());
  const std::vector<float> out = render(composition);
  ASSERT_EQ(out.size(), static_cast<std::size_t>(48000 + 48048) * 2);
  for (std::size_t f = 200; f < 96000; f += 61) ASSERT_NEAR(out[f * 2], 0.5f, 0.01f) << f;
}

// One stored segment, its times exactly as held (value and timescale).
struct ExpectedRun {
  const char* source;  // the file's name, "silence" for the filled silence, "-" for an empty stretch
  std::int64_t sourceStart, sourceStartScale, sourceDuration, sourceDurationScale;
  std::int64_t targetStart, targetStartScale, targetDuration, targetDurationScale;
  std::int64_t repeats;
};

std::string describe(MediaTime t) { return std::to_string(t.value) + "/" + std::to_string(t.timescale); }

std::string describe(const CompositionSegment& s) {
  std::string source = "-";
  if (!s.isEmpty()) {
    source = QFileInfo(s.asset->url()->toLocalFile()).completeBaseName().toStdString();
    if (source.rfind("Morvex-silence-", 0) == 0) source = "silence";
  }
  return source + " " + describe(s.source.start) + " +" + describe(s.source.duration) + " at " +
         describe(s.target.start) + " +" + describe(s.target.duration) + " x" + std::to_string(s.repeats);
}

std::string describe(const ExpectedRun& e) {
  auto time = [](std::int64_t value, std::int64_t timescale) {
    return describe(MediaTime(value, static_cast<std::int32_t>(timescale)));
  };
  return std::string(e.source) + " " + time(e.sourceStart, e.sourceStartScale) + " +" +
         time(e.sourceDuration, e.sourceDurationScale) + " at " + time(e.targetStart, e.targetStartScale) + " +" +
         time(e.targetDuration, e.targetDurationScale) + " x" + std::to_string(e.repeats);
}

// Retimed pieces whose timeline lengths round to a little more or less than asked (so that a piece can
// reach past the point where the next one goes, or stop just short of it), pieces reaching past their
// source, one wholly outside it, and pieces that follow on in the same source: every segment, its
// source and its times are as they have always been placed.
TEST_F(PreviewComposition, MixedPiecesGiveExactlyTheseSegments) {
  const QUrl a = floatWav("a.wav", 1, 48000 * 10, test::constant(0.5f));
  const QUrl b = floatWav("b.wav", 1, 48000 * 3, test::constant(0.25f));
  auto conformed = [](MediaTime d) { return multiplyByRatio(d, 1001, 1000); };
  const MediaTime overshooting(101520, 48000);   // its conformed length rounds up by 1/600,000 s
  const MediaTime filledShort(48001, 48000);     // rounds down by 4.19 µs: filled with silence
  const MediaTime unfilledShort(48004, 48000);   // rounds down by 83 ns: left unfilled
  const std::vector<EditPiece> pieces = {
      EditPiece(a, secs(0), overshooting, conformed(overshooting)),
      EditPiece(a, MediaTime(101520, 48000), secs(1), secs(1)),  // on from where the first stopped
      EditPiece(b, secs(2.5), secs(1), secs(1)),                 // half past the end of b
      EditPiece(a, secs(5), filledShort, conformed(filledShort)),
      EditPiece(a, secs(6.5), unfilledShort, conformed(unfilledShort)),
      EditPiece(b, secs(0), secs(0.25), secs(0.25)),
      EditPiece(b, secs(4), secs(1.5), secs(1.5)),  // wholly past the end of b
      EditPiece(a, secs(1), secs(0.5), secs(0.25)),
      EditPiece(a, secs(1.5), overshooting, conformed(overshooting)),
      EditPiece(a, secs(8), secs(0.5), secs(0.5)),
  };
  const ExpectedRun expected[] = {
      // the first piece up to where the second goes
      {"a", 0, 48000, 2537998, 1200000, 0, 60000, 2540538, 1200000, 1},
      {"a", 101520, 48000, 48000, 48000, 2540538, 1200000, 48000, 48000, 1},
      {"b", 120000, 48000, 24000, 48000, 3740538, 1200000, 24000, 48000, 1},
      {"silence", 0, 1, 600000, 1200000, 4340538, 1200000, 600000, 1200000, 1},
      {"a", 240000, 48000, 48001, 48000, 4940538, 1200000, 60061, 60000, 1},
      // the 4.19 µs the fourth piece stops short
      {"silence", 0, 1, 201, 48000000, 6141758, 1200000, 201, 48000000, 1},
      {"a", 312000, 48000, 48004, 48000, 245670521, 48000000, 60065, 60000, 1},
      // a first part of the first piece's end: the fifth stops 83 ns short of it
      {"a", 2537998, 1200000, 4, 48000000, 293722521, 48000000, 4, 48000000, 1},
      {"b", 0, 48000, 12000, 48000, 293722525, 48000000, 12000, 48000, 1},
      {"silence", 0, 1, 48000, 48000, 305722525, 48000000, 48000, 48000, 1},
      {"silence", 0, 1, 24000, 48000, 353722525, 48000000, 24000, 48000, 1},
      {"a", 48000, 48000, 24000, 48000, 377722525, 48000000, 15000, 60000, 1},
      {"a", 72000, 48000, 101519920, 48000000, 389722525, 48000000, 101621520, 48000000, 1},
      {"a", 384000, 48000, 24000, 48000, 491344045, 48000000, 24000, 48000, 1},
      // the end of the ninth piece, past where the last one went
      {"a", 173519920, 48000000, 80, 48000000, 515344045, 48000000, 80, 48000000, 1},
      // the rest of the first piece's end
      {"a", 101519924, 48000000, 76, 48000000, 515344125, 48000000, 76, 48000000, 1},
  };
  auto composition = build(pieces);
  const auto& runs = composition->track()->runs();
  std::string got;
  for (const CompositionSegment& run : runs) got += describe(run) + "\n";
  std::string want;
  for (const ExpectedRun& run : expected) want += describe(run) + "\n";
  EXPECT_EQ(got, want);
}

TEST_F(PreviewComposition, FilteredCopiesAreMadeOncePerSelection) {
  const QUrl wav = floatWav("a.wav", 2, 48000, stereoLevels);
  auto composition = build({EditPiece(wav, secs(0), secs(0.25), secs(0.25), std::vector<int>{1}, 2),
                            EditPiece(wav, secs(0.5), secs(0.25), secs(0.25), std::vector<int>{1}, 2),
                            EditPiece(wav, secs(0.25), secs(0.25), secs(0.25), std::vector<int>{0}, 2),
                            EditPiece(wav, secs(0.75), secs(0.25), secs(0.25), std::vector<int>{0, 1}, 2)});
  EXPECT_EQ(filesWithPrefix("Trovane-channels-"), 2);
  EXPECT_EQ(registered.size(), 2u);
  const auto& segments = composition->track()->segments();
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[0].asset, segments[1].asset);
  EXPECT_NE(segments[0].asset, segments[2].asset);
  EXPECT_EQ(*segments[3].asset->url(), wav);  // all channels in order: the source itself
  const std::vector<float> out = render(composition);
  ASSERT_EQ(out.size(), 48000u * 2);
  const std::pair<float, float> expected[] = {{0.0f, -0.25f}, {0.0f, -0.25f}, {0.5f, 0.0f}, {0.5f, -0.25f}};
  for (int piece = 0; piece < 4; ++piece) {
    const std::size_t f = static_cast<std::size_t>(piece) * 12000 + 6000;
    EXPECT_EQ(out[f * 2], expected[piece].first) << piece;
    EXPECT_EQ(out[f * 2 + 1], expected[piece].second) << piece;
  }
}

TEST_F(PreviewComposition, ErrorsOfTheSourcePassUnchanged) {
  const QUrl wav = floatWav("a.wav", 2, 48000, stereoLevels);
  // The clip declares six channels: no track fits.
  EXPECT_THROW(build({EditPiece(wav, secs(0), secs(0.5), secs(0.5), std::nullopt, 6)}), AudioTrackSelectionError);
  try {
    build({EditPiece(wav, secs(0), secs(0.5), secs(0.5), std::vector<int>{3}, 2)});
    ADD_FAILURE() << "accepted";
  } catch (const CutError& e) {
    EXPECT_EQ(e.message, QStringLiteral("音声チャンネルの指定が範囲外です。"));
  }
  // A source that does not open says why, not that it has no audio track.
  const QUrl missing = QUrl::fromLocalFile(media.filePath(QStringLiteral("missing.mov")));
  try {
    build({EditPiece(missing, secs(0), secs(0.5), secs(0.5))});
    ADD_FAILURE() << "accepted";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
    EXPECT_EQ(e.code(), -ENOENT);
  }
}

}  // namespace
}  // namespace morvex
