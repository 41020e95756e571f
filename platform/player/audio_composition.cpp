#include "platform/player/audio_composition.h"

#include "platform/core/error.h"

#include <algorithm>
#include <cmath>

namespace morvex {

namespace {

const QString kDomain = QStringLiteral("Composition");

enum Code : long { kInvalidRange = 1, kOutsideSource = 2, kUnknownTrack = 3 };

bool positive(MediaTime t) { return t.isNumeric() && t > MediaTime::zero(); }

// t × ratio in rational arithmetic when the ratio is one, else through seconds on a fine timescale.
MediaTime scaled(MediaTime t, MediaTime numerator, MediaTime denominator) {
  if (numerator == denominator) return t;
  const double s = t.seconds() * numerator.seconds() / denominator.seconds();
  const std::int32_t ts = std::max({t.timescale, numerator.timescale, denominator.timescale, 600000});
  return MediaTime::fromSeconds(s, ts);
}

__extension__ typedef __int128 i128;

// t × n in t's own timescale; invalid when the value does not fit.
MediaTime times(MediaTime t, std::int64_t n) {
  const i128 value = static_cast<i128>(t.value) * n;
  if (!t.isNumeric() || value > INT64_MAX || value < INT64_MIN) return MediaTime::invalid();
  return MediaTime(static_cast<std::int64_t>(value), t.timescale);
}

// How many whole repeats of `step` fit in `offset` (both positive).
std::int64_t wholeRepeats(MediaTime offset, MediaTime step) {
  return static_cast<std::int64_t>(static_cast<i128>(offset.value) * step.timescale /
                                   (static_cast<i128>(step.value) * offset.timescale));
}

}  // namespace

MediaTime CompositionSegment::repeatDuration() const {
  // A run's length is kept as one repeat's times the count, in that repeat's timescale: exact.
  if (repeats <= 1) return target.duration;
  return MediaTime(target.duration.value / repeats, target.duration.timescale);
}

CompositionSegment CompositionSegment::repeat(std::int64_t k) const {
  CompositionSegment one = *this;
  const MediaTime step = repeatDuration();
  one.repeats = 1;
  one.target = {target.start + times(step, k), step};
  return one;
}

CompositionSegments::CompositionSegments(const std::vector<CompositionSegment>& runs) : runs_(&runs) {
  ends_.reserve(runs.size());
  std::int64_t total = 0;
  for (const CompositionSegment& run : runs) ends_.push_back(total += run.repeats);
}

CompositionSegment CompositionSegments::operator[](std::size_t index) const {
  const auto i = static_cast<std::int64_t>(index);
  const auto it = std::upper_bound(ends_.begin(), ends_.end(), i);
  const auto run = static_cast<std::size_t>(it - ends_.begin());
  return (*runs_)[run].repeat(i - (run > 0 ? ends_[run - 1] : 0));
}

MediaTimeRange CompositionTrack::timeRange() const {
  if (segments_.empty()) return {MediaTime::zero(), MediaTime::zero()};
  return {MediaTime::zero(), segments_.back().targetEnd()};
}

std::size_t CompositionTrack::splitAt(MediaTime t) {
  auto it = std::lower_bound(segments_.begin(), segments_.end(), t,
                             [](const CompositionSegment& s, MediaTime time) { return s.targetEnd() <= time; });
  if (it == segments_.end()) return segments_.size();
  if (it->target.start >= t) return static_cast<std::size_t>(it - segments_.begin());
  if (it->repeats > 1) {
    // A run is cut into the repeats before t, the repeat that holds t and those after it; that one
    // repeat is then split like any segment.
    const CompositionSegment run = *it;
    const std::int64_t k = std::clamp<std::int64_t>(wholeRepeats(t - run.target.start, run.repeatDuration()), 0,
                                                    run.repeats - 1);
    std::vector<CompositionSegment> parts;
    if (k > 0) {
      parts.push_back(run);
      parts.back().repeats = k;
      parts.back().target.duration = times(run.repeatDuration(), k);
    }
    parts.push_back(run.repeat(k));
    if (k + 1 < run.repeats) {
      CompositionSegment tail = run.repeat(k + 1);
      tail.repeats = run.repeats - k - 1;
      tail.target.duration = times(run.repeatDuration(), tail.repeats);
      parts.push_back(tail);
    }
    const auto at = segments_.erase(it);
    segments_.insert(at, parts.begin(), parts.end());
    return splitAt(t);
  }
  // `it` straddles t: cut it in two.
  CompositionSegment head = *it;
  CompositionSegment tail = *it;
  const MediaTime offset = t - it->target.start;
  head.target.duration = offset;
  tail.target.start = t;
  tail.target.duration = it->target.duration - offset;
  if (!it->isEmpty()) {
    const MediaTime sourceOffset = scaled(offset, it->source.duration, it->target.duration);
    head.source.duration = sourceOffset;
    tail.source.start = it->source.start + sourceOffset;
    tail.source.duration = it->source.duration - sourceOffset;
  } else {
    head.source.duration = head.target.duration;
    tail.source = {MediaTime::zero(), tail.target.duration};
  }
  const std::size_t index = static_cast<std::size_t>(it - segments_.begin());
  segments_[index] = head;
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index) + 1, tail);
  return index + 1;
}

void CompositionTrack::shiftFrom(std::size_t index, MediaTime by) {
  for (std::size_t i = index; i < segments_.size(); ++i) segments_[i].target.start = segments_[i].target.start + by;
}

void CompositionTrack::extendTo(MediaTime at) {
  const MediaTime end = timeRange().duration;
  if (at > end) {
    CompositionSegment gap;
    gap.target = {end, at - end};
    gap.source = {MediaTime::zero(), at - end};
    segments_.push_back(gap);
  }
}

void CompositionTrack::insertSegment(CompositionSegment segment) {
  extendTo(segment.target.start);
  const std::size_t index = splitAt(segment.target.start);
  shiftFrom(index, segment.target.duration);
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index), std::move(segment));
}

void CompositionTrack::insertTimeRange(MediaTimeRange range, std::shared_ptr<const MediaAsset> asset,
                                       const MediaTrack& track, MediaTime at, std::int64_t repeats) {
  const MediaTime total = repeats >= 1 ? times(range.duration, repeats) : MediaTime::invalid();
  if (!asset || !range.start.isNumeric() || !positive(range.duration) || !at.isNumeric() ||
      at < MediaTime::zero() || !positive(total) || !(at + total).isNumeric())
    throw PlatformError(kDomain, kInvalidRange, QStringLiteral("The time range to insert is not valid."));
  const auto& tracks = asset->audioTracks();
  if (std::none_of(tracks.begin(), tracks.end(),
                   [&](const MediaTrack& t) { return t.streamIndex == track.streamIndex; }))
    throw PlatformError(kDomain, kUnknownTrack, QStringLiteral("The track is not one of the asset's."));
  const MediaTimeRange available = track.timeRange;
  const bool knownEnd = available.start.isNumeric() && available.duration.isNumeric();
  if (knownEnd && (range.start < available.start ||
                   range.start + range.duration > available.start + available.duration))
    throw PlatformError(kDomain, kOutsideSource,
                        QStringLiteral("The time range lies outside the source track."));
  CompositionSegment segment;
  segment.asset = std::move(asset);
  segment.track = track;
  segment.source = range;
  segment.target = {at, total};
  segment.repeats = repeats;
  insertSegment(std::move(segment));
}

void CompositionTrack::insertEmptyTimeRange(MediaTimeRange range) {
  if (!range.start.isNumeric() || !positive(range.duration) || range.start < MediaTime::zero())
    throw PlatformError(kDomain, kInvalidRange, QStringLiteral("The time range to insert is not valid."));
  CompositionSegment gap;
  gap.target = range;
  gap.source = {MediaTime::zero(), range.duration};
  insertSegment(std::move(gap));
}

void CompositionTrack::scaleTimeRange(MediaTimeRange range, MediaTime duration) {
  if (!range.start.isNumeric() || !positive(range.duration) || !positive(duration))
    throw PlatformError(kDomain, kInvalidRange, QStringLiteral("The time range to scale is not valid."));
  const MediaTime end = range.start + range.duration;
  if (range.start < MediaTime::zero() || end > timeRange().duration)
    throw PlatformError(kDomain, kInvalidRange, QStringLiteral("The time range to scale is not in the track."));
  const std::size_t first = splitAt(range.start);
  const std::size_t last = splitAt(end);
  if (last == first + 1 && segments_[first].repeats == 1) {
    // The common case, one segment: exact.
    segments_[first].target.duration = duration;
  } else {
    MediaTime cursor = range.start;
    for (std::size_t i = first; i < last; ++i) {
      CompositionSegment& segment = segments_[i];
      segment.target.start = cursor;
      // A run keeps equal repeats: each one is scaled.
      segment.target.duration = times(scaled(segment.repeatDuration(), duration, range.duration), segment.repeats);
      cursor = cursor + segment.target.duration;
    }
  }
  MediaTime newEnd = last > first ? segments_[last - 1].targetEnd() : range.start;
  shiftFrom(last, newEnd - end);
}

CompositionTrack* AudioComposition::addMutableTrack() {
  if (!tracks_.empty()) return nullptr;
  tracks_.emplace_back(1);
  return &tracks_.front();
}

MediaTime AudioComposition::duration() const {
  return tracks_.empty() ? MediaTime::zero() : tracks_.front().timeRange().duration;
}

}  // namespace morvex
