#pragma once

#include "platform/core/media_time.h"
#include "platform/media/media_asset.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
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
//
// Insertions are mostly made at one point that moves forward (the end of what was placed last), with
// some segments already after it. Those are kept apart, the last first, with the shifts they are owed,
// so that an insertion there costs the same however many follow it; they are settled when the
// segments are read. Reading from several threads at once is safe.
class CompositionTrack {
 public:
  explicit CompositionTrack(int trackID) : trackID_(trackID) {}
  CompositionTrack(const CompositionTrack& other);
  CompositionTrack& operator=(const CompositionTrack& other);

  int trackID() const { return trackID_; }
  // The segments as stored: a run of repeats is one of them.
  const std::vector<CompositionSegment>& runs() const;
  // Every repeat as a segment of its own.
  CompositionSegments segments() const { return CompositionSegments(runs()); }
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
  // A segment after the insertion point. `owed` is what it and every segment after it are still to be
  // moved by; the other two bound the times of it and those after it, to tell when adding the owed
  // shifts at once gives exactly what adding them one by one gives.
  struct Later {
    CompositionSegment segment;
    std::optional<MediaTime> owed;
    std::int64_t timescales = 1;  // the least common multiple of their starts' timescales
    long double reach = 0;        // the largest of their starts, in seconds, either sign
  };
  // Keeps the settling of what is owed to one reader at a time; a copy has its own.
  struct Settling {
    std::mutex mutex;
    std::atomic<bool> pending{false};
    Settling() = default;
    Settling(const Settling&) {}
    Settling& operator=(const Settling&) { return *this; }
  };

  std::size_t count() const { return segments_.size() + later_.size(); }
  MediaTime endTime() const;
  // Makes the segments before `index` those before the insertion point.
  void moveInsertionPoint(std::size_t index) const;
  void takeFirstLater() const;
  void settle() const;
  void noteSettling() { settling_.pending.store(!later_.empty(), std::memory_order_release); }
  // Index of the first segment starting at or after `t`, splitting a segment that straddles `t`.
  std::size_t splitAt(MediaTime t);
  void shiftFrom(std::size_t index, MediaTime by);
  void extendTo(MediaTime at);
  void insertSegment(CompositionSegment segment);

  int trackID_;
  mutable std::vector<CompositionSegment> segments_;  // before the insertion point, in order
  mutable std::vector<Later> later_;                  // after it, the last first
  // Every shift owed since `later_` was last empty (owed to its first entry, the track's last segment),
  // and the bounds of those shifts.
  mutable std::optional<MediaTime> laterShift_;
  mutable std::int64_t shiftTimescales_ = 1;
  mutable long double shiftReach_ = 0;
  mutable Settling settling_;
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
