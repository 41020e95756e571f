#include "platform/media/asset_reader.h"
#include "platform/media/audio_file.h"
#include "platform/media/media_asset.h"
#include "tests/support/media_fixtures.h"

extern "C" {
#include <libavutil/error.h>
}

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace morvex {
namespace {

using test::AudioCodec;
using test::AudioContent;
using test::SampleEncoding;
using test::SoundContainer;

// Every channel a sine of its own frequency and amplitude, so that channel order and level both show.
test::SampleGenerator channelSines(int rate) {
  return [rate](int channel, std::int64_t frame) {
    const double amplitude = 0.05 + 0.05 * channel;
    // Low enough for a low-frequency-effects channel of a lossy codec to keep it.
    const double frequency = 60.0 + 8.0 * channel;
    return static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * double(frame) / rate));
  };
}

// Silence, then a loud burst from `onset` on: shows where the file's frame 0 really is.
test::SampleGenerator burstFrom(std::int64_t onset, int rate) {
  return [=](int, std::int64_t frame) {
    return frame < onset ? 0.0f : static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * double(frame) / rate));
  };
}

enum class Kind { Sound, Movie, Mp3 };

struct FormatCase {
  const char* name;
  const char* extension;
  Kind kind;
  SoundContainer container = SoundContainer::Wav;
  SampleEncoding encoding = SampleEncoding::Int16;
  AudioCodec codec = AudioCodec::Pcm16;
  int rate = 48000;
  int channels = 2;
  bool lossy() const { return kind == Kind::Mp3 || (kind == Kind::Movie && codec == AudioCodec::Aac); }
  // Largest difference from the generated values that the encoding allows.
  double tolerance() const {
    if (lossy()) return 0;  // compared by level instead
    if (kind == Kind::Sound) return encoding == SampleEncoding::Int16 ? 1.0 / 16000 : 1e-6;
    return codec == AudioCodec::Pcm16 ? 1.0 / 16000 : 1e-6;
  }
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

const FormatCase kFormats[] = {
    {"wav_s16_stereo_48k", "wav", Kind::Sound, SoundContainer::Wav, SampleEncoding::Int16, {}, 48000, 2},
    {"wav_s24_mono_44k", "wav", Kind::Sound, SoundContainer::Wav, SampleEncoding::Int24, {}, 44100, 1},
    {"wav_s32_6ch_96k", "wav", Kind::Sound, SoundContainer::Wav, SampleEncoding::Int32, {}, 96000, 6},
    {"wav_f32_8ch_8k", "wav", Kind::Sound, SoundContainer::Wav, SampleEncoding::Float32, {}, 8000, 8},
    {"aiff_s16_mono_8k", "aiff", Kind::Sound, SoundContainer::Aiff, SampleEncoding::Int16, {}, 8000, 1},
    {"aif_s24_stereo_96k", "aif", Kind::Sound, SoundContainer::Aiff, SampleEncoding::Int24, {}, 96000, 2},
    {"aiff_f32_6ch_48k", "aiff", Kind::Sound, SoundContainer::Aiff, SampleEncoding::Float32, {}, 48000, 6},
    {"caf_s16_8ch_44k", "caf", Kind::Sound, SoundContainer::Caf, SampleEncoding::Int16, {}, 44100, 8},
    {"caf_s32_mono_22k", "caf", Kind::Sound, SoundContainer::Caf, SampleEncoding::Int32, {}, 22050, 1},
    {"caf_f32_stereo_48k", "caf", Kind::Sound, SoundContainer::Caf, SampleEncoding::Float32, {}, 48000, 2},
    {"mov_s16_stereo_48k", "mov", Kind::Movie, {}, {}, AudioCodec::Pcm16, 48000, 2},
    {"mov_s24_6ch_96k", "mov", Kind::Movie, {}, {}, AudioCodec::Pcm24, 96000, 6},
    {"mov_s32_mono_8k", "mov", Kind::Movie, {}, {}, AudioCodec::Pcm32, 8000, 1},
    {"mov_f32_8ch_44k", "mov", Kind::Movie, {}, {}, AudioCodec::Float32, 44100, 8},
    {"mov_aac_stereo_48k", "mov", Kind::Movie, {}, {}, AudioCodec::Aac, 48000, 2},
    {"mov_aac_6ch_48k", "mov", Kind::Movie, {}, {}, AudioCodec::Aac, 48000, 6},
    {"mp4_aac_mono_8k", "mp4", Kind::Movie, {}, {}, AudioCodec::Aac, 8000, 1},
    {"mp4_aac_8ch_96k", "mp4", Kind::Movie, {}, {}, AudioCodec::Aac, 96000, 8},
    {"m4a_aac_stereo_44k", "m4a", Kind::Movie, {}, {}, AudioCodec::Aac, 44100, 2},
    {"m4a_aac_mono_22k", "m4a", Kind::Movie, {}, {}, AudioCodec::Aac, 22050, 1},
    {"mp3_stereo_44k", "mp3", Kind::Mp3, {}, {}, {}, 44100, 2},
    {"mp3_mono_48k", "mp3", Kind::Mp3, {}, {}, {}, 48000, 1},
    {"mp3_stereo_8k", "mp3", Kind::Mp3, {}, {}, {}, 8000, 2},
};

QString writeFixture(const QTemporaryDir& dir, const FormatCase& c, const AudioContent& content) {
  const QString path = dir.filePath(QString::fromLatin1(c.name) + QLatin1Char('.') + QLatin1String(c.extension));
  switch (c.kind) {
    case Kind::Sound: test::writeSoundFile(path, c.container, c.encoding, content); break;
    case Kind::Movie: test::writeMovie(path, {{{content, c.codec}}}); break;
    case Kind::Mp3: test::writeMp3(path, content, 64000 * c.channels); break;
  }
  return path;
}

struct Decoded {
  int rate = 0;
  int channels = 0;
  std::vector<std::vector<float>> samples;  // per channel
  std::vector<MediaTime> stamps;
  std::vector<std::int64_t> buffersFrames;
};

// Everything an AssetReader delivers for one track, optionally limited to a range.
Decoded readAll(const QString& path, std::optional<MediaTimeRange> range = std::nullopt, int track = 0) {
  MediaAsset asset(QUrl::fromLocalFile(path));
  EXPECT_GT(asset.audioTracks().size(), static_cast<size_t>(track)) << asset.inspectionError().toStdString();
  AssetReader reader(asset, asset.audioTracks().at(static_cast<size_t>(track)));
  if (range) reader.setTimeRange(*range);
  EXPECT_TRUE(reader.startReading());
  Decoded out;
  while (auto buffer = reader.copyNextSampleBuffer()) {
    EXPECT_TRUE(buffer->formatDescription && buffer->formatDescription->audio && buffer->data);
    const auto audio = *buffer->formatDescription->audio;
    if (out.channels == 0) {
      out.rate = static_cast<int>(audio.sampleRate);
      out.channels = audio.channelsPerFrame;
      out.samples.resize(static_cast<size_t>(out.channels));
    }
    const auto* f = reinterpret_cast<const float*>(buffer->data->constData());
    const std::int64_t frames = buffer->data->size() / 4 / out.channels;
    for (std::int64_t j = 0; j < frames; ++j)
      for (int c = 0; c < out.channels; ++c) out.samples[size_t(c)].push_back(f[j * out.channels + c]);
    out.stamps.push_back(buffer->presentationTimeStamp);
    out.buffersFrames.push_back(frames);
  }
  EXPECT_EQ(reader.status(), AssetReader::Status::Completed)
      << (reader.error() ? reader.error()->description().toStdString() : "");
  return out;
}

Decoded readAudioFile(const QString& path) {
  AudioFile file(QUrl::fromLocalFile(path));
  Decoded out;
  out.rate = static_cast<int>(file.processingFormat().sampleRate);
  out.channels = file.processingFormat().channelCount;
  out.samples.resize(static_cast<size_t>(out.channels));
  AudioPCMBuffer buffer(out.channels, 8192);
  for (;;) {
    file.read(buffer, 8192);
    if (buffer.frameLength() == 0) break;
    for (int c = 0; c < out.channels; ++c)
      out.samples[size_t(c)].insert(out.samples[size_t(c)].end(), buffer.floatChannelData()[c],
                                    buffer.floatChannelData()[c] + buffer.frameLength());
  }
  EXPECT_EQ(file.framePosition(), file.length());
  return out;
}

// What a read from `at` delivered against the sequential read there. A lossless kind gives the very
// samples. A lossy decoder restarted shortly before the frame differs from the sequential one only by
// the codec's own noise (at most `noise` a sample, squared); one frame off would differ by more.
void expectReadIsWholeAt(const AudioPCMBuffer& buffer, const Decoded& whole, std::int64_t at, bool lossy,
                         double noise) {
  const std::int64_t got = buffer.frameLength();
  const int channels = buffer.channelCount();
  if (!lossy) {
    for (int ch = 0; ch < channels; ++ch)
      for (std::int64_t j = 0; j < got; ++j)
        ASSERT_EQ(buffer.floatChannelData()[ch][j], whole.samples[size_t(ch)][size_t(at + j)])
            << "position " << at << " channel " << ch << " frame " << j;
    return;
  }
  if (got <= 8) return;
  auto distance = [&](std::int64_t shift) {
    double sum = 0;
    for (int ch = 0; ch < channels; ++ch)
      for (std::int64_t j = 2; j < got - 2; ++j) {
        const double d = buffer.floatChannelData()[ch][j] - whole.samples[size_t(ch)][size_t(at + j + shift)];
        sum += d * d;
      }
    return sum;
  };
  EXPECT_LT(distance(0), distance(1)) << at;
  EXPECT_LT(distance(0), distance(-1)) << at;
  EXPECT_LT(distance(0) / double(got * channels), noise) << at;
}

// 4,096 frames of the first channel read from `at` match the whole read's from `wholeAt`, to a
// lossy decoder's noise.
void expectReadMatchesAt(AudioFile& file, AudioPCMBuffer& buffer, std::int64_t at, const Decoded& whole,
                         std::int64_t wholeAt) {
  file.setFramePosition(at);
  file.read(buffer, 4096);
  ASSERT_EQ(buffer.frameLength(), 4096) << at;
  double worst = 0;
  for (std::int64_t j = 0; j < 4096; ++j)
    worst = std::max(worst, std::abs(double(buffer.floatChannelData()[0][j]) - whole.samples[0][size_t(wholeAt + j)]));
  EXPECT_LT(worst, 1e-4) << at;
}

double rms(const std::vector<float>& v, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(v[i]) * v[i];
  return std::sqrt(sum / double(to - from));
}

// Compares decoded samples with the generator: exactly (within quantisation) for PCM, by level per
// channel for lossy codecs.
void expectContent(const Decoded& d, const FormatCase& c, const test::SampleGenerator& g, std::int64_t first,
                   std::int64_t frames) {
  ASSERT_EQ(d.rate, c.rate);
  ASSERT_EQ(d.channels, c.channels);
  for (int ch = 0; ch < c.channels; ++ch) {
    const auto& s = d.samples[size_t(ch)];
    ASSERT_EQ(static_cast<std::int64_t>(s.size()), frames) << "channel " << ch;
    if (!c.lossy()) {
      double worst = 0;
      for (std::int64_t j = 0; j < frames; ++j) worst = std::max(worst, std::abs(double(s[size_t(j)]) - g(ch, first + j)));
      EXPECT_LE(worst, c.tolerance()) << "channel " << ch;
    } else {
      // Away from the edges the level of each channel's own sine survives the codec.
      const double expected = (0.05 + 0.05 * ch) / std::sqrt(2.0);
      const size_t margin = std::min<size_t>(s.size() / 4, 4096);
      EXPECT_NEAR(rms(s, margin, s.size() - margin), expected, expected * 0.12) << "channel " << ch;
    }
  }
}

class FormatTest : public ::testing::TestWithParam<FormatCase> {
 protected:
  QTemporaryDir dir;
};

TEST_P(FormatTest, AssetReaderDeliversTheWholeTrackOnTheFilesTimeline) {
  const FormatCase& c = GetParam();
  const std::int64_t frames = c.rate * 6 / 5;  // 1.2 s
  AudioContent content{c.rate, c.channels, frames, channelSines(c.rate)};
  const QString path = writeFixture(dir, c, content);
  const Decoded d = readAll(path);
  // Encoder delay and padding (an MP3's LAME tag, an edit list) are removed: the first sample is at 0.
  ASSERT_FALSE(d.stamps.empty());
  EXPECT_EQ(d.stamps.front(), MediaTime::zero());
  expectContent(d, c, content.generator, 0, frames);
  // Contiguous stamps: each buffer starts where the previous ended.
  for (size_t i = 1; i < d.stamps.size(); ++i)
    EXPECT_EQ(d.stamps[i], d.stamps[i - 1] + MediaTime(d.buffersFrames[i - 1], c.rate)) << i;
}

TEST_P(FormatTest, AssetReaderTrimsToTheTimeRange) {
  const FormatCase& c = GetParam();
  const std::int64_t frames = c.rate * 2;
  AudioContent content{c.rate, c.channels, frames, channelSines(c.rate)};
  const QString path = writeFixture(dir, c, content);
  MediaAsset asset(QUrl::fromLocalFile(path));
  ASSERT_EQ(asset.audioTracks().size(), 1u);
  const MediaTime trackStart = asset.audioTracks()[0].timeRange.start;
  // 0.5 s from the track's start, 0.5 s long.
  const MediaTime start = trackStart + MediaTime(1, 2);
  const Decoded d = readAll(path, MediaTimeRange{start, MediaTime(1, 2)});
  ASSERT_FALSE(d.stamps.empty());
  EXPECT_NEAR(d.stamps.front().seconds(), start.seconds(), 0.5 / c.rate);
  expectContent(d, c, content.generator, c.rate / 2, c.rate / 2);
}

// The audio-file path reads the plain audio files: everything but QuickTime and MPEG-4 movies.
std::vector<FormatCase> audioFileFormats() {
  std::vector<FormatCase> out;
  for (const FormatCase& c : kFormats)
    if (c.kind != Kind::Movie || QLatin1String(c.extension) == QLatin1String("m4a")) out.push_back(c);
  return out;
}

class AudioFileFormatTest : public FormatTest {};

TEST_P(AudioFileFormatTest, AudioFileReadsExactLengthAndLandsOnFrames) {
  const FormatCase& c = GetParam();
  std::int64_t frames = c.rate * 5 + 17;
  AudioContent content{c.rate, c.channels, frames, channelSines(c.rate)};
  const QString path = writeFixture(dir, c, content);
  AudioFile file(QUrl::fromLocalFile(path));
  EXPECT_EQ(file.processingFormat().sampleRate, c.rate);
  EXPECT_EQ(file.processingFormat().channelCount, c.channels);
  const Decoded whole = readAudioFile(path);
  if (c.kind == Kind::Mp3) {
    // libavformat's MP3 muxer rounds the padding it records; the length is what decodes.
    EXPECT_NEAR(double(file.length()), double(frames), 1152.0);
    frames = file.length();
  } else {
    EXPECT_EQ(file.length(), frames);
  }
  expectContent(whole, c, content.generator, 0, frames);

  // Forward, backward, near and far: each read at a position equals the sequential read there.
  AudioPCMBuffer buffer(c.channels, 8192);
  for (std::int64_t position : {frames - 5, std::int64_t(1), std::int64_t(c.rate + 3), std::int64_t(0),
                                std::int64_t(1000), std::int64_t(c.rate * 4 + 1), std::int64_t(999),
                                frames / 2, frames}) {
    file.setFramePosition(position);
    EXPECT_EQ(file.framePosition(), position);
    file.read(buffer, 300);
    const std::int64_t expected = std::min<std::int64_t>(300, frames - position);
    ASSERT_EQ(buffer.frameLength(), expected) << position;
    EXPECT_EQ(file.framePosition(), position + expected);
    expectReadIsWholeAt(buffer, whole, position, c.lossy(), 1e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Media, FormatTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Media, AudioFileFormatTest, ::testing::ValuesIn(audioFileFormats()),
                         [](const auto& info) { return std::string(info.param.name); });

// Encoder priming must not shift the audio: a burst at a known frame decodes at that frame.
class PrimingTest : public ::testing::TestWithParam<const char*> {};

TEST_P(PrimingTest, BurstOnsetStaysAtItsFrame) {
  QTemporaryDir dir;
  const int rate = 48000;
  const std::int64_t onset = 24000;
  AudioContent content{rate, 1, rate, burstFrom(onset, rate)};
  const QString extension = QString::fromLatin1(GetParam());
  const QString path = dir.filePath(QStringLiteral("onset.") + extension);
  if (extension == QLatin1String("mp3")) test::writeMp3(path, content);
  else test::writeMovie(path, {{{content, AudioCodec::Aac}}});
  auto firstLoud = [](const std::vector<float>& s) {
    for (size_t i = 0; i < s.size(); ++i)
      if (std::abs(s[i]) > 0.1f) return static_cast<std::int64_t>(i);
    return std::int64_t(-1);
  };
  const Decoded d = readAll(path);
  EXPECT_NEAR(double(firstLoud(d.samples[0])), double(onset), 64.0);
  const Decoded f = readAudioFile(path);
  EXPECT_NEAR(double(firstLoud(f.samples[0])), double(onset), 64.0);
}

INSTANTIATE_TEST_SUITE_P(Media, PrimingTest, ::testing::Values("mov", "mp4", "m4a", "mp3"));

TEST(AssetReader, ReadsEachOfTwoTracksBesideVideo) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("two.mov"));
  const int rate = 48000;
  test::MovieSpec spec;
  spec.videoSeconds = 1.0;
  spec.audioTracks.push_back({{rate, 2, rate, channelSines(rate)}, AudioCodec::Aac});
  spec.audioTracks.push_back({{rate, 1, rate, test::constant(0.25f)}, AudioCodec::Pcm16});
  test::writeMovie(path, spec);
  MediaAsset asset(QUrl::fromLocalFile(path));
  ASSERT_EQ(asset.audioTracks().size(), 2u);
  EXPECT_EQ(asset.audioTracks()[0].formatDescriptions.at(0).audio->channelsPerFrame, 2);
  EXPECT_EQ(asset.audioTracks()[1].formatDescriptions.at(0).audio->channelsPerFrame, 1);
  const Decoded mono = readAll(path, std::nullopt, 1);
  ASSERT_EQ(mono.channels, 1);
  ASSERT_EQ(mono.samples[0].size(), size_t(rate));
  for (float v : mono.samples[0]) ASSERT_NEAR(v, 0.25f, 1e-4);
  const Decoded stereo = readAll(path, std::nullopt, 0);
  EXPECT_EQ(stereo.channels, 2);
  EXPECT_EQ(stereo.samples[0].size(), size_t(rate));
}

TEST(AssetReader, AudioThatStartsLaterKeepsItsTime) {
  QTemporaryDir dir;
  const int rate = 48000;
  struct Case {
    AudioCodec codec;
    double tolerance;  // AAC's priming is part of the media when the track starts late
  };
  for (const Case& c : {Case{AudioCodec::Pcm16, 0.0}, Case{AudioCodec::Aac, 0.025}}) {
    const QString path = dir.filePath(QStringLiteral("late%1.mov").arg(int(c.codec)));
    test::MovieSpec spec;
    spec.videoSeconds = 2.0;
    spec.audioTracks.push_back({{rate, 1, rate / 2, test::constant(0.25f)}, c.codec, 1.0});
    test::writeMovie(path, spec);
    MediaAsset asset(QUrl::fromLocalFile(path));
    ASSERT_EQ(asset.audioTracks().size(), 1u);
    EXPECT_NEAR(asset.audioTracks()[0].timeRange.start.seconds(), 1.0, c.tolerance + 1e-9);
    const Decoded d = readAll(path);
    ASSERT_FALSE(d.stamps.empty());
    EXPECT_NEAR(d.stamps.front().seconds(), 1.0, c.tolerance + 1e-9);
    // A range from 1.1 s starts there.
    const Decoded r = readAll(path, MediaTimeRange{MediaTime(11, 10), MediaTime(1, 10)});
    ASSERT_FALSE(r.stamps.empty());
    EXPECT_EQ(r.stamps.front(), MediaTime(52800, rate));
    EXPECT_EQ(r.samples[0].size(), size_t(rate / 10));
  }
}

TEST(AssetReader, CancelReadingStopsDelivery) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("c.wav"));
  test::writeSoundFile(path, SoundContainer::Wav, SampleEncoding::Int16, {48000, 2, 48000, test::constant(0.1f)});
  MediaAsset asset(QUrl::fromLocalFile(path));
  AssetReader reader(asset, asset.audioTracks().at(0));
  EXPECT_EQ(reader.status(), AssetReader::Status::Unknown);
  ASSERT_TRUE(reader.startReading());
  EXPECT_EQ(reader.status(), AssetReader::Status::Reading);
  ASSERT_TRUE(reader.copyNextSampleBuffer());
  reader.cancelReading();
  EXPECT_EQ(reader.status(), AssetReader::Status::Cancelled);
  EXPECT_FALSE(reader.copyNextSampleBuffer());
  EXPECT_EQ(reader.error(), nullptr);
}

TEST(AssetReader, FailuresAreFFmpegErrorsWithTheirCodeAndText) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("garbage.mov"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(4096, 'x'));
  file.close();
  MediaAsset asset(QUrl::fromLocalFile(path));
  EXPECT_TRUE(asset.audioTracks().empty());
  MediaTrack fake;
  fake.streamIndex = 0;
  try {
    AssetReader reader(asset, fake);
    FAIL() << "opened a file that is not media";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
    EXPECT_LT(e.code(), 0);
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(static_cast<int>(e.code()), text, sizeof text);
    EXPECT_EQ(e.description(), QString::fromUtf8(text));
  }
  // A stream that is not audio is refused the same way.
  const QString movie = dir.filePath(QStringLiteral("v.mov"));
  test::MovieSpec spec;
  spec.videoSeconds = 0.5;
  spec.audioTracks.push_back({{8000, 1, 4000, nullptr}, AudioCodec::Pcm16});
  test::writeMovie(movie, spec);
  MediaAsset withVideo(QUrl::fromLocalFile(movie));
  fake.streamIndex = 0;  // the video stream
  try {
    AssetReader reader(withVideo, fake);
    FAIL() << "read a video stream as audio";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
    EXPECT_EQ(e.code(), AVERROR_STREAM_NOT_FOUND);
  }
}

TEST(AudioFile, OpenFailuresNameTheirLibrary) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    const char* domain;
  };
  for (const Case& c : {Case{"missing.wav", "libsndfile"}, Case{"missing.m4a", "FFmpeg"},
                        Case{"noise.aiff", "libsndfile"}, Case{"noise.mp3", "FFmpeg"}}) {
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    if (QString::fromLatin1(c.name).startsWith(QLatin1String("noise"))) {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray(64, '\x01'));
    }
    try {
      AudioFile file(QUrl::fromLocalFile(path));
      ADD_FAILURE() << c.name << " opened";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.domain(), QString::fromLatin1(c.domain)) << c.name;
      EXPECT_NE(e.code(), 0) << c.name;
      EXPECT_FALSE(e.description().isEmpty()) << c.name;
    }
  }
}

TEST(AudioFile, TruncatedCompressedFileEndsReadsEarly) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("cut.m4a"));
  const int rate = 48000;
  test::MovieSpec spec;
  spec.fastStart = true;
  spec.audioTracks.push_back({{rate, 2, rate * 4, channelSines(rate)}, AudioCodec::Aac});
  test::writeMovie(path, spec);
  test::truncateFile(path, QFileInfo(path).size() / 2);
  AudioFile file(QUrl::fromLocalFile(path));
  EXPECT_EQ(file.length(), rate * 4);  // what the index promises
  AudioPCMBuffer buffer(2, 8192);
  std::int64_t total = 0;
  for (;;) {
    file.read(buffer, 8192);
    if (buffer.frameLength() == 0) break;
    total += buffer.frameLength();
  }
  EXPECT_LT(total, rate * 3);
  EXPECT_GT(total, rate);
}

// Packets that the decoder skips as damaged leave a hole in time. A read does not close it up (every
// later sample would come too early): a hole of 0.02 s or more is a lost stretch, where a read stops
// with its own error, and a shorter one (one AAC frame at 96 kHz is 10.7 ms) reads as silence at its
// place. A frame asked for beyond the hole is found by its time stamp, one inside a lost stretch is not
// there.
TEST(AudioFile, ATimeGapEndsTheReadWhileTheFramesAroundItStayAtTheirTime) {
  QTemporaryDir dir;
  const int rate = 96000;
  const QString intact = dir.filePath(QStringLiteral("intact.m4a"));
  test::writeMovie(intact, {{{{rate, 1, rate * 3, channelSines(rate)}, AudioCodec::Aac}}});
  const Decoded whole = readAudioFile(intact);
  struct Case {
    const char* label;
    int packets;          // zeroed from 1 s on, 1,024 frames each
    bool gap;             // 0.02 s or more
    std::int64_t shift;   // how much earlier the samples after the hole are read
  };
  for (const Case& c : {Case{"a hole of 10.7 ms", 1, false, 0}, Case{"a hole of 21.3 ms", 2, true, 0}}) {
    SCOPED_TRACE(c.label);
    const QString path = dir.filePath(QStringLiteral("damaged%1.m4a").arg(c.packets));
    ASSERT_TRUE(QFile::copy(intact, path));
    ASSERT_EQ(test::zeroPackets(path, 1.0, 1.0 + (c.packets - 0.5) * 1024.0 / rate), c.packets);
    AudioFile file(QUrl::fromLocalFile(path));
    AudioPCMBuffer buffer(1, 8192);
    std::int64_t read = 0;
    bool stopped = false;
    try {
      while (read < rate * 2) {
        file.read(buffer, 8192);
        if (buffer.frameLength() == 0) break;
        read += buffer.frameLength();
      }
    } catch (const AudioTimeDiscontinuity& e) {
      stopped = true;
      EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
    }
    EXPECT_EQ(stopped, c.gap) << read << " frames read";
    if (c.gap) {
      EXPECT_NEAR(double(read), double(rate), 8192.0);
    }
    // Half a second past the hole (near enough to decode through it): the intact file's samples, at
    // their own place past a gap, moved up by the hole below it.
    const std::int64_t past = rate * 3 / 2;
    expectReadMatchesAt(file, buffer, past, whole, past + c.shift);
    // A frame inside the hole.
    if (c.gap) {
      EXPECT_THROW(file.setFramePosition(rate + 1024), AudioTimeDiscontinuity);
    }
  }
}

// A damaged packet is found only when decoding meets it. A hole below 0.02 s is silence at its place:
// the frames after it keep the place their time stamps give them, as a jump past the hole finds them,
// and the file keeps its length. A longer one is a lost stretch: the file is then measured anew, by
// decoding, whatever met it (a read, or a seek that decodes forward), and keeps its frames too.
TEST(AudioFile, DecodingADamagedPacketKeepsEveryFrameAtItsTime) {
  QTemporaryDir dir;
  struct Case {
    const char* label;
    int rate;
    int packets;          // zeroed from 1 s on, 1,024 frames each
    bool seekFirst;       // met by a seek that decodes forward, else by a read through it
    bool lost;            // 0.02 s or more
  };
  const Case cases[] = {
      {"a short hole met by a read", 96000, 1, false, false},
      {"a short hole met by a seek", 96000, 1, true, false},
      {"a lost stretch met by a read", 48000, 2, false, true},
      {"a lost stretch met by a seek", 48000, 2, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::int64_t frames = c.rate * 3;
    const QString intact = dir.filePath(QStringLiteral("intact%1.m4a").arg(c.rate));
    if (!QFile::exists(intact)) test::writeMovie(intact, {{{{c.rate, 1, frames, channelSines(c.rate)}, AudioCodec::Aac}}});
    const Decoded whole = readAudioFile(intact);
    ASSERT_EQ(std::int64_t(whole.samples[0].size()), frames);
    // A copy of its own for each case: a measure is kept for a file once it is taken.
    const QString path = dir.filePath(QStringLiteral("%1.m4a").arg(&c - cases));
    ASSERT_TRUE(QFile::copy(intact, path));
    ASSERT_EQ(test::zeroPackets(path, 1.0, 1.0 + (c.packets - 0.5) * 1024.0 / c.rate), c.packets);
    AudioFile file(QUrl::fromLocalFile(path));
    EXPECT_EQ(file.length(), frames);  // what the packets say
    AudioPCMBuffer buffer(1, 16384);
    const std::int64_t before = c.rate - 3000;  // the hole lies at 1 s and up to two packets later
    const std::int64_t past = c.rate * 3 / 2;   // half a second past the hole, near enough to decode to
    const std::int64_t decodedBefore = audio_file::decodedPacketsForTesting();
    try {
      if (c.seekFirst) {
        file.setFramePosition(past);
      } else {
        file.setFramePosition(before);
        file.read(buffer, 16384);
        // Across a short hole the read goes on: the frames around it at their place, silence in it.
        ASSERT_FALSE(c.lost) << "read across a lost stretch";
        ASSERT_EQ(buffer.frameLength(), 16384);
        const float* got = buffer.floatChannelData()[0];
        int silent = 0;
        for (std::int64_t j = 0; j < 16384; ++j) {
          if (got[j] == 0.0f && std::abs(whole.samples[0][size_t(before + j)]) > 1e-3) {
            ++silent;
            continue;
          }
          if (j < 2000 || j >= 16384 - 4096) {
            ASSERT_NEAR(got[j], whole.samples[0][size_t(before + j)], 1e-4) << j;
          }
        }
        EXPECT_NEAR(silent, 1024, 16) << "the hole is not silence of its length";
      }
    } catch (const AudioTimeDiscontinuity&) {
      EXPECT_TRUE(c.lost) << "a short hole ended the read";
    }
    EXPECT_EQ(file.length(), frames);
    // A short hole is read once; a lost stretch has the file decoded through to measure it.
    const std::int64_t decoded = audio_file::decodedPacketsForTesting() - decodedBefore;
    if (c.lost) {
      EXPECT_GE(decoded, frames / 1024);
    } else {
      EXPECT_LT(decoded, frames / 1024);
    }
    // Past the hole, from where the file was left and from another open.
    AudioFile again(QUrl::fromLocalFile(path));
    EXPECT_EQ(again.length(), frames);
    for (AudioFile* f : {&file, &again}) {
      expectReadMatchesAt(*f, buffer, past, whole, past);
    }
  }
}

// Small gaps in an AAC file's time stamps (below 0.02 s) are counted through: the length is the frames
// the file delivers, not its duration, which counts the gaps, and a read that starts after a seek,
// whether decoded forward or after a jump of the demuxer, delivers exactly the frames that a read from
// the start gives at that position.
TEST(AudioFile, FramesAreCountedAcrossSmallGapsInTime) {
  QTemporaryDir dir;
  const int rate = 48000;
  const std::int64_t frames = rate * 8;
  for (const std::int64_t gap : {std::int64_t(48), std::int64_t(480), std::int64_t(912)}) {
    SCOPED_TRACE(gap);
    const QString path = dir.filePath(QStringLiteral("gap%1.m4a").arg(gap));
    test::AudioTrackSpec track{{rate, 2, frames, channelSines(rate)}, AudioCodec::Aac};
    track.gapAtFrame = 1024 * 40;
    track.gapFrames = gap;
    test::writeMovie(path, {{track}});
    const MediaAsset asset(QUrl::fromLocalFile(path));
    ASSERT_EQ(asset.audioTracks().size(), 1u);
    // The container's duration counts the gap.
    EXPECT_EQ(asset.audioTracks()[0].timeRange.duration, MediaTime(frames + gap, rate));

    const Decoded whole = readAudioFile(path);
    AudioFile file(QUrl::fromLocalFile(path));
    EXPECT_EQ(file.length(), frames);
    ASSERT_EQ(std::int64_t(whole.samples[0].size()), frames);
    AudioPCMBuffer buffer(2, 4096);
    // Before the gap, just after it, far past it (a jump), near the end, then back (from the top).
    for (const std::int64_t at : {std::int64_t(1000), std::int64_t(1024 * 40 + 7), std::int64_t(rate * 5 + 333),
                                  frames - 4096, std::int64_t(1024 * 39)}) {
      SCOPED_TRACE(at);
      file.setFramePosition(at);
      file.read(buffer, 4096);
      ASSERT_EQ(buffer.frameLength(), std::min<std::int64_t>(4096, frames - at));
      for (int c = 0; c < 2; ++c)
        for (std::int64_t j = 0; j < buffer.frameLength(); ++j)
          ASSERT_EQ(buffer.floatChannelData()[c][j], whole.samples[size_t(c)][size_t(at + j)]) << c << " " << j;
    }
  }
}

// Frame 0 of an audio file is its first decoded sample; where that lies on the file's timeline is what
// the container says of the track's start: later than 0 behind an empty edit, 0 otherwise (an MP3's
// encoder delay, AAC's priming and uncompressed files alike).
TEST(AudioFile, FrameZeroLiesAtTheFirstSamplesPresentationTime) {
  QTemporaryDir dir;
  const int rate = 48000;
  const AudioContent content{rate, 1, rate, channelSines(rate)};
  struct Case {
    const char* name;
    double start;  // where the track begins on the file's timeline
  };
  for (const Case& c : {Case{"late.m4a", 2.978}, Case{"plain.m4a", 0}, Case{"plain.wav", 0}, Case{"plain.mp3", 0}}) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QString::fromLatin1(c.name));
    if (path.endsWith(QLatin1String(".wav")))
      test::writeSoundFile(path, SoundContainer::Wav, SampleEncoding::Int16, content);
    else if (path.endsWith(QLatin1String(".mp3")) && test::canWriteMp3())
      test::writeMp3(path, content);
    else if (path.endsWith(QLatin1String(".mp3")))
      continue;
    else
      test::writeMovie(path, {{{content, AudioCodec::Aac, c.start}}});
    const MediaAsset asset(QUrl::fromLocalFile(path));
    ASSERT_EQ(asset.audioTracks().size(), 1u);
    const MediaTime trackStart = asset.audioTracks()[0].timeRange.start;
    // A late AAC track keeps its priming, so it starts one AAC frame early.
    EXPECT_NEAR(trackStart.seconds(), c.start, (c.start > 0 ? 1024.0 / rate : 0.0) + 1e-9);
    const AudioFile file(QUrl::fromLocalFile(path));
    EXPECT_EQ(file.presentationOffset(), std::llround(trackStart.seconds() * rate));
  }
}


// Compressed kinds that users bring, read whole and then from later points (near, far, back), on the
// audio-file path: the length is the frames the file delivers, and every read after a seek gives the
// very frames that the whole read gives there. AMR with discontinuous transmission, which only the
// asset reader reads, is read whole there.
TEST(AudioFile, CompressedKindsReadTheSameFramesWholeAndFromLaterPoints) {
  QTemporaryDir dir;
  struct Case {
    const char* file;
    int rate;
    int channels;
    // Writes the content; false when this machine cannot (the case is skipped).
    std::function<bool(const QString&, const AudioContent&)> write;
    // Frames the length may lie from the content's (an MP3's padding is rounded by its muxer).
    std::int64_t slack;
    // Lossy: a decoder restarted shortly before a frame may differ from the sequential one by the
    // codec's own noise, so reads are compared by distance, which one frame off would exceed.
    bool lossy;
  };
  auto m4a = [](std::int64_t gap, bool milliseconds) {
    return [gap, milliseconds](const QString& path, const AudioContent& content) {
      test::AudioTrackSpec track{content, AudioCodec::Aac};
      track.gapAtFrame = 1024 * 40;
      track.gapFrames = gap;
      track.millisecondStamps = milliseconds;
      test::writeMovie(path, {{track}});
      return true;
    };
  };
  auto mp3 = [](const QString& path, const AudioContent& content) {
    if (!test::canWriteMp3()) return false;
    test::writeMp3(path, content);
    return true;
  };
  auto dolby = [](AudioCodec codec) {
    return [codec](const QString& path, const AudioContent& content) {
      test::writeMovie(path, {{{content, codec}}});
      return true;
    };
  };
  auto sound = [](SampleEncoding encoding) {
    return [encoding](const QString& path, const AudioContent& content) {
      test::writeSoundFile(path, SoundContainer::Wav, encoding, content);
      return true;
    };
  };
  const Case cases[] = {
      {"gap1.m4a", 48000, 2, m4a(48, false), 0, true},
      {"gap10.m4a", 48000, 2, m4a(480, false), 0, true},
      {"gap19.m4a", 48000, 2, m4a(912, false), 0, true},
      {"rounded48k.m4a", 48000, 2, m4a(0, true), 0, true},
      {"rounded44k.m4a", 44100, 1, m4a(0, true), 0, true},
      {"plain.mp3", 44100, 2, mp3, 1152, true},
      {"mp3.wav", 44100, 2, mp3, 1152 * 2, true},
      {"ac3.mp4", 48000, 2, dolby(AudioCodec::Ac3), 1536 + 256, true},
      {"eac3.mp4", 48000, 2, dolby(AudioCodec::Eac3), 1536 + 256, true},
      {"alac.caf", 44100, 2,
       [](const QString& path, const AudioContent& content) {
         test::writeMovie(path, {{{content, AudioCodec::Alac}}});
         return true;
       },
       0, false},
      // ADPCM fills its last block up.
      {"ima.wav", 22050, 1, sound(SampleEncoding::ImaAdpcm), 2048, false},
      {"ms.wav", 16000, 2, sound(SampleEncoding::MsAdpcm), 2048, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::int64_t frames = c.rate * 7 + 333;
    const AudioContent content{c.rate, c.channels, frames, channelSines(c.rate)};
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    if (!c.write(path, content)) continue;
    const Decoded whole = readAudioFile(path);
    AudioFile file(QUrl::fromLocalFile(path));
    const std::int64_t length = file.length();
    EXPECT_NEAR(double(length), double(frames), double(c.slack));
    ASSERT_EQ(std::int64_t(whole.samples[0].size()), length);
    AudioPCMBuffer buffer(c.channels, 4096);
    for (const std::int64_t at : {std::int64_t(1000), std::int64_t(1024 * 40 + 7), std::int64_t(c.rate * 5 + 333),
                                  length - 4096, std::int64_t(c.rate * 3 + 1), std::int64_t(c.rate / 2)}) {
      SCOPED_TRACE(at);
      file.setFramePosition(at);
      file.read(buffer, 4096);
      const std::int64_t got = buffer.frameLength();
      ASSERT_EQ(got, std::min<std::int64_t>(4096, length - at));
      expectReadIsWholeAt(buffer, whole, at, c.lossy, 1e-8);
    }
  }
  const QString amr = dir.filePath(QStringLiteral("voice.amr"));
  const std::int64_t frames = 8000 * 4;
  test::writeAmrNb(amr, {8000, 1, frames, [](int, std::int64_t f) {
                           return f % 16000 < 8000 ? static_cast<float>(0.3 * std::sin(f * 0.2)) : 0.0f;
                         }});
  EXPECT_EQ(std::int64_t(readAll(amr).samples.at(0).size()), frames);
}

// A stream that states no duration has one FFmpeg estimates from its first packets' bit rate, which a
// silent tail (fewer bytes a second) makes too short: a raw ADTS stream and a VBR MP3 without a header
// that states its length are read to what they deliver, and their duration is their packets'.
TEST(AssetReader, ADurationEstimatedFromTheBitRateIsNotWhereTheReadEnds) {
  QTemporaryDir dir;
  const int rate = 44100;
  const std::int64_t frames = rate * 16;
  // Eight seconds of a loud tone, then eight of silence.
  const AudioContent content{rate, 1, frames, [rate](int, std::int64_t f) {
                               return f < rate * 8 ? static_cast<float>(0.8 * std::sin(f * 0.31)) : 0.0f;
                             }};
  struct Case {
    const char* file;
    std::function<bool(const QString&)> write;
    std::int64_t slack;  // the codec's priming and padding
  };
  const Case cases[] = {
      {"tail.aac",
       [&](const QString& path) {
         test::AudioTrackSpec track{content, AudioCodec::Aac};
         track.bitRate = 256000;
         test::writeMovie(path, {{track}});
         return true;
       },
       2048},
      {"tail.mp3",
       [&](const QString& path) {
         if (!test::canWriteMp3()) return false;
         test::writeMp3(path, content, -2, false);
         return true;
       },
       2 * 1152},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    if (!c.write(path)) continue;
    const MediaAsset asset(QUrl::fromLocalFile(path));
    ASSERT_EQ(asset.audioTracks().size(), 1u);
    const MediaTime duration = asset.audioTracks()[0].timeRange.duration;
    ASSERT_TRUE(duration.isNumeric());
    EXPECT_NEAR(duration.seconds(), 16.0, double(c.slack) / rate);
    const Decoded read = readAll(path);
    EXPECT_NEAR(double(read.samples.at(0).size()), double(frames), double(c.slack));
  }
}

// MP3 in a WAV file with junk in the middle: libsndfile's decoder gives up there and would count the
// file as ending; FFmpeg's parser finds the frames after it, whose time stamps tell what the junk took.
// The file keeps its length, a read across the junk stops at the discontinuity, and one past it reads.
TEST(AudioFile, JunkInTheMiddleOfMp3InWavDoesNotEndTheFile) {
  if (!test::canWriteMp3()) GTEST_SKIP() << "no MP3 encoder";
  QTemporaryDir dir;
  const int rate = 44100;
  const std::int64_t frames = rate * 10;
  const QString path = dir.filePath(QStringLiteral("junk.wav"));
  test::writeMp3(path, {rate, 1, frames, channelSines(rate)}, 128000);
  {
    // 3,000 bytes of junk into the middle of the data chunk, whose size (and the file's) grows by them.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    ASSERT_GT(data, 0);
    const auto size = qFromLittleEndian<quint32>(bytes.constData() + data + 4);
    QByteArray junk(3000, '\0');
    for (int i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919 + 13) % 251);
    bytes.insert(data + 8 + size / 2, junk);
    qToLittleEndian<quint32>(size + 3000, bytes.data() + data + 4);
    qToLittleEndian<quint32>(static_cast<quint32>(bytes.size() - 8), bytes.data() + 4);
    ASSERT_TRUE(file.seek(0));
    ASSERT_EQ(file.write(bytes), bytes.size());
  }
  AudioFile file(QUrl::fromLocalFile(path));
  EXPECT_GT(file.length(), frames * 9 / 10);
  AudioPCMBuffer buffer(1, 8192);
  std::int64_t read = 0;
  bool stopped = false;
  try {
    for (;;) {
      file.read(buffer, 8192);
      if (buffer.frameLength() == 0) break;
      read += buffer.frameLength();
    }
  } catch (const AudioTimeDiscontinuity&) {
    stopped = true;
  }
  EXPECT_TRUE(stopped || read == file.length()) << read << " of " << file.length() << " frames read as the whole file";
  file.setFramePosition(file.length() * 4 / 5);
  file.read(buffer, 8192);
  EXPECT_EQ(buffer.frameLength(), 8192);
}

// Opening a long compressed file and reading its first second decodes about that second, not the
// file; a read far into it decodes about as much again.
TEST(AudioFile, ReadingTheStartOfALongCompressedFileDecodesOnlyThatStart) {
  QTemporaryDir dir;
  struct Case {
    const char* file;
    int rate;
    std::int64_t packetFrames;
    AudioCodec codec;  // in ISO media; the .mp3 is an MP3 stream
  };
  const Case cases[] = {
      {"long.m4a", 8000, 1024, AudioCodec::Aac},
      {"long.mp3", 8000, 576, AudioCodec::Aac},
      {"long.caf", 8000, 4096, AudioCodec::Alac},
      {"ac3.mp4", 48000, 1536, AudioCodec::Ac3},
      {"eac3.mp4", 48000, 1536, AudioCodec::Eac3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const int rate = c.rate;
    const std::int64_t frames = rate * 120;
    const AudioContent content{rate, 1, frames, channelSines(rate)};
    const QString path = dir.filePath(QString::fromLatin1(c.file));
    if (QString::fromLatin1(c.file).endsWith(QLatin1String(".mp3"))) {
      if (!test::canWriteMp3()) continue;
      test::writeMp3(path, content, 32000);
    } else {
      test::writeMovie(path, {{{content, c.codec}}});
    }
    const std::int64_t second = rate / c.packetFrames + 1;
    const std::int64_t before = audio_file::decodedPacketsForTesting();
    AudioFile file(QUrl::fromLocalFile(path));
    EXPECT_NEAR(double(file.length()), double(frames), 1792.0);
    AudioPCMBuffer buffer(1, rate);
    file.read(buffer, rate);
    ASSERT_EQ(buffer.frameLength(), rate);
    const std::int64_t opened = audio_file::decodedPacketsForTesting() - before;
    // That second and a few packets that opening the container decodes to learn its format.
    EXPECT_LE(opened, second + 24) << "of " << frames / c.packetFrames << " packets";
    file.setFramePosition(rate * 100);
    file.read(buffer, rate);
    ASSERT_EQ(buffer.frameLength(), rate);
    EXPECT_LE(audio_file::decodedPacketsForTesting() - before - opened, 2 * second + 24);
  }
}

// A symbolic link that names one file while a compressed file is opened and another afterwards: the
// measure taken is kept for the file that was read, never under the other one's version, and a reopen
// of the path (a seek back to the top) that meets another file fails instead of reading it.
// An open that fails between opening the file and handing it to its library leaves no descriptor open.
TEST(AudioFile, AFailedOpenClosesTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tone.wav"));
  test::writeSoundFile(path, SoundContainer::Wav, SampleEncoding::Int16, {8000, 1, 8000, test::constant(0.1f)});
  auto openDescriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
  struct HookReset {
    ~HookReset() { audio_file::setAfterOpenForTesting(nullptr); }
  } hookReset;
  audio_file::setAfterOpenForTesting(
      [] { throw PlatformError(QStringLiteral("test"), 1, QStringLiteral("failed after the open")); });
  const auto before = openDescriptors();
  for (int attempt = 0; attempt < 3; ++attempt)
    EXPECT_THROW(AudioFile(QUrl::fromLocalFile(path)), PlatformError);
  EXPECT_EQ(openDescriptors(), before);
}

TEST(AudioFile, AMeasureBelongsToTheFileThatWasRead) {
  QTemporaryDir dir;
  const int rate = 8000;
  const QString shortFile = dir.filePath(QStringLiteral("short.m4a"));
  const QString longFile = dir.filePath(QStringLiteral("long.m4a"));
  test::writeMovie(shortFile, {{{{rate, 1, rate, channelSines(rate)}, AudioCodec::Aac}}});
  test::writeMovie(longFile, {{{{rate, 1, rate * 3, channelSines(rate)}, AudioCodec::Aac}}});
  const QString link = dir.filePath(QStringLiteral("take.m4a"));
  auto pointAt = [&](const QString& target) {
    const QString next = link + QStringLiteral(".next");
    QFile::remove(next);
    ASSERT_TRUE(QFile::link(target, next));
    ASSERT_EQ(std::rename(QFile::encodeName(next).constData(), QFile::encodeName(link).constData()), 0);
  };
  const QString replaced = QStringLiteral("The file was replaced or changed while it was read");
  pointAt(shortFile);
  // Re-pointed right after the first open, before the file is identified: opening either measures the
  // short file and reads it, or fails because the path no longer names it.
  bool repointed = false;
  {
    // Cleared however the block is left, so that no later test meets the hook.
    struct HookReset {
      ~HookReset() { audio_file::setAfterOpenForTesting(nullptr); }
    } hookReset;
    audio_file::setAfterOpenForTesting([&] {
      if (!std::exchange(repointed, true)) pointAt(longFile);
    });
    try {
      const AudioFile file(QUrl::fromLocalFile(link));
      EXPECT_EQ(file.length(), rate);
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.description(), replaced);
    }
  }
  EXPECT_TRUE(repointed);
  EXPECT_EQ(AudioFile(QUrl::fromLocalFile(link)).length(), rate * 3);
  EXPECT_EQ(AudioFile(QUrl::fromLocalFile(longFile)).length(), rate * 3);
  EXPECT_EQ(AudioFile(QUrl::fromLocalFile(shortFile)).length(), rate);

  // Re-pointed while a file is read: going back to the top cannot read on from the other file.
  pointAt(shortFile);
  AudioFile file(QUrl::fromLocalFile(link));
  AudioPCMBuffer buffer(1, 1000);
  file.read(buffer, 1000);
  ASSERT_EQ(buffer.frameLength(), 1000);
  pointAt(longFile);
  try {
    file.setFramePosition(0);
    ADD_FAILURE() << "read on from another file";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.description(), replaced);
  }
  // The file that lost its path keeps saying so, whatever is asked of it next.
  const std::vector<std::pair<const char*, std::function<void()>>> afterwards = {
      {"read", [&] { file.read(buffer, 1000); }},
      {"seek ahead", [&] { file.setFramePosition(rate / 2); }},
      {"seek back", [&] { file.setFramePosition(0); }},
      {"read again", [&] { file.read(buffer, 1000); }},
  };
  for (const auto& [what, ask] : afterwards) {
    try {
      ask();
      ADD_FAILURE() << what << " went on after the file was replaced";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.description(), replaced) << what;
    }
  }
}

}  // namespace
}  // namespace morvex
