#include "platform/player/audio_composition.h"
#include "platform/player/composition_renderer.h"
#include "platform/player/player.h"
#include "tests/support/event_loop.h"
#include "tests/support/media_fixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>

namespace morvex {
namespace {

using test::AudioContent;

// A value that names its channel and frame, so that misplaced samples show.
float marker(int channel, std::int64_t frame) {
  return static_cast<float>((frame % 4000) + 1) / 8000.0f * (channel == 0 ? 1.0f : -1.0f) +
         (channel > 1 ? 0.25f : 0.0f);
}

class PlayerLayer : public ::testing::Test {
 protected:
  void SetUp() override { test::ensureApplication(); }

  // A float WAV, so that samples come back exactly.
  std::shared_ptr<const MediaAsset> wav(const QString& name, int rate, int channels, std::int64_t frames,
                                        test::SampleGenerator generator = marker) {
    const QString path = dir.filePath(name);
    test::writeSoundFile(path, test::SoundContainer::Wav, test::SampleEncoding::Float32,
                         AudioContent{rate, channels, frames, std::move(generator)});
    return std::make_shared<MediaAsset>(QUrl::fromLocalFile(path));
  }

  QTemporaryDir dir;
};

MediaTime seconds(double s) { return MediaTime::fromSeconds(s, 48000); }

TEST_F(PlayerLayer, InsertionOutsideTheSourceFails) {
  auto asset = wav("a.wav", 48000, 2, 48000);
  AudioComposition composition;
  CompositionTrack* track = composition.addMutableTrack();
  ASSERT_NE(track, nullptr);
  EXPECT_EQ(composition.addMutableTrack(), nullptr);
  const MediaTrack& source = asset->audioTracks().front();
  EXPECT_THROW(track->insertTimeRange({seconds(0.5), seconds(0.6)}, asset, source, MediaTime::zero()), PlatformError);
  EXPECT_THROW(track->insertTimeRange({seconds(-0.1), seconds(0.2)}, asset, source, MediaTime::zero()), PlatformError);
  EXPECT_THROW(track->insertTimeRange({seconds(0), MediaTime::zero()}, asset, source, MediaTime::zero()), PlatformError);
  EXPECT_TRUE(track->segments().empty());
  EXPECT_NO_THROW(track->insertTimeRange({seconds(0), seconds(1)}, asset, source, MediaTime::zero()));
}

TEST_F(PlayerLayer, InsertingAndScalingMoveWhatFollows) {
  auto asset = wav("a.wav", 48000, 2, 48000);
  const MediaTrack& source = asset->audioTracks().front();
  AudioComposition composition;
  CompositionTrack* track = composition.addMutableTrack();
  track->insertTimeRange({seconds(0), seconds(0.5)}, asset, source, seconds(0.25));  // past the end: a gap first
  ASSERT_EQ(track->segments().size(), 2u);
  EXPECT_TRUE(track->segments()[0].isEmpty());
  EXPECT_EQ(composition.duration(), seconds(0.75));
  track->insertTimeRange({seconds(0.5), seconds(0.25)}, asset, source, seconds(0.5));  // splits the piece
  ASSERT_EQ(track->segments().size(), 4u);
  EXPECT_EQ(track->segments()[2].source.start, seconds(0.5));
  EXPECT_EQ(track->segments()[3].source.start, seconds(0.25));
  EXPECT_EQ(track->segments()[3].target.start, seconds(0.75));
  EXPECT_EQ(composition.duration(), seconds(1.0));
  track->scaleTimeRange({seconds(0.5), seconds(0.25)}, seconds(0.5));
  EXPECT_EQ(track->segments()[2].target.duration, seconds(0.5));
  EXPECT_EQ(track->segments()[3].target.start, seconds(1.0));
  EXPECT_EQ(composition.duration(), seconds(1.25));
}

TEST_F(PlayerLayer, ARunOfRepeatsIsOneSegmentThatPlaysItsRangeEachTime) {
  auto asset = wav("a.wav", 48000, 2, 48000);
  const MediaTrack& source = asset->audioTracks().front();
  auto composition = std::make_shared<AudioComposition>();
  CompositionTrack* track = composition->addMutableTrack();
  EXPECT_THROW(track->insertTimeRange({seconds(0), seconds(0.25)}, asset, source, MediaTime::zero(), 0), PlatformError);
  EXPECT_THROW(track->insertTimeRange({seconds(0), seconds(0.25)}, asset, source, MediaTime::zero(), INT64_MAX),
               PlatformError);
  // Four quarters of a second of [0.5, 0.75) s of the source.
  track->insertTimeRange({seconds(0.5), seconds(0.25)}, asset, source, MediaTime::zero(), 4);
  EXPECT_EQ(track->runs().size(), 1u);
  ASSERT_EQ(track->segments().size(), 4u);
  EXPECT_EQ(track->segments()[3].target.start, seconds(0.75));
  EXPECT_EQ(track->segments()[3].source.start, seconds(0.5));
  EXPECT_EQ(composition->duration(), seconds(1));
  const auto expected = [](std::int64_t f, int c) { return marker(c, 24000 + f % 12000); };
  {
    const std::vector<float> out = CompositionRenderer(composition).renderRange(MediaTime::zero(), seconds(1));
    ASSERT_EQ(out.size(), 48000u * 2);
    for (std::int64_t f = 0; f < 48000; ++f)
      ASSERT_EQ(out[static_cast<std::size_t>(f * 2)], expected(f, 0)) << "frame " << f;
  }
  // A range put into the second repeat splits the run around it; what follows moves later.
  track->insertTimeRange({MediaTime::zero(), seconds(0.125)}, asset, source, seconds(0.375));
  ASSERT_EQ(track->segments().size(), 6u);
  EXPECT_EQ(track->segments()[2].source.start, MediaTime::zero());
  EXPECT_EQ(track->segments()[5].target.start, seconds(0.875));
  EXPECT_EQ(composition->duration(), seconds(1.125));
  // Scaling the last two repeats to twice their length keeps them equal.
  track->scaleTimeRange({seconds(0.625), seconds(0.5)}, seconds(1));
  EXPECT_EQ(track->segments()[5].target.start, seconds(1.125));
  EXPECT_EQ(track->segments()[5].target.duration, seconds(0.5));
  EXPECT_EQ(composition->duration(), seconds(1.625));
  const std::vector<float> out = CompositionRenderer(composition).renderRange(MediaTime::zero(), seconds(0.625));
  ASSERT_EQ(out.size(), 30000u * 2);
  for (std::int64_t f = 0; f < 30000; ++f) {
    const float want = f < 18000 ? expected(f, 0) : f < 24000 ? marker(0, f - 18000) : expected(f - 6000, 0);
    ASSERT_EQ(out[static_cast<std::size_t>(f * 2)], want) << "frame " << f;
  }
}

// What a track holds, run by run: the source range (none for an empty stretch), where it lies, how often.
std::string describe(const std::vector<CompositionSegment>& runs) {
  std::string text;
  for (const CompositionSegment& s : runs) {
    if (s.isEmpty())
      text += "empty";
    else
      text += std::to_string(s.source.start.seconds()) + "+" + std::to_string(s.source.duration.seconds());
    text += " at " + std::to_string(s.target.start.seconds()) + "+" + std::to_string(s.target.duration.seconds()) +
            " x" + std::to_string(s.repeats) + "\n";
  }
  return text;
}

// Pieces put at a point that moves on while some segments lie after it (the end of a piece that was
// lengthened, then split by the next one), an insertion before that point, an empty stretch that splits
// a segment after it, one past the end, and a run of repeats split where a range goes in. The track is
// read after every step, never before the end, or copied half way; it holds the same in each case.
TEST_F(PlayerLayer, InsertionsBeforeTheSegmentsThatFollowGiveTheSameTrackHoweverItIsRead) {
  auto asset = wav("a.wav", 48000, 1, 480000);
  const MediaTrack& source = asset->audioTracks().front();
  using Step = std::function<void(CompositionTrack&)>;
  auto insert = [&](double from, double length, double at, std::int64_t repeats = 1) -> Step {
    return [=, &source](CompositionTrack& t) {
      t.insertTimeRange({seconds(from), seconds(length)}, asset, source, seconds(at), repeats);
    };
  };
  auto empty = [](double at, double length) -> Step {
    return [=](CompositionTrack& t) { t.insertEmptyTimeRange({seconds(at), seconds(length)}); };
  };
  auto scale = [](double at, double length, double to) -> Step {
    return [=](CompositionTrack& t) { t.scaleTimeRange({seconds(at), seconds(length)}, seconds(to)); };
  };
  const std::vector<Step> steps = {
      insert(0, 1, 0),        scale(0, 1, 1.5),     // [0, 1) of the source over 1.5 s
      insert(2, 0.5, 1),                             // splits it: its last third lies after
      insert(3, 0.25, 1.5),   scale(1.5, 0.25, 0.5), insert(4, 0.5, 2),
      empty(2.75, 0.25),                             // splits that last third
      insert(5, 0.5, 1),                             // before all of it
      insert(6, 0.25, 3.75),  insert(7, 0.5, 4.5),  // at the end, then past it
      insert(9, 0.25, 5, 4),  empty(5, 0.125),       // a run, moved by what goes before it
      insert(8, 0.125, 5.375),                       // between its first and second repeats
  };
  const std::string expected =
      "0.000000+0.666667 at 0.000000+1.000000 x1\n"
      "5.000000+0.500000 at 1.000000+0.500000 x1\n"
      "2.000000+0.500000 at 1.500000+0.500000 x1\n"
      "3.000000+0.250000 at 2.000000+0.500000 x1\n"
      "4.000000+0.500000 at 2.500000+0.500000 x1\n"
      "0.666667+0.166667 at 3.000000+0.250000 x1\n"
      "empty at 3.250000+0.250000 x1\n"
      "0.833333+0.166667 at 3.500000+0.250000 x1\n"
      "6.000000+0.250000 at 3.750000+0.250000 x1\n"
      "empty at 4.000000+0.500000 x1\n"
      "7.000000+0.500000 at 4.500000+0.500000 x1\n"
      "empty at 5.000000+0.125000 x1\n"
      "9.000000+0.250000 at 5.125000+0.250000 x1\n"
      "8.000000+0.125000 at 5.375000+0.125000 x1\n"
      "9.000000+0.250000 at 5.500000+0.250000 x1\n"
      "9.000000+0.250000 at 5.750000+0.500000 x2\n";
  enum class Reading { AfterEveryStep, OnlyAtTheEnd, CopiedHalfWay };
  for (const Reading reading : {Reading::AfterEveryStep, Reading::OnlyAtTheEnd, Reading::CopiedHalfWay}) {
    SCOPED_TRACE(static_cast<int>(reading));
    AudioComposition composition;
    CompositionTrack* track = composition.addMutableTrack();
    std::optional<AudioComposition> copy;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      steps[i](*track);
      if (reading == Reading::AfterEveryStep) {
        ASSERT_FALSE(track->runs().empty());
      }
      if (reading == Reading::CopiedHalfWay && i == 7) {
        copy = composition;
        track = copy->track();
      }
    }
    EXPECT_EQ(track->timeRange().duration, seconds(6.25));
    EXPECT_EQ(describe(track->runs()), expected);
    EXPECT_EQ(track->segments().size(), 17u);
    for (std::size_t i = 1; i < track->runs().size(); ++i)
      EXPECT_EQ(track->runs()[i].target.start, track->runs()[i - 1].targetEnd()) << i;
  }
}

// Moved by lengths whose timescales have no common multiple in 32 bits, a segment's start is rounded at
// each move, exactly as if moved one insertion at a time.
TEST_F(PlayerLayer, SegmentsAfterAnInsertionAreMovedOneInsertionAtATime) {
  auto asset = wav("a.wav", 48000, 1, 480000);
  const MediaTrack& source = asset->audioTracks().front();
  AudioComposition composition;
  CompositionTrack* track = composition.addMutableTrack();
  track->insertTimeRange({seconds(0), seconds(1)}, asset, source, MediaTime::zero());
  track->scaleTimeRange({seconds(0), seconds(1)}, seconds(3));
  // Each goes where the previous one ended: the end of the lengthened piece stays after them. Added
  // together first, these lengths would give another time (1210121330/489991670).
  const MediaTime lengths[] = {MediaTime(775, 44100), MediaTime(6164, 44100), MediaTime(31865, 999983),
                               MediaTime(12510, 44100)};
  const MediaTime split(95846, 48000);
  MediaTime at = split;
  for (const MediaTime length : lengths) {
    track->insertTimeRange({seconds(2), length}, asset, source, at);
    at = at + length;
  }
  const std::vector<CompositionSegment>& runs = track->runs();
  ASSERT_EQ(runs.size(), 6u);
  const MediaTime start = runs.back().target.start;
  EXPECT_EQ(start, MediaTime(17426045, 7056000));
  EXPECT_EQ(start.value, at.value);
  EXPECT_EQ(start.timescale, at.timescale);
  EXPECT_EQ(track->timeRange().duration, at + (seconds(3) - split));
}

// Two segments left after the insertion point with starts in timescale 48,000,000 (as conformed
// lengths give) are moved by lengths of 44.1 kHz and 48 kHz sources: each start is exactly what adding
// the lengths one at a time gives, value and timescale, whether or not the lengths could be summed.
TEST_F(PlayerLayer, SegmentsAfterAnInsertionMoveAsByEachLengthInTurnAcrossTimescales) {
  auto asset = wav("a.wav", 48000, 1, 480000);
  const MediaTrack& source = asset->audioTracks().front();
  const MediaTime justPastOne(48000001, 48000000);
  struct Case {
    const char* name;
    std::vector<MediaTime> lengths;
    bool summedDiffers;  // whether adding the lengths together first would give another start
  };
  const Case cases[] = {
      {"44.1 kHz", {MediaTime(775, 44100), MediaTime(6164, 44100), MediaTime(12510, 44100), MediaTime(1, 44100)},
       true},
      {"44.1 and 48 kHz",
       {MediaTime(775, 44100), MediaTime(4801, 48000), MediaTime(12510, 44100), MediaTime(7, 48000)},
       true},
      {"48 kHz", {MediaTime(4801, 48000), MediaTime(96001, 48000), MediaTime(7, 48000)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioComposition composition;
    CompositionTrack* track = composition.addMutableTrack();
    track->insertTimeRange({seconds(0), seconds(1)}, asset, source, MediaTime::zero());
    track->scaleTimeRange({seconds(0), seconds(1)}, seconds(3));
    // The first piece's end is left after a piece put inside it...
    const MediaTime first = c.lengths.front();
    track->insertTimeRange({seconds(2), first}, asset, source, justPastOne);
    MediaTime lastStart = justPastOne + first;
    MediaTime at = justPastOne + first;
    // ...and the end of a lengthened one after another put inside that.
    track->insertTimeRange({seconds(4), seconds(1)}, asset, source, at);
    lastStart = lastStart + seconds(1);
    const MediaTime longer(96000001, 48000000);
    track->scaleTimeRange({at, seconds(1)}, longer);
    lastStart = lastStart + ((at + longer) - (at + seconds(1)));
    MediaTime secondLastStart = at + justPastOne;
    const MediaTime split = secondLastStart;
    at = secondLastStart;
    MediaTime summed = MediaTime::zero();
    for (std::size_t i = 1; i < c.lengths.size(); ++i) {
      track->insertTimeRange({seconds(6), c.lengths[i]}, asset, source, at);
      at = at + c.lengths[i];
      lastStart = lastStart + c.lengths[i];
      secondLastStart = secondLastStart + c.lengths[i];
      summed = summed + c.lengths[i];
    }
    const std::vector<CompositionSegment>& runs = track->runs();
    EXPECT_EQ(runs.size(), c.lengths.size() + 4);
    ASSERT_GE(runs.size(), 2u);
    const MediaTime gotLast = runs.back().target.start;
    const MediaTime gotSecondLast = runs[runs.size() - 2].target.start;
    EXPECT_EQ(gotSecondLast.value, secondLastStart.value);
    EXPECT_EQ(gotSecondLast.timescale, secondLastStart.timescale);
    EXPECT_EQ(gotLast.value, lastStart.value);
    EXPECT_EQ(gotLast.timescale, lastStart.timescale);
    const MediaTime secondLastSummed = split + summed;
    EXPECT_EQ(secondLastSummed.value != secondLastStart.value || secondLastSummed.timescale != secondLastStart.timescale,
              c.summedDiffers);
  }
}

TEST_F(PlayerLayer, RendersSourceSamplesAtTheirPlaceWithSilenceAround) {
  auto asset = wav("a.wav", 48000, 2, 96000);
  auto composition = std::make_shared<AudioComposition>();
  CompositionTrack* track = composition->addMutableTrack();
  track->insertEmptyTimeRange({MediaTime::zero(), seconds(0.25)});
  track->insertTimeRange({seconds(1), seconds(0.5)}, asset, asset->audioTracks().front(), seconds(0.25));
  CompositionRenderer renderer(composition);
  EXPECT_EQ(renderer.totalFrames(), 36000);
  const std::vector<float> out = renderer.renderRange(MediaTime::zero(), seconds(1));
  ASSERT_EQ(out.size(), 36000u * 2);  // the composition ends at 0.75 s
  for (std::int64_t f = 0; f < 36000; ++f) {
    for (int c = 0; c < 2; ++c) {
      const float expected = f < 12000 ? 0.0f : marker(c, 48000 + f - 12000);
      ASSERT_EQ(out[static_cast<std::size_t>(f * 2 + c)], expected) << "frame " << f << " channel " << c;
    }
  }
}

TEST_F(PlayerLayer, SeekingLandsOnTheSameSamplesAsPlayingThrough) {
  // Long enough that the reader has to seek, not decode from the start.
  auto asset = wav("long.wav", 48000, 2, 48000 * 40);
  auto composition = std::make_shared<AudioComposition>();
  CompositionTrack* track = composition->addMutableTrack();
  track->insertTimeRange({seconds(30), seconds(5)}, asset, asset->audioTracks().front(), MediaTime::zero());
  track->insertTimeRange({seconds(2), seconds(1)}, asset, asset->audioTracks().front(), seconds(5));
  CompositionRenderer renderer(composition);
  for (std::int64_t start : {std::int64_t{0}, std::int64_t{100001}, std::int64_t{239990}, std::int64_t{250000}}) {
    renderer.seek(start);
    std::vector<float> out(2000 * 2);
    ASSERT_EQ(renderer.render(out.data(), 2000), 2000);
    for (std::int64_t f = 0; f < 2000; ++f) {
      const std::int64_t t = start + f;
      const std::int64_t sourceFrame = t < 240000 ? 30 * 48000 + t : 2 * 48000 + (t - 240000);
      ASSERT_EQ(out[static_cast<std::size_t>(f * 2)], marker(0, sourceFrame)) << start << "+" << f;
    }
  }
}

TEST_F(PlayerLayer, MixesEveryLayoutToStereo) {
  struct Case {
    int channels;
    test::SampleGenerator generator;
    float left, right;
  };
  const Case cases[] = {
      {1, test::constant(0.5f), 0.5f, 0.5f},
      {2, [](int c, std::int64_t) { return c == 0 ? 0.5f : -0.25f; }, 0.5f, -0.25f},
      // Speech on the third and fourth channels only is heard on both sides, at a gain that cannot clip.
      {4, [](int c, std::int64_t) { return c >= 2 ? 1.0f : 0.0f; }, 0.5f, 0.5f},
      {6, test::constant(1.0f), 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    auto asset = wav(QStringLiteral("mix%1.wav").arg(c.channels), 48000, c.channels, 4800, c.generator);
    auto composition = std::make_shared<AudioComposition>();
    composition->addMutableTrack()->insertTimeRange({seconds(0), seconds(0.1)}, asset, asset->audioTracks().front(),
                                                    MediaTime::zero());
    const std::vector<float> out = CompositionRenderer(composition).renderRange(MediaTime::zero(), seconds(0.1));
    ASSERT_EQ(out.size(), 4800u * 2);
    EXPECT_FLOAT_EQ(out[100], c.left) << c.channels;
    EXPECT_FLOAT_EQ(out[101], c.right) << c.channels;
  }
}

TEST_F(PlayerLayer, ScaledAndResampledSegmentsFillExactlyTheirLength) {
  auto fast = wav("fast.wav", 44100, 1, 44100, test::constant(0.5f));
  auto composition = std::make_shared<AudioComposition>();
  CompositionTrack* track = composition->addMutableTrack();
  track->insertTimeRange({MediaTime::zero(), MediaTime(1, 1)}, fast, fast->audioTracks().front(), MediaTime::zero());
  track->scaleTimeRange({MediaTime::zero(), MediaTime(1, 1)}, MediaTime(1, 2));  // twice as fast
  track->insertEmptyTimeRange({MediaTime(1, 2), MediaTime(1, 4)});
  CompositionRenderer renderer(composition);
  ASSERT_EQ(renderer.totalFrames(), 36000);
  const std::vector<float> out = renderer.renderRange(MediaTime::zero(), MediaTime(3, 4));
  ASSERT_EQ(out.size(), 36000u * 2);
  for (std::int64_t f = 200; f < 23800; f += 97) ASSERT_NEAR(out[static_cast<std::size_t>(f * 2)], 0.5f, 0.01f) << f;
  for (std::int64_t f = 24000; f < 36000; f += 97) ASSERT_EQ(out[static_cast<std::size_t>(f * 2)], 0.0f) << f;
}

// The player, on a manual clock.
class PlayerOnManualClock : public PlayerLayer {
 protected:
  void SetUp() override {
    PlayerLayer::SetUp();
    auto manual = std::make_unique<ManualAudioOutput>();
    output = manual.get();
    output->setCapturing(true);
    player = std::make_unique<Player>(std::move(manual));
  }

  PlayerItem* load(std::shared_ptr<const MediaAsset> asset, MediaTime duration) {
    auto composition = std::make_shared<AudioComposition>();
    composition->addMutableTrack()->insertTimeRange({MediaTime::zero(), duration}, asset,
                                                    asset->audioTracks().front(), MediaTime::zero());
    auto* item = new PlayerItem(composition);
    player->replaceCurrentItem(item);
    EXPECT_TRUE(test::waitUntil([&] { return item->status() != PlayerItem::Status::Unknown; }));
    return item;
  }

  bool seek(double t) {
    std::optional<bool> result;
    player->seekToTime(seconds(t), MediaTime::zero(), MediaTime::zero(), [&](bool finished) { result = finished; });
    EXPECT_TRUE(test::waitUntil([&] { return result.has_value(); }));
    return result.value_or(false);
  }

  ManualAudioOutput* output = nullptr;
  std::unique_ptr<Player> player;
};

TEST_F(PlayerOnManualClock, PlaysWhatIsHeardAndEnds) {
  PlayerItem* item = load(wav("a.wav", 48000, 2, 48000), seconds(1));
  ASSERT_EQ(item->status(), PlayerItem::Status::ReadyToPlay);
  std::vector<double> ticks;
  player->addPeriodicTimeObserver(MediaTime(20, 600), [&](MediaTime t) { ticks.push_back(t.seconds()); });
  int ended = 0;
  QObject::connect(item, &PlayerItem::didPlayToEndTime, [&] { ++ended; });

  ASSERT_TRUE(seek(0.5));
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.5);
  player->play();
  test::drainEvents();
  output->advance(4800);
  // The start of playback may report 0.5 first.
  ASSERT_TRUE(test::waitUntil([&] { return !ticks.empty() && ticks.back() >= 0.6; }));
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.6);
  EXPECT_DOUBLE_EQ(ticks.back(), 0.6);

  player->pause();
  test::drainEvents();
  output->advance(4800);  // paused: no time passes
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.6);

  player->play();
  test::drainEvents();
  output->advance(48000);
  ASSERT_TRUE(test::waitUntil([&] { return ended == 1; }));
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 1.0);
  EXPECT_EQ(player->rate(), 0);

  const std::vector<float> heard = output->captured();
  ASSERT_GE(heard.size(), 24000u * 2);
  for (std::int64_t f = 0; f < 24000; f += 7) ASSERT_EQ(heard[static_cast<std::size_t>(f * 2)], marker(0, 24000 + f)) << f;
}

// A device's output takes its samples in steps of 20 or 40 ms; between them the player's time runs on
// by the output's clock, so that reports come at their interval, but never past the longest step and
// never back, and not before anything has been heard.
TEST_F(PlayerOnManualClock, BetweenTheOutputsStepsTimeRunsOnByItsClock) {
  load(wav("a.wav", 48000, 2, 48000), seconds(1));
  std::vector<double> ticks;
  player->addPeriodicTimeObserver(MediaTime(20, 600), [&](MediaTime t) { ticks.push_back(t.seconds()); });
  ASSERT_TRUE(seek(0.5));
  player->play();
  test::drainEvents();
  output->advanceClock(0.03);  // the output has not started to take samples: nothing is heard yet
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.5);

  output->advance(1920);  // a 40 ms step
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.54);
  output->advanceClock(0.01);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.55);
  output->advanceClock(0.03);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.58);
  // The reports follow the clock, not the steps: 0.58 lies in the next 1/30 s.
  ASSERT_TRUE(test::waitUntil([&] { return !ticks.empty() && ticks.back() >= 0.58; }));
  output->advanceClock(0.03);  // a stalled output: held at the longest step past the last one
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.59);

  output->advance(960);  // the next step comes late and short: the time does not go back
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.59);
  output->advanceClock(0.04);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.60);

  player->pause();
  test::drainEvents();
  output->advanceClock(0.1);  // paused: the clock runs, the time does not
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.60);

  ASSERT_TRUE(seek(0.2));  // a seek starts the time again from its target
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.2);
  player->play();
  test::drainEvents();
  output->advanceClock(0.02);
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.2);
}

TEST_F(PlayerOnManualClock, ALaterSeekInterruptsAnEarlierOne) {
  load(wav("a.wav", 48000, 2, 48000), seconds(1));
  std::vector<std::pair<int, bool>> completions;
  player->seekToTime(seconds(0.2), MediaTime::zero(), MediaTime::zero(), [&](bool f) { completions.push_back({1, f}); });
  player->seekToTime(seconds(0.7), MediaTime::zero(), MediaTime::zero(), [&](bool f) { completions.push_back({2, f}); });
  ASSERT_TRUE(test::waitUntil([&] { return completions.size() == 2; }));
  EXPECT_EQ(completions[0], std::make_pair(1, false));
  EXPECT_EQ(completions[1], std::make_pair(2, true));
  EXPECT_DOUBLE_EQ(player->currentTime().seconds(), 0.7);
}

TEST_F(PlayerOnManualClock, AnItemWhoseSourceCannotBeReadFails) {
  auto asset = wav("gone.wav", 48000, 2, 48000);
  QFile::remove(asset->url()->toLocalFile());
  PlayerItem* item = load(asset, seconds(1));
  EXPECT_EQ(item->status(), PlayerItem::Status::Failed);
  ASSERT_NE(item->error(), nullptr);
  EXPECT_FALSE(item->error()->description().isEmpty());
}

}  // namespace
}  // namespace morvex
