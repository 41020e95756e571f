/*
 * Tests `PreviewPlayback::filteredPreview`, which takes a source asset, the channels to keep and
 * an optional declared channel count. When the channel list is every channel in order, it returns
 * the source itself. Otherwise it writes a new file with the same channel count, rate and length,
 * where each listed source channel stays in its own place and every other channel is silent.
 * Before the file exists, its URL is handed to a registration callback. The file's extension,
 * compared without regard to case, decides whether it is read through the audio-file path or the
 * reader path.
 */
#include "engine/errors.h"
#include "engine/preview_playback.h"
#include "platform/media/audio_file.h"
#include "tests/engine/preview_test_support.h"

#include <QFile>
#include <QFileInfo>

namespace morvex {
namespace {

using test::AudioCodec;
using test::secs;

// Channel c holds the constant 0.1 × (c + 1), whatever the frame: 0.1 on channel 0 and 0.2 on
// channel 1. Any sample therefore shows which source channel it came from.
float level(int channel, std::int64_t) { return 0.1f * static_cast<float>(channel + 1); }

class FilteredPreview : public test::PreviewFixture {
 protected:
  // Every sample of the copy, per channel.
  static std::vector<std::vector<float>> samples(const MediaAsset& copy) {
    AudioFile file(*copy.url());
    const int n = file.processingFormat().channelCount;
    std::vector<std::vector<float>> out(static_cast<std::size_t>(n));
    AudioPCMBuffer buffer(n, 4096);
    while (file.framePosition() < file.length()) {
      file.read(buffer, 4096);
      if (buffer.frameLength() == 0) break;
      for (int c = 0; c < n; ++c)
        out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), buffer.floatChannelData()[c],
                                                buffer.floatChannelData()[c] + buffer.frameLength());
    }
    return out;
  }

  std::vector<QUrl> registered;
  // Fails the test if the file already exists when it is registered: registration must come before
  // the file is written.
  PreviewPlayback::RegisterTemporaryFile record = [this](const QUrl& url) {
    EXPECT_FALSE(QFileInfo::exists(url.toLocalFile())) << "registered after it was created";
    registered.push_back(url);
  };
};

TEST_F(FilteredPreview, AllChannelsInOrderIsTheSourceItself) {
  auto source = std::make_shared<MediaAsset>(floatWav("a.wav", 2, 4800, level));
  // The result is the same object for a declared count of 2 and for none, and no temporary file is
  // registered.
  EXPECT_EQ(PreviewPlayback::filteredPreview(source, {0, 1}, 2, record), source);
  EXPECT_EQ(PreviewPlayback::filteredPreview(source, {0, 1}, std::nullopt, record), source);
  EXPECT_TRUE(registered.empty());
}

TEST_F(FilteredPreview, OtherSelectionsCopyWithUnselectedChannelsSilent) {
  auto source = std::make_shared<MediaAsset>(floatWav("a.wav", 2, 20000, level));
  struct Case {
    std::vector<int> channels;
    float left, right;
  };
  // The order in the list does not matter. {1, 0} keeps channel 0 on the left (0.1) and channel 1
  // on the right (0.2). {0, 0} keeps only the left. The empty list silences both channels. Even
  // {1, 0} is a copy, not the source.
  const Case cases[] = {{{1, 0}, 0.1f, 0.2f}, {{1}, 0.0f, 0.2f}, {{0, 0}, 0.1f, 0.0f}, {{}, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    registered.clear();
    auto copy = PreviewPlayback::filteredPreview(source, c.channels, 2, record);
    ASSERT_NE(copy, source);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(*copy->url(), registered.front());
    EXPECT_TRUE(QFileInfo(registered.front().toLocalFile()).fileName().startsWith(QStringLiteral("Trovane-channels-")));
    EXPECT_TRUE(registered.front().toLocalFile().endsWith(QStringLiteral(".caf")));
    ASSERT_EQ(copy->audioTracks().size(), 1u);
    EXPECT_EQ(copy->audioTracks().front().formatDescriptions.front().audio->channelsPerFrame, 2);
    EXPECT_EQ(copy->audioTracks().front().formatDescriptions.front().audio->sampleRate, 48000);
    const auto copied = samples(*copy);
    ASSERT_EQ(copied[0].size(), 20000u);
    // Checks every 101st frame, which covers the whole length without checking all 20000 frames.
    for (std::size_t f = 0; f < 20000; f += 101) {
      ASSERT_FLOAT_EQ(copied[0][f], c.left);
      ASSERT_FLOAT_EQ(copied[1][f], c.right);
    }
  }
}

TEST_F(FilteredPreview, RefusesChannelsOutsideTheSource) {
  auto source = std::make_shared<MediaAsset>(floatWav("a.wav", 2, 4800, level));
  // Index 2 is past a two-channel source and -1 is negative; both are refused before any file is
  // registered.
  for (std::vector<int> channels : {std::vector<int>{2}, std::vector<int>{0, -1}}) {
    try {
      PreviewPlayback::filteredPreview(source, channels, 2, record);
      ADD_FAILURE() << "accepted";
    } catch (const CutError& e) {
      EXPECT_EQ(e.message, QStringLiteral("音声チャンネルの指定が範囲外です。"));
    }
  }
  EXPECT_TRUE(registered.empty());
  // The declared channel count picks the track; a mismatch is the track selection's error.
  EXPECT_THROW(PreviewPlayback::filteredPreview(source, {0}, 6, record), AudioTrackSelectionError);
}

TEST_F(FilteredPreview, ChoosesThePathByExtensionWhateverItsCase) {
  // Damaged packets in the middle: the audio-file path (a sound file's name, in capitals) refuses the
  // file, as the analysis does on that path, while the reader pads the hole with silence.
  const int rate = 48000;
  const QString m4a = media.filePath(QStringLiteral("damaged.M4A"));
  // Four seconds of a 300 Hz stereo sine are written as AAC, and then more than 20 packets between
  // 1.5 s and 2.0 s are zeroed.
  test::writeMovie(m4a, {{{{rate, 2, rate * 4, test::sine(300, 0.3, rate)}, AudioCodec::Aac}}});
  ASSERT_GT(test::zeroPackets(m4a, 1.5, 2.0), 20);
  const QString mp4 = media.filePath(QStringLiteral("damaged.mp4"));
  // The bytes are the same under .mp4, so only the extension differs between the two calls.
  ASSERT_TRUE(QFile::copy(m4a, mp4));
  EXPECT_THROW(PreviewPlayback::filteredPreview(std::make_shared<MediaAsset>(QUrl::fromLocalFile(m4a)), {1}, 2, record),
               AudioTimeDiscontinuity);
  const auto padded = samples(*PreviewPlayback::filteredPreview(
      std::make_shared<MediaAsset>(QUrl::fromLocalFile(mp4)), {1}, 2, record));
  EXPECT_GE(padded[1].size(), static_cast<std::size_t>(rate * 4));
  // Two files were registered, including the one for the call that threw, since registration comes
  // before the read fails.
  EXPECT_EQ(registered.size(), 2u);
}

TEST_F(FilteredPreview, BothPathsPlaceALateStartAtItsTime) {
  // The same late movie under its own name (reader path) and under a sound file's name (audio-file
  // path): both copies hold the silence before the first sample, so the preview plays each piece at
  // the time the analysis measured it.
  const QUrl movie = floatMovie("late.mov", 2, 4800, level, 0.5);
  const QString disguised = media.filePath(QStringLiteral("late.wav"));
  ASSERT_TRUE(QFile::copy(movie.toLocalFile(), disguised));
  const auto viaReader = samples(*PreviewPlayback::filteredPreview(std::make_shared<MediaAsset>(movie), {1}, 2, record));
  const auto viaAudioFile = samples(
      *PreviewPlayback::filteredPreview(std::make_shared<MediaAsset>(QUrl::fromLocalFile(disguised)), {1}, 2, record));
  ASSERT_EQ(viaReader[1].size(), 24000u + 4800u);
  EXPECT_EQ(viaAudioFile, viaReader);
  // Frame 23999 is still the padded silence, and frame 24000 is the first sample of channel 1.
  // Channel 0 was not selected and stays silent.
  EXPECT_FLOAT_EQ(viaAudioFile[1][23999], 0.0f);
  EXPECT_FLOAT_EQ(viaAudioFile[1][24000], 0.2f);
  EXPECT_FLOAT_EQ(viaAudioFile[0][24000], 0.0f);
}

TEST_F(FilteredPreview, ReaderPathPadsALateStartWithSilence) {
  auto source = std::make_shared<MediaAsset>(floatMovie("late.mov", 2, 48000, level, 0.5));
  auto copy = PreviewPlayback::filteredPreview(source, {0}, 2, record);
  const auto copied = samples(*copy);
  ASSERT_EQ(copied[0].size(), 24000u + 48000u);
  // Checks every 50th frame of the 24000 frames of padding.
  for (std::size_t f = 0; f < 24000; f += 50) ASSERT_EQ(copied[0][f], 0.0f) << f;
  EXPECT_FLOAT_EQ(copied[0][24000], 0.1f);
  EXPECT_FLOAT_EQ(copied[1][24000], 0.0f);
}

TEST_F(FilteredPreview, EmptySoundFileGivesAnEmptyCopy) {
  auto source = std::make_shared<MediaAsset>(floatWav("empty.wav", 2, 0, level));
  // Some platforms open a WAV with no frames as an asset without a track; the test only applies
  // where exactly one track is found.
  if (source->audioTracks().size() != 1) GTEST_SKIP() << "an empty WAV has no track here";
  auto copy = PreviewPlayback::filteredPreview(source, {1}, std::nullopt, record);
  // Even with no frames to copy, the copy's file is created.
  EXPECT_TRUE(QFileInfo::exists(copy->url()->toLocalFile()));
}

}  // namespace
}  // namespace morvex
