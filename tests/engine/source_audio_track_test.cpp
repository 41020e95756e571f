/*
 * Checks how sourceAudioTrack picks one audio track from a MediaAsset, with or without a channel
 * count, and the AudioTrackSelectionError it throws when it cannot. The track helper builds tracks
 * from lists of per-format channel counts. select turns either the chosen trackID or the error's
 * fields into one Outcome, and a table of cases compares those fields.
 */
#include "engine/errors.h"
#include "engine/source_audio_track.h"

#include <gtest/gtest.h>

namespace morvex {
namespace {

// Each list entry gives one format description; nullopt leaves that format without an audio
// description, and an empty list gives a track with no formats at all.
MediaTrack track(int id, std::vector<std::optional<int>> channelsPerFormat) {
  MediaTrack t;
  t.trackID = id;
  t.streamIndex = id - 1;
  for (const auto& channels : channelsPerFormat) {
    MediaFormatDescription format;
    if (channels) format.audio = AudioStreamBasicDescription{48000, *channels};
    t.formatDescriptions.push_back(format);
  }
  return t;
}

struct Outcome {
  int trackID = 0;  // the chosen track, or 0 when it failed
  QString filename;
  // -1 marks counts that no error filled in.
  int total = -1;
  int matching = -1;
  std::optional<int> expected;
};

Outcome select(const MediaAsset& asset, std::optional<int> count) {
  Outcome o;
  try {
    // When the selection throws, trackID stays 0, which is why the cases use 0 to mean a refusal.
    o.trackID = sourceAudioTrack(asset, count).trackID;
  } catch (const AudioTrackSelectionError& e) {
    o.filename = e.filename;
    o.total = e.total;
    o.matching = e.matching;
    o.expected = e.expected;
  }
  return o;
}

TEST(SourceAudioTrack, PicksTheOneFittingTrackOrRefuses) {
  struct Case {
    const char* what;
    std::vector<MediaTrack> tracks;
    std::optional<int> count;
    int chosen;
    int total, matching;
  };
  // From the cases: with no count, a lone track is chosen whatever its formats, but two tracks are
  // refused. With a count, a track fits only if it has a format and every format carries audio of
  // that channel count, and exactly one track must fit. For example, the stereo and mono pair
  // gives track 2 for count 2 and track 1 for count 1.
  const Case cases[] = {
      {"one track, no count, any format", {track(1, {std::nullopt})}, std::nullopt, 1, 0, 0},
      {"one track without formats, no count", {track(1, {})}, std::nullopt, 1, 0, 0},
      {"two tracks, no count", {track(1, {2}), track(2, {2})}, std::nullopt, 0, 2, 2},
      {"stereo and mono, count 2", {track(1, {1}), track(2, {2})}, 2, 2, 0, 0},
      {"stereo and mono, count 1", {track(1, {1}), track(2, {2})}, 1, 1, 0, 0},
      {"5.1 asked for 6", {track(1, {2}), track(2, {6})}, 6, 2, 0, 0},
      {"no audio tracks", {}, std::nullopt, 0, 0, 0},
      {"no audio tracks, count 2", {}, 2, 0, 0, 0},
      {"two stereo tracks, count 2", {track(1, {2}), track(2, {2})}, 2, 0, 2, 2},
      {"no track fits", {track(1, {1}), track(2, {6})}, 2, 0, 2, 0},
      {"without formats does not fit a count", {track(1, {}), track(2, {2})}, 2, 2, 0, 0},
      {"a format without audio description does not fit", {track(1, {2, std::nullopt})}, 2, 0, 1, 0},
      {"every format must match", {track(1, {2, 1}), track(2, {2, 2})}, 2, 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = select(MediaAsset(c.tracks), c.count);
    EXPECT_EQ(o.trackID, c.chosen);
    // Only refusals carry total, matching and expected, and expected must echo the count asked
    // for, nullopt included.
    if (c.chosen == 0) {
      EXPECT_EQ(o.filename, QStringLiteral("Media"));  // not a URL asset
      EXPECT_EQ(o.total, c.total);
      EXPECT_EQ(o.matching, c.matching);
      EXPECT_EQ(o.expected, c.count);
    }
  }
}

// A file asset names the error by the last component of its path, with spaces and non-ASCII
// characters kept.
TEST(SourceAudioTrack, AFileThatIsNotMediaHasNoTracksAndIsNamedByItsFile) {
  // Nothing at this path: the asset has no tracks, so selection reports total 0.
  const MediaAsset asset(QUrl::fromLocalFile(QStringLiteral("/nonexistent/My Clip é.mov")));
  const Outcome o = select(asset, 2);
  EXPECT_EQ(o.trackID, 0);
  EXPECT_EQ(o.filename, QStringLiteral("My Clip é.mov"));
  EXPECT_EQ(o.total, 0);
  EXPECT_EQ(o.matching, 0);
  EXPECT_EQ(o.expected, 2);
}

}  // namespace
}  // namespace morvex
