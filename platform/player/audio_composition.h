#pragma once

#include "platform/core/media_time.h"
#include "platform/media/media_asset.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace morvex {

// One stretch of a composition track: a range of a source track shown over a range of the
// composition's timeline (longer or shorter when scaled), or an empty stretch that plays silence. A run
// of `repeats` equal stretches back to back (the same source range, each as long) is one segment, so
// that a long silence made of short chunks costs one entry.
struct CompositionSegment {
  std::shared_ptr<const MediaAsset> asset;  // null for an empty stretch
  MediaTrack track;
  MediaTimeRange source;  // in the source track's time, of one repeat
  MediaTimeRange target;  // on the composition's timeline, of all repeats together
  std::int64_t repeats = 1;

  bool isEmpty() const { return !asset; }
  MediaTime targetEnd() const { return target.start + target.duration; }
  // How long one repeat lasts on the timeline.
  MediaTime repeatDuration() const;
  // The repeat `k` (from 0) as a segment of its own.
  CompositionSegment repeat(std::int64_t k) const;
};

// The segments of a track with every run spelled out, repeat by repeat, without storing them.
class CompositionSegments {
 public:
  explicit CompositionSegments(const std::vector<CompositionSegment>& runs);
  std::size_t size() const { return ends_.empty() ? 0 : static_cast<std::size_t>(ends_.back()); }
  bool empty() const { return size() == 0; }
  CompositionSegment operator[](std::size_t index) const;

 private:
  const std::vector<CompositionSegment>* runs_;
  std::vector<std::int64_t> ends_;  // the number of repeats up to and including each run
};

// The one audio track of a composition: segments end to end from time zero.
class CompositionTrack {
 public:
  explicit CompositionTrack(int trackID) : trackID_(trackID) {}

  int trackID() const { return trackID_; }
  // The segments as stored: a run of repeats is one of them.
  const std::vector<CompositionSegment>& runs() const { return segments_; }
  // Every repeat as a segment of its own.
  CompositionSegments segments() const { return CompositionSegments(segments_); }
  // From zero to the end of the last segment.
  MediaTimeRange timeRange() const;

  // Inserts `range` of the asset's track `repeats` times back to back at `at`, moving what lies at or
  // after `at` later; a time past the end is reached through an empty stretch. Throws PlatformError
  // when the range is empty, invalid or not inside the track's time range, the track is not one of the
  // asset's, or the repeats are fewer than one or too many for a time to hold.
  void insertTimeRange(MediaTimeRange range, std::shared_ptr<const MediaAsset> asset, const MediaTrack& track,
                       MediaTime at, std::int64_t repeats = 1);
  // Inserts an empty stretch (silence) of range.duration at range.start.
  void insertEmptyTimeRange(MediaTimeRange range);
  // Makes what lies in `range` last `duration`; what follows moves by the difference. The media of a
  // scaled segment is resampled when it plays.
  void scaleTimeRange(MediaTimeRange range, MediaTime duration);

 private:
  // Index of the first segment starting at or after `t`, splitting a segment that straddles `t`.
  std::size_t splitAt(MediaTime t);
  void shiftFrom(std::size_t index, MediaTime by);
  void extendTo(MediaTime at);
  void insertSegment(CompositionSegment segment);

  int trackID_;
  std::vector<CompositionSegment> segments_;
};

// A composition of audio: this layer supports the one audio track the preview needs.
class AudioComposition {
 public:
  AudioComposition() = default;
  AudioComposition(const AudioComposition&) = default;
  AudioComposition& operator=(const AudioComposition&) = default;

  // Adds the composition's audio track and returns it, or null when it already has one.
  CompositionTrack* addMutableTrack();
  const std::vector<CompositionTrack>& tracks() const { return tracks_; }
  CompositionTrack* track() { return tracks_.empty() ? nullptr : &tracks_.front(); }
  const CompositionTrack* track() const { return tracks_.empty() ? nullptr : &tracks_.front(); }
  MediaTime duration() const;

 private:
  std::vector<CompositionTrack> tracks_;
};

}  // namespace morvex
