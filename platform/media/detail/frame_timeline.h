#pragma once

// Where the decoded frames of a compressed file lie in time. Include only from .cpp files of platform/.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

namespace morvex::media {

// Where the decoded frames lie in time against their count. Positions count the frames delivered. A
// frame whose time stamp departs from its counted position by less than 0.02 s stays at its count (the
// container's rounding, or a small gap in its time stamps), so the same samples lie at the same
// position however a read got there. A frame 0.02 s or more later than its count ends a stretch that
// was lost: the positions jump to its time, and a read across the jump fails.
//
// The list records every frame whose departure differs from the one before, so that the position of
// any frame's time stamp is known exactly, also where stamps were rounded to a coarser clock and
// jitter around the count (as long as each frame is stamped later than the one before it). Beside each
// departure it keeps the coarse one that ignores a sample of rounding, which says how far a stamp may
// lie from its place and where a file of ISO media ends.
class FrameTimeline {
 public:
  // `lostFrames`: the departure, in frames, from which on a stretch counts as lost.
  explicit FrameTimeline(double lostFrames) : lost_(lostFrames) {}

  // The next frame: its time stamp from the origin, when it has one, and its length.
  void add(std::optional<std::int64_t> stamp, std::int64_t frames) {
    if (stamp) {
      // Time that does not move forward from frame to frame makes a time stamp name more than one frame.
      if (lastStamp_ && *stamp <= *lastStamp_) ordered_ = false;
      lastStamp_ = stamp;
      const std::int64_t departure = *stamp - end_;
      if (double(departure) >= lost_) {
        end_ = *stamp;
        coarse_ = 0;
        segments_.push_back({end_, 0, 0, true});
      } else {
        const bool backwards = double(departure) <= -lost_;
        if (backwards || std::abs(departure - coarse_) > kStampSlack) coarse_ = departure;
        if (backwards || departure != segments_.back().offset)
          segments_.push_back({end_, departure, static_cast<std::int8_t>(coarse_ - departure), backwards});
      }
    }
    end_ += frames;
  }

  // The positions measured: the frames delivered, and any stretches lost between them.
  std::int64_t end() const { return end_; }

  // The time stamp, from the origin, that the frame at `position` carries, to a sample of rounding.
  std::int64_t timeOf(std::int64_t position) const {
    const Segment& s = segmentAt(position);
    return position + s.offset + s.coarse;
  }

  // The exact time stamp of a frame starting at `position`, as measured.
  std::int64_t stampAt(std::int64_t position) const { return position + segmentAt(position).offset; }

  // Whether a frame at `position`, stamped `stamp`, lies where it was measured and is not the first
  // after a lost stretch: what a read may deliver without a jump in time.
  bool continuous(std::int64_t position, std::int64_t stamp) const {
    const Segment& s = segmentAt(position);
    if (s.lost && s.position == position && position > 0) return false;
    return std::abs(stamp - (position + s.offset + s.coarse)) <= kStampSlack;
  }

  // The position of the frame stamped `time`, when one position alone carries it.
  std::optional<std::int64_t> positionOf(std::int64_t time) const {
    if (!ordered_) return std::nullopt;
    auto later = std::upper_bound(segments_.begin(), segments_.end(), time,
                                  [](std::int64_t t, const Segment& s) { return t < s.position + s.offset; });
    if (later == segments_.begin()) return std::nullopt;
    return time - std::prev(later)->offset;
  }

  // The last coarse offset, at the end of what was measured.
  std::int64_t endOffset() const { return coarse_; }

 private:
  // Stamps rounded from a container's time base to samples may be off by one.
  static constexpr std::int64_t kStampSlack = 1;

  struct Segment {
    std::int64_t position;  // the first position of the segment
    std::int64_t offset;    // time stamp minus position, all through the segment
    std::int8_t coarse;     // the coarse offset minus `offset`: -1, 0 or 1
    bool lost;              // the segment starts after a jump in time
  };

  const Segment& segmentAt(std::int64_t position) const {
    auto later = std::upper_bound(segments_.begin(), segments_.end(), position,
                                  [](std::int64_t p, const Segment& s) { return p < s.position; });
    return later == segments_.begin() ? segments_.front() : *std::prev(later);
  }

  double lost_;
  std::vector<Segment> segments_{{0, 0, 0, false}};
  std::int64_t end_ = 0;
  std::int64_t coarse_ = 0;
  std::optional<std::int64_t> lastStamp_;
  bool ordered_ = true;
};

}  // namespace morvex::media
