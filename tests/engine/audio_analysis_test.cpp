#include "engine/analysis_control.h"
#include "engine/audio_analysis.h"
#include "engine/errors.h"
#include "engine/preview_playback.h"
#include "engine/source_audio_track.h"
#include "platform/files/file_access.h"
#include "platform/media/asset_reader.h"
#include "platform/media/media_asset.h"
#include "platform/media/audio_file.h"
#include "platform/player/composition_renderer.h"
#include "tests/support/event_loop.h"
#include "tests/support/media_fixtures.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

namespace morvex {
namespace {

using test::AudioCodec;
using test::AudioContent;
using test::SampleEncoding;
using test::SoundContainer;

// Levels are stored as 32-bit floats, and the fixtures' samples are floats too.
constexpr double kDbTolerance = 1e-4;
// Times computed from frame counts in double precision differ from decimal seconds by rounding.
constexpr double kTimeRounding = 1e-9;
// The offset of a range's first time stamp from its start is a difference of two equal times in seconds.
constexpr double kZeroOffsetRounding = 1e-12;
// A lossy codec smears an edge by up to one 10 ms window (and a little rounding).
constexpr double kCodecSmearing = 0.021;
// A whole number of frames times the frame duration is that frame's time up to rounding.
constexpr double kFrameTimeRounding = 1e-9;

// The two reading paths: a WAV goes to the audio-file path, a QuickTime movie to the asset reader.
enum class Path { AudioFile, AssetReader };

std::ostream& operator<<(std::ostream& os, Path p) { return os << (p == Path::AudioFile ? "audioFile" : "assetReader"); }

QString writeFloat(const QTemporaryDir& dir, Path path, const AudioContent& content, const QString& stem = "m") {
  if (path == Path::AudioFile) {
    const QString file = dir.filePath(stem + QStringLiteral(".wav"));
    test::writeSoundFile(file, SoundContainer::Wav, SampleEncoding::Float32, content);
    return file;
  }
  const QString file = dir.filePath(stem + QStringLiteral(".mov"));
  test::writeMovie(file, {{{content, AudioCodec::Float32}}});
  return file;
}

struct Result {
  std::vector<Span> spans;
  std::vector<AudioLevel> levels;
};

Result analyse(const QString& file, double start, double duration, float threshold = -40,
            std::optional<std::vector<int>> channels = std::nullopt, std::optional<int> declared = std::nullopt) {
  Result run;
  run.spans = AudioAnalysis::silences(QUrl::fromLocalFile(file), MediaTime::fromSeconds(start, 48000),
                                      MediaTime::fromSeconds(duration, 48000), threshold, channels, declared,
                                      nullptr, [&](const AudioLevel& l) { run.levels.push_back(l); });
  return run;
}

QString failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.description();
  }
  return QStringLiteral("(no failure)");
}

// Loud (0.5) and silent (0) stretches, in seconds.
test::SampleGenerator stretches(std::vector<std::pair<double, bool>> parts, int rate) {
  return [=](int, std::int64_t frame) {
    double t = double(frame) / rate, at = 0;
    for (auto [length, loud] : parts) {
      if (t < at + length) return loud ? 0.5f : 0.0f;
      at += length;
    }
    return 0.0f;
  };
}

class BothPaths : public ::testing::TestWithParam<Path> {
 protected:
  QTemporaryDir dir;
};

TEST_P(BothPaths, WindowIsTenMillisecondsTruncatedAndAtLeastOneFrame) {
  struct Case {
    int rate;
    std::int64_t window;
  };
  for (const Case c : {Case{48000, 480}, Case{44100, 441}, Case{22050, 220}, Case{50, 1}}) {
    const QString file = writeFloat(dir, GetParam(), {c.rate, 1, c.rate, test::constant(0.5f)},
                                    QStringLiteral("w%1").arg(c.rate));
    const Result run = analyse(file, 0, 1.0);
    ASSERT_FALSE(run.levels.empty()) << c.rate;
    EXPECT_DOUBLE_EQ(run.levels[0].start, 0) << c.rate;
    EXPECT_DOUBLE_EQ(run.levels[0].end, double(c.window) / c.rate) << c.rate;
    const std::int64_t expected = (c.rate + c.window - 1) / c.window;  // the last window may be partial
    EXPECT_EQ(static_cast<std::int64_t>(run.levels.size()), expected) << c.rate;
    EXPECT_NEAR(run.levels[1].db, 20 * std::log10(0.5), kDbTolerance) << c.rate;
    EXPECT_TRUE(run.spans.empty()) << c.rate;
  }
}

TEST_P(BothPaths, DigitalSilenceIsMinus120AndOneSpan) {
  const QString file = writeFloat(dir, GetParam(), {48000, 2, 48000, nullptr});
  for (float threshold : {-100.0f, -32.0f, 0.0f}) {
    const Result run = analyse(file, 0, 1.0, threshold);
    ASSERT_EQ(run.levels.size(), 100u);
    for (const AudioLevel& l : run.levels) ASSERT_FLOAT_EQ(l.db, -120.0f);
    ASSERT_EQ(run.spans.size(), 1u) << threshold;
    EXPECT_EQ(run.spans[0], (Span{0, 1.0})) << threshold;
  }
}

TEST_P(BothPaths, EmptySelectionMeasuresNothingAndTestsNoSample) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const QString file = writeFloat(dir, GetParam(), {48000, 2, 24000, [&](int, std::int64_t k) {
                                                      return k == 5000 ? nan : 0.8f;
                                                    }});
  const Result run = analyse(file, 0, 0.5, -32, std::vector<int>{});
  ASSERT_EQ(run.levels.size(), 50u);
  for (const AudioLevel& l : run.levels) ASSERT_FLOAT_EQ(l.db, -120.0f);
  EXPECT_EQ(run.spans, (std::vector<Span>{{0, 0.5}}));
}

TEST_P(BothPaths, FrameValueIsTheLoudestSelectedChannel) {
  // Channel 0 at 0.1, channel 1 at 0.4 (opposite sign), channel 2 at 0.2.
  const QString file = writeFloat(dir, GetParam(), {48000, 3, 4800, [](int c, std::int64_t) {
                                                      return c == 0 ? 0.1f : c == 1 ? -0.4f : 0.2f;
                                                    }});
  struct Case {
    std::optional<std::vector<int>> channels;
    double amplitude;
  };
  for (const Case& c : {Case{std::nullopt, 0.4}, Case{std::vector<int>{0}, 0.1}, Case{std::vector<int>{2, 0}, 0.2},
                        Case{std::vector<int>{0, 1, 2}, 0.4}}) {
    const Result run = analyse(file, 0, 0.1, -32, c.channels);
    ASSERT_EQ(run.levels.size(), 10u);
    EXPECT_NEAR(run.levels[3].db, 20 * std::log10(c.amplitude), kDbTolerance);
  }
}

TEST_P(BothPaths, WindowsRunAcrossBuffersAndTheLastIsPartial) {
  // Each 480-frame window has its own amplitude; reads and decoded buffers (8,192 and 1,024 frames)
  // never line up with windows, and 100 frames are left for a last, partial window.
  const std::int64_t frames = 480 * 60 + 100;
  auto amplitude = [](std::int64_t w) { return 0.01 * double(w % 37 + 1); };
  const QString file = writeFloat(dir, GetParam(), {48000, 1, frames, [&](int, std::int64_t k) {
                                                      return static_cast<float>(amplitude(k / 480));
                                                    }});
  const Result run = analyse(file, 0, double(frames) / 48000);
  ASSERT_EQ(run.levels.size(), 61u);
  for (size_t w = 0; w < run.levels.size(); ++w) {
    EXPECT_NEAR(run.levels[w].db, 20 * std::log10(amplitude(std::int64_t(w))), kDbTolerance) << w;
    EXPECT_DOUBLE_EQ(run.levels[w].start, double(w) * 0.01) << w;
  }
  EXPECT_DOUBLE_EQ(run.levels.back().end, double(frames) / 48000);
}

TEST_P(BothPaths, SilencesOpenAndCloseAtWindowStartsRelativeToTheRangeStart) {
  const int rate = 48000;
  const QString file = writeFloat(
      dir, GetParam(),
      {rate, 2, rate * 3, stretches({{0.5, true}, {0.5, false}, {0.5, true}, {0.4, false}, {0.6, true}, {0.5, false}}, rate)});
  EXPECT_EQ(analyse(file, 0, 3.0).spans, (std::vector<Span>{{0.5, 1.0}, {1.5, 1.9}, {2.5, 3.0}}));
  // From 0.25 s on, 2 s long: times count from the range start; the silence open at the end closes there.
  const Result part = analyse(file, 0.25, 1.5);
  ASSERT_EQ(part.spans.size(), 2u);
  EXPECT_NEAR(part.spans[0].start, 0.25, kTimeRounding);
  EXPECT_NEAR(part.spans[0].end, 0.75, kTimeRounding);
  EXPECT_NEAR(part.spans[1].start, 1.25, kTimeRounding);
  EXPECT_NEAR(part.spans[1].end, 1.5, kTimeRounding);
  EXPECT_NEAR(part.levels.front().start, 0, kZeroOffsetRounding);
  EXPECT_NEAR(part.levels.back().end, 1.5, kTimeRounding);
}

TEST_P(BothPaths, FailureMessages) {
  const int rate = 48000;
  const QString stereo = writeFloat(dir, GetParam(), {rate, 2, rate, test::constant(0.3f)}, "stereo");
  const float inf = std::numeric_limits<float>::infinity();
  const QString broken = writeFloat(dir, GetParam(), {rate, 2, rate, [&](int c, std::int64_t k) {
                                                        return c == 1 && k == 30000 ? inf : 0.3f;
                                                      }}, "broken");
  const bool file = GetParam() == Path::AudioFile;
  EXPECT_EQ(failure([&] { analyse(stereo, 0, 1.0, -32, std::vector<int>{0, 2}); }),
            QStringLiteral("実際の音声チャンネル数とXMLの指定が一致しません。"));
  EXPECT_EQ(failure([&] { analyse(broken, 0, 1.0); }), QStringLiteral("音声に不正な数値が含まれています。"));
  // The infinity is on channel 1 only: a selection without it reads through.
  EXPECT_EQ(failure([&] { analyse(broken, 0, 1.0, -32, std::vector<int>{0}); }), QStringLiteral("(no failure)"));
  // A range beyond the end of the media, and an empty range.
  const QString outOfRange = file ? QStringLiteral("音声の指定範囲を読み込めません。")
                                  : QStringLiteral("指定区間の音声を読み込めませんでした。");
  EXPECT_EQ(failure([&] { analyse(stereo, 2.0, 1.0); }), outOfRange);
  EXPECT_EQ(failure([&] { analyse(stereo, 0.5, 0.0); }), outOfRange);
  if (file) {
    EXPECT_EQ(failure([&] { analyse(stereo, -0.5, 1.0); }), outOfRange);
    // The declared channel count is checked before anything is read.
    EXPECT_EQ(failure([&] { analyse(stereo, 0, 1.0, -32, std::nullopt, 1); }),
              QStringLiteral("実際の音声チャンネル数とXMLの指定が一致しません。"));
  } else {
    try {
      analyse(stereo, 0, 1.0, -32, std::nullopt, 1);
      ADD_FAILURE() << "no track should fit";
    } catch (const AudioTrackSelectionError& e) {
      EXPECT_EQ(e.total, 1);
      EXPECT_EQ(e.matching, 0);
    }
  }
}

TEST_P(BothPaths, CancellingFromTheLevelCallbackStopsWithinOneBuffer) {
  const int rate = 48000;
  const QString file = GetParam() == Path::AudioFile ? writeFloat(dir, Path::AudioFile, {rate, 2, rate * 4, test::constant(0.2f)})
                                                     : dir.filePath(QStringLiteral("aac.mov"));
  if (GetParam() == Path::AssetReader)
    test::writeMovie(file, {{{{rate, 2, rate * 4, test::sine(300, 0.3, rate)}, AudioCodec::Aac}}});
  AnalysisControl control;
  int levels = 0, afterCancel = 0;
  try {
    AudioAnalysis::silences(QUrl::fromLocalFile(file), MediaTime::zero(), MediaTime(4, 1), -32, std::nullopt,
                            std::nullopt, [&] { control.check(); }, [&](const AudioLevel&) {
                              if (control.isCancelled()) ++afterCancel;
                              if (++levels == 120) control.cancel();
                            });
    FAIL() << "not cancelled";
  } catch (const AnalysisCancelled&) {
  }
  // The rest of the buffer in hand is measured, nothing after it: 8,192 frames are at most 18 windows
  // on the audio-file path, an AAC frame of 1,024 at most 3.
  EXPECT_LE(afterCancel, GetParam() == Path::AudioFile ? 18 : 3);
  EXPECT_LT(levels, 400);
}

INSTANTIATE_TEST_SUITE_P(AudioAnalysis, BothPaths, ::testing::Values(Path::AudioFile, Path::AssetReader),
                         [](const auto& info) { return info.param == Path::AudioFile ? "AudioFile" : "AssetReader"; });

TEST(AudioAnalysis, BothPathsAgreeOnSpeechLikeAudio) {
  QTemporaryDir dir;
  const int rate = 48000;
  AudioContent content{rate, 2, rate * 8, test::speechLike({}, rate)};
  const QString wav = writeFloat(dir, Path::AudioFile, content);
  const QString mov = writeFloat(dir, Path::AssetReader, content);
  const Result a = analyse(wav, 0, 8.0, -40);
  const Result b = analyse(mov, 0, 8.0, -40);
  EXPECT_FALSE(a.spans.empty());
  EXPECT_EQ(a.spans, b.spans);
  EXPECT_EQ(a.levels.size(), b.levels.size());
}

TEST(AudioAnalysis, ThePathsMeasureFromTheirOwnOriginsAndClipTheirEdgesDifferently) {
  // A 44.1 kHz file read from 8/48000 s for 47994/48000 s: neither edge lies on a sample. The reader
  // starts at the nearest sample, 7 (O = 7/44100 - 8/48000 < 0), and stops at sample 44102, past the end
  // D; the audio-file path counts from the rounded start frame 7 and reads round(44100 × D) = 44094
  // frames, ending before D.
  QTemporaryDir dir;
  const int rate = 44100;
  const MediaTime start(8, 48000), duration(47994, 48000);
  const double D = duration.seconds();
  const double R = rate;
  struct Case {
    Path path;
    std::int64_t frames;  // frames measured
    double origin;        // where frame 0 of the range lies, in seconds from `start`
    bool clipped;         // levels and the closing silence are clipped to 0..D
  };
  const double O = 7.0 / 44100 - start.seconds();
  for (const Case c : {Case{Path::AssetReader, 44102 - 7, O, true}, Case{Path::AudioFile, 44094, 0, false}}) {
    SCOPED_TRACE(::testing::PrintToString(c.path));
    const QString file = writeFloat(dir, c.path, {rate, 1, 2 * rate, nullptr}, QStringLiteral("edges"));
    Result run;
    run.spans = AudioAnalysis::silences(QUrl::fromLocalFile(file), start, duration, -40, std::nullopt, std::nullopt,
                                        nullptr, [&](const AudioLevel& l) { run.levels.push_back(l); });
    const std::int64_t windows = (c.frames + 440) / 441;
    ASSERT_EQ(static_cast<std::int64_t>(run.levels.size()), windows);
    // The first window: on the reader it starts before 0 and is reported from 0.
    EXPECT_DOUBLE_EQ(run.levels.front().start, 0);
    EXPECT_DOUBLE_EQ(run.levels.front().end, c.origin + 441 / R);
    EXPECT_DOUBLE_EQ(run.levels[1].start, c.origin + 441 / R);
    // The last, partial window: on the reader it runs past D and is reported up to D.
    EXPECT_DOUBLE_EQ(run.levels.back().start, c.origin + double((windows - 1) * 441) / R);
    const double measuredEnd = c.origin + double(c.frames) / R;
    EXPECT_EQ(measuredEnd > D, c.clipped);
    EXPECT_DOUBLE_EQ(run.levels.back().end, std::min(measuredEnd, D));
    // Digital silence throughout: one silence from the first window to the end of what was measured.
    EXPECT_EQ(run.spans, (std::vector<Span>{{0, std::min(measuredEnd, D)}}));
  }
}

TEST(AudioAnalysis, CompressedAudioFilesAndMoviesFindTheSamePauses) {
  QTemporaryDir dir;
  const int rate = 48000;
  AudioContent content{rate, 2, rate * 3, stretches({{0.5, true}, {0.5, false}, {1.0, true}, {1.0, false}}, rate)};
  const QString m4a = dir.filePath(QStringLiteral("a.m4a"));
  const QString mp4 = dir.filePath(QStringLiteral("a.mp4"));
  const QString mp3 = dir.filePath(QStringLiteral("a.mp3"));
  test::writeMovie(m4a, {{{content, AudioCodec::Aac}}});
  test::writeMovie(mp4, {{{content, AudioCodec::Aac}}, 3.0});
  test::writeMp3(mp3, content);
  for (const QString& file : {m4a, mp4, mp3}) {
    const Result run = analyse(file, 0, 3.0, -40);
    ASSERT_EQ(run.spans.size(), 2u) << file.toStdString();
    // Codec smearing moves an edge by a window at most.
    EXPECT_NEAR(run.spans[0].start, 0.5, kCodecSmearing) << file.toStdString();
    EXPECT_NEAR(run.spans[0].end, 1.0, kCodecSmearing) << file.toStdString();
    EXPECT_NEAR(run.spans[1].start, 2.0, kCodecSmearing) << file.toStdString();
    EXPECT_NEAR(run.spans[1].end, 3.0, kCodecSmearing) << file.toStdString();
  }
}

TEST(AudioAnalysis, AudioStartingLaterIsMeasuredFromItsOwnStart) {
  QTemporaryDir dir;
  const int rate = 48000;
  const QString file = dir.filePath(QStringLiteral("late.mov"));
  test::MovieSpec spec;
  spec.videoSeconds = 3.0;
  spec.audioTracks.push_back({{rate, 1, rate * 2, stretches({{1.0, true}, {1.0, false}}, rate)}, AudioCodec::Pcm16, 1.0});
  test::writeMovie(file, spec);
  const Result run = analyse(file, 0, 3.0);
  ASSERT_FALSE(run.levels.empty());
  EXPECT_NEAR(run.levels.front().start, 1.0, kTimeRounding);
  EXPECT_EQ(run.spans, (std::vector<Span>{{2.0, 3.0}}));
}

// The same bytes under the audio-file path's name (.m4a) and the reader's (.mp4).
QString asMp4(const QString& m4a) {
  QString mp4 = m4a;
  mp4.replace(QStringLiteral(".m4a"), QStringLiteral(".mp4"));
  EXPECT_TRUE(QFile::copy(m4a, mp4));
  return mp4;
}

// Damaged packets in the middle: the decoder skips them, so every sample after them would be measured
// too early and the cut would remove speech. Both paths refuse instead; a range after the damage reads.
TEST(AudioAnalysis, DamagedPacketsStopBothPathsAtTheirTime) {
  QTemporaryDir dir;
  const int rate = 48000;
  const QString m4a = dir.filePath(QStringLiteral("damaged.m4a"));
  test::writeMovie(m4a, {{{{rate, 1, rate * 10, stretches({{5.0, true}, {1.0, false}, {4.0, true}}, rate)},
                           AudioCodec::Aac}}});
  ASSERT_GT(test::zeroPackets(m4a, 3.5, 4.0), 20);
  const QString mp4 = asMp4(m4a);
  for (const QString& file : {m4a, mp4}) {
    SCOPED_TRACE(file.toStdString());
    EXPECT_EQ(failure([&] { analyse(file, 0, 10.0); }),
              QStringLiteral("音声の時間情報に不連続があります。安全のため解析を停止しました。"));
    // From 4.5 s on, the silence is where it was written: 0.5 to 1.5 s into the range.
    const Result after = analyse(file, 4.5, 2.5);
    ASSERT_EQ(after.spans.size(), 1u);
    EXPECT_NEAR(after.spans[0].start, 0.5, kCodecSmearing);
    EXPECT_NEAR(after.spans[0].end, 1.5, kCodecSmearing);
  }
}

// One damaged packet of a 96 kHz AAC file, shorter than a lost stretch, is silence at its time: the file
// reads the same whatever was read of it before. The whole analysis and a clip past the hole, in either
// order and each with the file not yet measured, give what the intact file gives, but for the windows
// of the hole itself.
TEST(AudioAnalysis, AShortHoleReadsTheSameWhateverWasReadBefore) {
  QTemporaryDir dir;
  const int rate = 96000;
  const QString intact = dir.filePath(QStringLiteral("intact.m4a"));
  test::writeMovie(intact, {{{{rate, 1, rate * 12, stretches({{2.0, true}, {0.7, false}, {1.3, true}}, rate)},
                              AudioCodec::Aac}}});
  const Result wholeIntact = analyse(intact, 0, 12.0);
  const Result clipIntact = analyse(intact, 8.0, 3.0);
  ASSERT_FALSE(clipIntact.spans.empty());
  const double hole = 4.98;
  for (const bool wholeFirst : {true, false}) {
    SCOPED_TRACE(wholeFirst ? "whole, then the clip" : "the clip, then whole");
    // A copy of its own: a file's measure is kept once it is taken.
    const QString damaged = dir.filePath(QStringLiteral("damaged%1.m4a").arg(wholeFirst));
    ASSERT_TRUE(QFile::copy(intact, damaged));
    ASSERT_EQ(test::zeroPackets(damaged, hole, hole + 0.005), 1);
    Result whole, clip;
    if (wholeFirst) {
      whole = analyse(damaged, 0, 12.0);
      clip = analyse(damaged, 8.0, 3.0);
    } else {
      clip = analyse(damaged, 8.0, 3.0);
      whole = analyse(damaged, 0, 12.0);
    }
    EXPECT_EQ(clip.spans, clipIntact.spans);
    ASSERT_EQ(clip.levels.size(), clipIntact.levels.size());
    for (size_t i = 0; i < clip.levels.size(); ++i) ASSERT_EQ(clip.levels[i].db, clipIntact.levels[i].db) << i;
    ASSERT_EQ(whole.levels.size(), wholeIntact.levels.size());
    for (size_t i = 0; i < whole.levels.size(); ++i) {
      if (whole.levels[i].end > hole - 0.02 && whole.levels[i].start < hole + 0.03) continue;
      ASSERT_NEAR(whole.levels[i].db, wholeIntact.levels[i].db, 1e-3) << i;
    }
    EXPECT_EQ(whole.spans, wholeIntact.spans);
  }
}

// The channel-filtered copy of the preview reads through the same audio file: it fails too, instead of
// playing the rest of the file early.
TEST(AudioAnalysis, DamagedPacketsFailTheFilteredPreviewCopy) {
  test::ensureApplication();
  test::ScopedTemporaryFolder temporary;
  QTemporaryDir dir;
  const int rate = 48000;
  const QString m4a = dir.filePath(QStringLiteral("damaged.m4a"));
  test::writeMovie(m4a, {{{{rate, 2, rate * 4, test::sine(300, 0.3, rate)}, AudioCodec::Aac}}});
  ASSERT_GT(test::zeroPackets(m4a, 1.5, 2.0), 20);
  const auto source = std::make_shared<MediaAsset>(QUrl::fromLocalFile(m4a));
  EXPECT_THROW(PreviewPlayback::filteredPreview(source, {0}, 2, nullptr), AudioTimeDiscontinuity);
}

// Audio that begins late, through an empty edit: both paths measure it at its presentation time, as
// the preview plays it, and nothing before it.
TEST(AudioAnalysis, LateAudioIsMeasuredWhereThePreviewPlaysIt) {
  test::ensureApplication();
  test::ScopedTemporaryFolder temporary;
  QTemporaryDir dir;
  const int rate = 48000;
  const QString m4a = dir.filePath(QStringLiteral("late.m4a"));
  // Silences 1.5 to 2.5 s and 5 to 6 s after the first written sample.
  const double late = 2.978;
  test::writeMovie(m4a, {{{{rate, 1, rate * 7,
                            stretches({{1.5, true}, {1.0, false}, {2.5, true}, {1.0, false}, {1.0, true}}, rate)},
                           AudioCodec::Aac, late}}});
  const QString mp4 = asMp4(m4a);
  const MediaAsset asset(QUrl::fromLocalFile(m4a));
  ASSERT_EQ(asset.audioTracks().size(), 1u);
  // The track starts with the encoder's priming, kept when the track starts late.
  const double first = asset.audioTracks()[0].timeRange.start.seconds();
  ASSERT_NEAR(first, late, 1024.0 / rate + kTimeRounding);

  const Result file = analyse(m4a, 0, 10.0);
  const Result reader = analyse(mp4, 0, 10.0);
  // The same levels and silences on both paths, from the first sample on.
  ASSERT_EQ(file.levels.size(), reader.levels.size());
  ASSERT_FALSE(file.levels.empty());
  EXPECT_NEAR(file.levels.front().start, first, kTimeRounding);
  for (size_t i = 0; i < file.levels.size(); ++i) {
    ASSERT_NEAR(file.levels[i].start, reader.levels[i].start, kTimeRounding) << i;
    ASSERT_NEAR(file.levels[i].end, reader.levels[i].end, kTimeRounding) << i;
    ASSERT_FLOAT_EQ(file.levels[i].db, reader.levels[i].db) << i;
  }
  ASSERT_EQ(file.spans.size(), reader.spans.size());
  std::vector<Span> pauses;  // the written ones; the priming is a short silence of its own
  for (size_t i = 0; i < file.spans.size(); ++i) {
    EXPECT_NEAR(file.spans[i].start, reader.spans[i].start, kTimeRounding) << i;
    EXPECT_NEAR(file.spans[i].end, reader.spans[i].end, kTimeRounding) << i;
    if (file.spans[i].end - file.spans[i].start > 0.5) pauses.push_back(file.spans[i]);
  }
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_NEAR(pauses[0].start, late + 1.5, kCodecSmearing);
  EXPECT_NEAR(pauses[1].end, late + 6.0, kCodecSmearing);
  EXPECT_GE(file.spans.front().start, first - kTimeRounding) << "nothing before the first sample is measured";

  // Each measured pause plays silent in the preview, and the speech between and after plays loud.
  auto playedLevel = [&](double from, double to) {
    const MediaTime start = MediaTime::fromSeconds(from, rate), length = MediaTime::fromSeconds(to - from, rate);
    auto composition = PreviewPlayback::composition({EditPiece(QUrl::fromLocalFile(m4a), start, length, length)});
    const std::vector<float> out = CompositionRenderer(composition).renderRange(MediaTime::zero(), length);
    double sum = 0;
    for (float v : out) sum += double(v) * v;
    return out.empty() ? -120.0 : 20 * std::log10(std::max(std::sqrt(sum / double(out.size())), 1e-6));
  };
  const double margin = 2 * kCodecSmearing;
  for (const Span& pause : pauses) EXPECT_LT(playedLevel(pause.start + margin, pause.end - margin), -40) << pause.start;
  EXPECT_GT(playedLevel(pauses[0].end + margin, pauses[1].start - margin), -10);
  EXPECT_GT(playedLevel(pauses[1].end + margin, late + 7.0 - margin), -10);
}

TEST(AudioAnalysis, UnreadableMediaIsRefusedBeforeAnythingElse) {
  QTemporaryDir dir;
  const QString file = writeFloat(dir, Path::AudioFile, {48000, 1, 4800, nullptr}, QStringLiteral("Interview"));
  struct Deny : files::AccessPolicy {
    bool isReadable(const QString&) const override { return false; }
  };
  auto previous = files::setAccessPolicy(std::make_shared<Deny>());
  const QString message = failure([&] { analyse(file, 0, 0.1); });
  files::setAccessPolicy(previous);
  EXPECT_EQ(message, QStringLiteral("素材を読めません：Interview.wav。「素材フォルダへのアクセス」で素材の入ったフォルダを選んでください。"));
  // A cancelled run stops at the very first checkpoint, before the file is looked at.
  EXPECT_THROW(AudioAnalysis::silences(QUrl::fromLocalFile(dir.filePath("missing.wav")), MediaTime::zero(), MediaTime(1, 1),
                                       -32, std::nullopt, std::nullopt, [] { throw AnalysisCancelled(); }, nullptr),
               AnalysisCancelled);
}

TEST(AudioAnalysis, TruncatedFiles) {
  QTemporaryDir dir;
  const int rate = 48000;
  AudioContent content{rate, 2, rate * 4, test::sine(200, 0.3, rate)};
  // A compressed audio file whose index promises more than its data holds.
  const QString m4a = dir.filePath(QStringLiteral("cut.m4a"));
  test::writeMovie(m4a, {{{content, AudioCodec::Aac}}, 0, true});
  test::truncateFile(m4a, QFileInfo(m4a).size() / 2);
  EXPECT_EQ(failure([&] { analyse(m4a, 0, 4.0); }), QStringLiteral("音声の読み込みが途中で終了しました。"));
  // A movie cut before its index does not open: that is the refusal, not a count of zero audio tracks.
  const QString mov = dir.filePath(QStringLiteral("cut.mov"));
  test::writeMovie(mov, {{{content, AudioCodec::Aac}}});
  test::truncateFile(mov, QFileInfo(mov).size() / 2);
  try {
    analyse(mov, 0, 4.0);
    ADD_FAILURE() << "analysed a movie without its index";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
    EXPECT_EQ(e.description(), QStringLiteral("Invalid data found when processing input"));
  }
  // A movie whose index is intact but whose data is cut short fails with the reader's error.
  const QString fast = dir.filePath(QStringLiteral("fast.mov"));
  test::writeMovie(fast, {{{content, AudioCodec::Aac}}, 0, true});
  test::truncateFile(fast, QFileInfo(fast).size() / 2);
  try {
    analyse(fast, 0, 4.0);
    ADD_FAILURE() << "a truncated movie was analysed as if whole";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
  }
}

// --- media that users bring ---------------------------------------------------------------------------

// A pause of a fixture, in frames of the content as written.
struct Pause {
  std::int64_t from, to;
};

// A voice-like tone (0.4 peak, about -11 dBFS) with pauses of quiet noise (about -70 dBFS) placed by
// frame count: a background that a voice encoder with discontinuous transmission codes as comfort noise.
test::SampleGenerator pausedTone(int rate, std::vector<Pause> pauses) {
  const test::SampleGenerator noise = test::speechLike({{}, {1.0}, 0.0, 0.0003, 140, 7}, rate);
  return [=](int channel, std::int64_t frame) {
    for (const Pause& p : pauses)
      if (frame >= p.from && frame < p.to) return noise(channel, frame);
    const double t = double(frame) / rate;
    return static_cast<float>(0.25 * std::sin(2 * M_PI * 330 * t) + 0.15 * std::sin(2 * M_PI * 710 * t));
  };
}

// The same bytes under a name that the asset-reader path takes (the container is told by its content).
QString asReaderMedia(const QString& file) {
  const QString copy = file + QStringLiteral(".media");
  EXPECT_TRUE(QFile::copy(file, copy));
  return copy;
}

// The silences found within the content agree with its pauses, moved by `delay` frames, to within one
// 10 ms window. What a codec adds around the content (its start-up, its delay, its padding after the
// last frame) is silent too, and not a pause of the content.
void expectPauses(std::vector<Span> spans, const std::vector<Pause>& pauses, std::int64_t delay,
                  std::int64_t frames, int rate, double rangeStart) {
  constexpr double kOneWindow = 0.01 + 1e-6;
  const double first = double(delay) / rate - rangeStart + kOneWindow;
  const double last = double(frames + delay) / rate - rangeStart - kOneWindow;
  std::erase_if(spans, [&](const Span& s) { return s.end <= first || s.start >= last; });
  ASSERT_EQ(spans.size(), pauses.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(spans[i].start, double(pauses[i].from + delay) / rate - rangeStart, kOneWindow);
    EXPECT_NEAR(spans[i].end, double(pauses[i].to + delay) / rate - rangeStart, kOneWindow);
  }
}

// Files made the way cameras, phones, recorders and editing programs write them, each read whole and
// from a later point to past its end, on both paths where both apply: every one reads, and its
// silences are the pauses written into it, placed by frame count.
TEST(AudioAnalysis, MediaThatUsersBringIsReadAndItsPausesFound) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    const char* file;
    int rate;
    // Writes the content; returns false when this machine cannot (the case is skipped).
    std::function<bool(const QString&, const AudioContent&)> write;
    bool audioFilePath;  // the extension goes to the audio-file path; the reader path reads a copy
    std::int64_t delay;  // frames the decoded audio lags the written content by
  };
  auto m4aWithGap = [](std::int64_t gap) {
    return [gap](const QString& path, const AudioContent& content) {
      test::AudioTrackSpec track{content, AudioCodec::Aac};
      track.gapAtFrame = 1024 * 30;  // before the first pause
      track.gapFrames = gap;
      test::writeMovie(path, {{track}});
      return true;
    };
  };
  // An MP3 stream without its tag keeps LAME's encoder delay (576) and the decoder's (529).
  constexpr std::int64_t kMp3Delay = 576 + 529;
  const Case cases[] = {
      {"ALAC in CAF, as FFmpeg writes it", "alac.caf", 44100,
       [](const QString& path, const AudioContent& content) {
         test::writeMovie(path, {{{content, AudioCodec::Alac}}});
         return true;
       },
       true, 0},
      {"AAC with a 1 ms gap in its time stamps", "gap1.m4a", 48000, m4aWithGap(48), true, 0},
      {"AAC with a 10 ms gap in its time stamps", "gap10.m4a", 48000, m4aWithGap(480), true, 0},
      {"AAC with a 19 ms gap in its time stamps", "gap19.m4a", 48000, m4aWithGap(912), true, 0},
      {"an MP3 stream in a WAV", "mp3.wav", 44100,
       [](const QString& path, const AudioContent& content) {
         if (!test::canWriteMp3()) return false;
         test::writeMp3(path, content);
         return true;
       },
       true, kMp3Delay},
      {"AMR-NB with SID and NO_DATA frames", "voice.amr", 8000,
       [](const QString& path, const AudioContent& content) {
         const std::vector<int> types = test::writeAmrNb(path, content);
         EXPECT_GT(types[8], 0) << "no SID frame";
         EXPECT_GT(types[15], 0) << "no NO_DATA frame";
         return true;
       },
       false, 0},
      {"AMR-NB in a 3GPP phone file", "voice.3gp", 8000,
       [](const QString& path, const AudioContent& content) {
         test::writeAmrNb(path, content);
         return true;
       },
       false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four seconds: pauses of 0.6 s and 0.9 s between bursts, on 10 ms windows.
    const int rate = c.rate;
    const std::int64_t w = rate / 100;
    const std::vector<Pause> pauses{{100 * w, 160 * w}, {250 * w, 340 * w}};
    const std::int64_t frames = 400 * w;
    const AudioContent content{rate, 1, frames, pausedTone(rate, pauses)};
    const QString file = dir.filePath(QString::fromLatin1(c.file));
    if (!c.write(file, content)) continue;
    const double seconds = double(frames) / rate;
    // AMR's pauses take a few bytes a second: its length is not guessed from a bit rate.
    if (rate == 8000) {
      const MediaAsset asset(QUrl::fromLocalFile(file));
      ASSERT_EQ(asset.audioTracks().size(), 1u);
      EXPECT_EQ(asset.audioTracks()[0].timeRange.duration, MediaTime(frames, rate));
    }
    std::vector<QString> paths{c.audioFilePath ? file : QString(), asReaderMedia(file)};
    for (const QString& path : paths) {
      if (path.isEmpty()) continue;
      SCOPED_TRACE(path.toStdString());
      // Whole, and to half a second past the end.
      try {
        expectPauses(analyse(path, 0, seconds + 0.5).spans, pauses, c.delay, frames, rate, 0);
      } catch (const Error& e) {
        ADD_FAILURE() << e.description().toStdString();
      }
      // From between the pauses (after the gap), on the audio-file path, which counts frames: a seek.
      if (path != file) continue;
      try {
        const double from = 2.0;
        expectPauses(analyse(path, from, seconds + 0.5 - from).spans, {pauses[1]}, c.delay, frames, rate, from);
      } catch (const Error& e) {
        ADD_FAILURE() << e.description().toStdString();
      }
    }
  }
}

// A file that does not open is refused with the reason on every path that reads it (the analysis, the
// channel-filtered copy, the preview), not as a file without audio: a container that is not read says
// so by name, a file cut before its index says what FFmpeg found. A file that opens but holds only
// video still gets the track refusal.
TEST(AudioAnalysis, AFileThatDoesNotOpenIsRefusedWithItsReasonOnEveryPath) {
  test::ensureApplication();
  test::ScopedTemporaryFolder temporary;
  QTemporaryDir dir;
  const int rate = 48000;
  const AudioContent content{rate, 2, rate, test::sine(440, 0.3, rate)};
  struct Case {
    const char* file;
    test::MovieSpec spec;
    const char* reason;  // empty: the track refusal
  };
  const Case cases[] = {
      {"camera.mts", {{{content, AudioCodec::Ac3}}, 1.0}, "not a container that is read: mpegts"},
      {"deck.mxf", {{{content, AudioCodec::Pcm16Le}}, 1.0}, "not a container that is read: mxf"},
      {"master.flac", {{{content, AudioCodec::Flac}}}, "not a container that is read: flac"},
      {"sound.au", {{{content, AudioCodec::Pcm16}}}, "not a container that is read: au"},
      {"cut.mov", {{{content, AudioCodec::Aac}}}, "Invalid data found when processing input"},
      {"video.mp4", {{}, 1.0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    test::writeMovie(path, c.spec);
    // Cut before its index, which this writer puts at the end.
    if (path.endsWith(QLatin1String("cut.mov"))) test::truncateFile(path, QFileInfo(path).size() / 2);
    const QUrl url = QUrl::fromLocalFile(path);
    const std::function<void()> paths[] = {
        [&] { analyse(path, 0, 1.0); },
        [&] { PreviewPlayback::filteredPreview(std::make_shared<MediaAsset>(url), {0}, std::nullopt, nullptr); },
        [&] { PreviewPlayback::composition({EditPiece(url, MediaTime(0, 1), MediaTime(1, 1), MediaTime(1, 1))}); },
    };
    for (const auto& read : paths) {
      try {
        read();
        ADD_FAILURE() << "read";
      } catch (const AudioTrackSelectionError& e) {
        EXPECT_STREQ(c.reason, "") << e.description().toStdString();
        EXPECT_EQ(e.total, 0);
      } catch (const PlatformError& e) {
        EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
        EXPECT_EQ(e.description(), QString::fromUtf8(c.reason));
      }
    }
  }
}

TEST(SourceAudioTrack, OnRealFiles) {
  QTemporaryDir dir;
  const int rate = 48000;
  const QString two = dir.filePath(QStringLiteral("two.mov"));
  test::MovieSpec spec;
  spec.videoSeconds = 0.5;
  spec.audioTracks.push_back({{rate, 1, rate / 2, nullptr}, AudioCodec::Pcm16});
  spec.audioTracks.push_back({{rate, 2, rate / 2, nullptr}, AudioCodec::Aac});
  test::writeMovie(two, spec);
  const MediaAsset asset(QUrl::fromLocalFile(two));
  const MediaTrack stereo = sourceAudioTrack(asset, 2);
  EXPECT_EQ(stereo.formatDescriptions.at(0).audio->channelsPerFrame, 2);
  EXPECT_EQ(stereo.streamIndex, asset.audioTracks().at(1).streamIndex);
  EXPECT_EQ(sourceAudioTrack(asset, 1).formatDescriptions.at(0).audio->channelsPerFrame, 1);
  auto selectionError = [](const MediaAsset& a, std::optional<int> count) {
    try {
      sourceAudioTrack(a, count);
    } catch (const AudioTrackSelectionError& e) {
      return e;
    }
    return AudioTrackSelectionError(QStringLiteral("none"), -1, -1, std::nullopt);
  };
  auto e = selectionError(asset, std::nullopt);
  EXPECT_EQ(e.filename, QStringLiteral("two.mov"));
  EXPECT_EQ(e.total, 2);
  EXPECT_EQ(e.matching, 2);
  e = selectionError(asset, 6);
  EXPECT_EQ(e.total, 2);
  EXPECT_EQ(e.matching, 0);

  const QString video = dir.filePath(QStringLiteral("video.mp4"));
  test::writeMovie(video, {{}, 0.5});
  const QString text = dir.filePath(QStringLiteral("notes.mov"));
  QFile f(text);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a movie");
  f.close();
  for (const QString& path : {video, text, dir.filePath(QStringLiteral("missing.mov"))}) {
    e = selectionError(MediaAsset(QUrl::fromLocalFile(path)), 2);
    EXPECT_EQ(e.total, 0) << path.toStdString();
    EXPECT_EQ(e.matching, 0) << path.toStdString();
  }
}

// --- the pieces of both paths, with plain numbers ------------------------------------------------------

TEST(WindowSum, FrameValueIsTheLargestSelectedSquareInEitherLayout) {
  // Three frames of three channels; the same samples interleaved and one array per channel.
  const float interleaved[] = {0.1f, -0.4f, 0.2f, 0.3f, 0.0f, -0.5f, -0.2f, 0.1f, 0.0f};
  const float c0[] = {0.1f, 0.3f, -0.2f}, c1[] = {-0.4f, 0.0f, 0.1f}, c2[] = {0.2f, -0.5f, 0.0f};
  const float* const planar[] = {c0, c1, c2};
  const auto sq = [](float x) { return double(x) * double(x); };
  struct Case {
    const char* name;
    std::vector<int> selected;
    double sum;  // of the three frame values
  };
  const Case cases[] = {
      {"no selection measures 0", {}, 0},
      {"one channel", {0}, sq(0.1f) + sq(0.3f) + sq(-0.2f)},
      {"two channels, in either order", {2, 1}, sq(-0.4f) + sq(-0.5f) + sq(0.1f)},
      {"every channel", {0, 1, 2}, sq(-0.4f) + sq(-0.5f) + sq(-0.2f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioAnalysis::detail::WindowSum a(3, c.selected), b(3, c.selected);
    EXPECT_EQ(a.addInterleaved(interleaved, 3, 0, 3), 3);
    EXPECT_EQ(b.addDeinterleaved(planar, 0, 3), 3);
    ASSERT_TRUE(a.full());
    EXPECT_DOUBLE_EQ(a.rms(), std::sqrt(c.sum / 3));
    EXPECT_DOUBLE_EQ(b.rms(), a.rms());
  }
}

TEST(WindowSum, TakesOnlyWhatTheOpenWindowHoldsAndCarriesAcrossPushes) {
  const float samples[] = {0.5f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f};
  AudioAnalysis::detail::WindowSum sum(4, {0});
  EXPECT_EQ(sum.addInterleaved(samples, 1, 0, 3), 3);
  EXPECT_FALSE(sum.full());
  EXPECT_EQ(sum.addInterleaved(samples, 1, 3, 3), 1);  // one more fills the window of 4
  ASSERT_TRUE(sum.full());
  EXPECT_DOUBLE_EQ(sum.rms(), 0.5);
  sum.clear();
  EXPECT_EQ(sum.frames(), 0);
  EXPECT_EQ(sum.addInterleaved(samples, 1, 4, 2), 2);  // a partial window is measured over its own frames
  EXPECT_DOUBLE_EQ(sum.rms(), 0.25);
}

TEST(WindowSum, ASelectedSampleThatIsNotFiniteFails) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float bad : {nan, inf, -inf}) {
    const float stereo[] = {0.1f, bad, 0.1f, 0.1f};
    EXPECT_EQ(failure([&] { AudioAnalysis::detail::WindowSum(4, {0, 1}).addInterleaved(stereo, 2, 0, 2); }),
              QStringLiteral("音声に不正な数値が含まれています。"));
    // Unselected, it is never looked at.
    EXPECT_EQ(failure([&] { AudioAnalysis::detail::WindowSum(4, {0}).addInterleaved(stereo, 2, 0, 2); }),
              QStringLiteral("(no failure)"));
    EXPECT_EQ(failure([&] { AudioAnalysis::detail::WindowSum(4, {}).addInterleaved(stereo, 2, 0, 2); }),
              QStringLiteral("(no failure)"));
  }
}

// --- every channel count and selection against the frame-by-frame formula ------------------------------

// The frame-by-frame formula of a window's rms, kept here as the reference the measured levels must
// equal to the last bit: a frame's value is the largest square of its selected samples, each widened to
// double; frames are added in order into a partial sum that starts from 0 with every buffer and every
// window, and each partial sum is added to its window's sum. `buffers` are the frame counts of the
// buffers over `interleaved` (frame k, channel c at k × C + c), in order; the last window may be partial.
std::vector<double> frameByFrameRms(const std::vector<float>& interleaved, int C, const std::vector<std::int64_t>& buffers,
                                    const std::vector<int>& selected, std::int64_t window) {
  std::vector<double> out;
  double sum = 0;
  std::int64_t n = 0, frame = 0;
  for (const std::int64_t count : buffers) {
    for (std::int64_t k = 0; k < count;) {
      const std::int64_t take = std::min(window - n, count - k);
      double partial = 0;
      for (std::int64_t j = 0; j < take; ++j, ++frame) {
        double best = 0;
        for (int c : selected) {
          const double x = interleaved[size_t(frame * C + c)];
          best = std::max(best, x * x);
        }
        partial += best;
      }
      sum += partial;
      n += take;
      k += take;
      if (n == window) {
        out.push_back(std::sqrt(sum / double(n)));
        sum = 0;
        n = 0;
      }
    }
  }
  if (n > 0) out.push_back(std::sqrt(sum / double(n)));
  return out;
}

float frameByFrameDb(double rms) { return static_cast<float>(20.0 * std::log10(std::max(rms, 0.000001))); }

// Samples whose sums change in the last bits when the order of the additions changes: every bit of the
// mantissa used, magnitudes spread over 2^-20 to 1, either sign; the same for the same channel and frame.
float scrambled(int channel, std::int64_t frame) {
  std::uint64_t z = static_cast<std::uint64_t>(frame) * 64 + static_cast<std::uint64_t>(channel) + 0x9E3779B97F4A7C15u;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  z ^= z >> 31;
  const double unit = double(z >> 40) / double(1 << 24);  // 0 to 1, 24 bits
  const int octave = int(z & 31) % 21;
  return static_cast<float>((z & 32 ? -unit : unit) * std::ldexp(1.0, -octave));
}

// Every subset of C channels, ascending, the empty one included; every channel also in reverse order.
std::vector<std::vector<int>> everySelection(int C) {
  std::vector<std::vector<int>> out;
  for (unsigned mask = 0; mask < (1u << C); ++mask) {
    std::vector<int> selected;
    for (int c = 0; c < C; ++c)
      if (mask & (1u << c)) selected.push_back(c);
    out.push_back(selected);
  }
  std::vector<int> reversed;
  for (int c = C - 1; c >= 0; --c) reversed.push_back(c);
  out.push_back(reversed);
  return out;
}

TEST(WindowSum, EveryChannelCountAndSelectionSumsAsTheFrameByFrameFormula) {
  // Buffers of uneven sizes, so that windows start and end anywhere in them and span several; in both
  // layouts, with channel counts up to 12 (beyond those that have code of their own).
  const std::int64_t window = 480;
  const std::vector<std::int64_t> buffers{1024, 1, 479, 2000, 481, 7, 960, 333, 1};
  std::int64_t frames = 0;
  for (std::int64_t b : buffers) frames += b;
  for (int C = 1; C <= 12; ++C) {
    std::vector<float> interleaved(size_t(frames * C));
    for (std::int64_t k = 0; k < frames; ++k)
      for (int c = 0; c < C; ++c) interleaved[size_t(k * C + c)] = scrambled(c, k);
    std::vector<std::vector<int>> selections;
    if (C <= 8) {
      selections = everySelection(C);
    } else {
      selections = {{}, {0}, {C - 1}, {1, C - 2}, {0, 2, 4, 6, 8}};
      selections.emplace_back();
      for (int c = 0; c < C; ++c) selections.back().push_back(c);
    }
    for (const std::vector<int>& selected : selections) {
      SCOPED_TRACE(::testing::Message() << C << " channels, selection " << ::testing::PrintToString(selected));
      const std::vector<double> expected = frameByFrameRms(interleaved, C, buffers, selected, window);
      // The asset reader's interleaved buffers and the audio file's one array per channel.
      AudioAnalysis::detail::WindowSum reader(window, selected), file(window, selected);
      std::vector<double> fromReader, fromFile;
      std::int64_t at = 0;
      for (const std::int64_t count : buffers) {
        const float* samples = interleaved.data() + at * C;
        std::vector<std::vector<float>> planes(static_cast<size_t>(C));
        std::vector<const float*> channels;
        for (int c = 0; c < C; ++c) {
          for (std::int64_t k = 0; k < count; ++k) planes[size_t(c)].push_back(samples[k * C + c]);
          channels.push_back(planes[size_t(c)].data());
        }
        // As each path pushes a buffer: as much as the open window takes, closing it when full.
        const auto closeFull = [](AudioAnalysis::detail::WindowSum& sum, std::vector<double>& out) {
          if (!sum.full()) return;
          out.push_back(sum.rms());
          sum.clear();
        };
        for (std::int64_t k = 0; k < count; closeFull(reader, fromReader))
          k += reader.addInterleaved(samples, C, k, count - k);
        for (std::int64_t k = 0; k < count; closeFull(file, fromFile))
          k += file.addDeinterleaved(channels.data(), k, count - k);
        at += count;
      }
      if (reader.frames() > 0) fromReader.push_back(reader.rms());
      if (file.frames() > 0) fromFile.push_back(file.rms());
      // Exactly equal, not nearly.
      EXPECT_EQ(fromReader, expected);
      EXPECT_EQ(fromFile, expected);
    }
  }
}

TEST_P(BothPaths, LevelsOfOneToEightChannelsInEverySelectionAreTheFrameByFrameOnes) {
  // 0.3 s from 12.5 ms on: two reads of the audio file (8,192 frames, then the rest) and the reader's
  // buffers, neither in step with the windows of 480 frames.
  const int rate = 48000;
  const std::int64_t startFrame = 600, rangeFrames = 14400;
  const MediaTime start(startFrame, rate), duration(rangeFrames, rate);
  for (int C = 1; C <= 8; ++C) {
    const QString file = writeFloat(dir, GetParam(), {rate, C, rate / 2, scrambled}, QStringLiteral("c%1").arg(C));
    // What the path measures, buffer by buffer: the audio file's reads of the generated frames, or what
    // the asset reader delivers for the range.
    std::vector<float> interleaved;
    std::vector<std::int64_t> buffers;
    if (GetParam() == Path::AudioFile) {
      for (std::int64_t k = 0; k < rangeFrames; ++k)
        for (int c = 0; c < C; ++c) interleaved.push_back(scrambled(c, startFrame + k));
      for (std::int64_t done = 0; done < rangeFrames; done += 8192) buffers.push_back(std::min<std::int64_t>(8192, rangeFrames - done));
    } else {
      const MediaAsset asset(QUrl::fromLocalFile(file));
      AssetReader reader(asset, sourceAudioTrack(asset, std::nullopt));
      reader.setTimeRange(MediaTimeRange{start, duration});
      ASSERT_TRUE(reader.startReading());
      while (auto buffer = reader.copyNextSampleBuffer()) {
        // Linear PCM starts exactly at the range, so every window is reported.
        if (buffers.empty()) {
          ASSERT_EQ(buffer->presentationTimeStamp.seconds(), start.seconds());
        }
        const auto* samples = reinterpret_cast<const float*>(buffer->data->constData());
        interleaved.insert(interleaved.end(), samples, samples + buffer->data->size() / 4);
        buffers.push_back(buffer->data->size() / 4 / C);
      }
      ASSERT_GT(buffers.size(), 2u);
    }
    std::vector<int> everyChannel(static_cast<size_t>(C));
    std::iota(everyChannel.begin(), everyChannel.end(), 0);
    std::vector<std::optional<std::vector<int>>> selections{std::nullopt};
    for (const std::vector<int>& s : everySelection(C)) selections.emplace_back(s);
    for (const auto& selection : selections) {
      SCOPED_TRACE(::testing::Message() << C << " channels, selection "
                                        << (selection ? ::testing::PrintToString(*selection) : "every channel"));
      const std::vector<int> selected = selection ? *selection : everyChannel;
      std::vector<float> expected;
      for (double rms : frameByFrameRms(interleaved, C, buffers, selected, 480)) expected.push_back(frameByFrameDb(rms));
      std::vector<float> measured;
      AudioAnalysis::silences(QUrl::fromLocalFile(file), start, duration, -40, selection, C, nullptr,
                              [&](const AudioLevel& l) { measured.push_back(l.db); });
      ASSERT_EQ(measured, expected);
    }
  }
}

TEST(WindowRules, TheReaderClipsToTheRangeAndTheAudioFileDoesNot) {
  // 1,000 frames per second, windows of 10 frames, a range of D = 0.025 s.
  const double R = 1000, D = 0.025;
  struct Case {
    const char* name;
    double O;
    std::int64_t frames;  // counted through the window's last frame
    std::int64_t n;
    Span reader;          // reported when start < end
    Span audioFile;
  };
  const Case cases[] = {
      {"wholly before 0 on the reader: empty", -0.025, 10, 10, {0, -0.015}, {0, 0.01}},
      {"across 0: clipped to start at 0", -0.025, 30, 10, {0, 0.005}, {0.02, 0.025}},
      {"inside the range: as measured", 0, 20, 10, {0.01, 0.02}, {0.01, 0.02}},
      {"across D: clipped to end at D", 0, 30, 10, {0.02, 0.025}, {0.02, 0.025}},
      {"wholly past D: empty on the reader, start unclipped on the audio file", 0, 40, 10, {D, D}, {0.03, D}},
      {"a partial last window", 0, 23, 3, {0.02, 0.023}, {0.02, 0.023}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Span reader = AudioAnalysis::detail::readerWindow(c.O, c.frames, c.n, R, D);
    EXPECT_NEAR(reader.start, c.reader.start, kTimeRounding);
    EXPECT_NEAR(reader.end, c.reader.end, kTimeRounding);
    const Span file = AudioAnalysis::detail::audioFileWindow(c.frames, c.n, R, D);
    EXPECT_NEAR(file.start, c.audioFile.start, kTimeRounding);
    EXPECT_NEAR(file.end, c.audioFile.end, kTimeRounding);
  }
}

// --- keepRanges ---------------------------------------------------------------------------------------

std::vector<Span> frames(std::vector<std::pair<double, double>> ranges, double F) {
  std::vector<Span> out;
  for (auto [a, b] : ranges) out.push_back(Span{a * F, b * F});
  return out;
}

void expectRanges(const std::vector<Span>& actual, const std::vector<Span>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_NEAR(actual[i].start, expected[i].start, kFrameTimeRounding) << i;
    EXPECT_NEAR(actual[i].end, expected[i].end, kFrameTimeRounding) << i;
  }
}

TEST(KeepRanges, WorkedExample) {
  const double F = 1.0 / 25;
  expectRanges(AudioAnalysis::keepRanges({{2.0, 3.0}}, 10, CutSettings(), F), frames({{0, 55}, {71, 250}}, F));
}

TEST(KeepRanges, Cases) {
  const double F = 1.0 / 25;
  const CutSettings none(-32, 0.25, 0, 0);
  struct Case {
    const char* name;
    std::vector<Span> silences;
    double duration;
    CutSettings settings;
    std::vector<Span> expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"no silences", {}, 10, CutSettings(), frames({{0, 250}}, F)},
      {"clip of half a frame keeps nothing", {}, 0.5 * F, CutSettings(), {}},
      {"cut from 0 leaves no first range", {{0, 2}}, 10, none, frames({{50, 250}}, F)},
      {"cut to the end leaves no last range", {{8, 10}}, 10, none, frames({{0, 200}}, F)},
      {"touching cuts merge", {{1, 2}, {2, 3}}, 10, none, frames({{0, 25}, {75, 250}}, F)},
      {"overlapping cuts merge", {{1, 2.5}, {2, 3}}, 10, none, frames({{0, 25}, {75, 250}}, F)},
      {"more than half a frame between cuts stays", {{1, 2}, {2 + F, 3}}, 10, none,
       frames({{0, 25}, {50, 51}, {75, 250}}, F)},
      {"shorter than the minimum by a hair", {{1, 1.25 - 1e-12}}, 10, none, frames({{0, 250}}, F)},
      {"exactly the minimum", {{1, 1.25}}, 10, none, frames({{0, 25}, {31, 250}}, F)},
      {"not a number never qualifies", {{nan, 2}, {1, nan}}, 10, none, frames({{0, 250}}, F)},
      {"edge within 1e-8 frame counts as on it", {{1 - 1e-10, 2 + 1e-10}}, 10, none, frames({{0, 25}, {50, 250}}, F)},
      {"padding eats the whole silence", {{1, 1.3}}, 10, CutSettings(), frames({{0, 250}}, F)},
      {"cut past the clip end is limited to it", {{9, 12}}, 10, none, frames({{0, 225}}, F)},
      {"10.0000005 frames use 10", {}, 10.0000005 * F, none, frames({{0, 10}}, F)},
      {"9.9999995 frames also use 10", {}, 9.9999995 * F, none, frames({{0, 10}}, F)},
      {"9.99 frames use 9", {}, 9.99 * F, none, frames({{0, 9}}, F)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectRanges(AudioAnalysis::keepRanges(c.silences, c.duration, c.settings, F), c.expected);
  }
}

}  // namespace
}  // namespace morvex
