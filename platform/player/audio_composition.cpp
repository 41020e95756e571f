/*
 * Keeps the one audio track of a composition as ordered segments laid end to end from zero; each
 * is a source range, a silent gap or a run of equal repeats. Every edit goes through splitAt,
 * which cuts a segment straddling the edit time, and shiftFrom, which moves what follows; new or
 * rescaled segments then go in at the split index. Segments past the edit point wait in later_,
 * last first, with their shifts recorded as owed totals and applied only as they cross back.
 * Readers call settle, which applies everything owed under a mutex.
 */
#include "platform/player/audio_composition.h"

#include "platform/core/error.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace morvex {

namespace {

const QString kDomain = QStringLiteral("Composition");

enum Code : long { kInvalidRange = 1, kOutsideSource = 2, kUnknownTrack = 3 };

bool positive(MediaTime t) { return t.isNumeric() && t > MediaTime::zero(); }

// t × ratio in rational arithmetic when the ratio is one, else through seconds on a fine timescale.
MediaTime scaled(MediaTime t, MediaTime numerator, MediaTime denominator) {
  // Equal ratios return t untouched and exact; otherwise the double result is rounded onto a
  // timescale of at least 600000. For example, 1 s × 3 s / 2 s with all three at 600 gives 1.5 s
  // at 600000.
  if (numerator == denominator) return t;
  const double s = t.seconds() * numerator.seconds() / denominator.seconds();
  const std::int32_t ts = std::max({t.timescale, numerator.timescale, denominator.timescale, 600000});
  return MediaTime::fromSeconds(s, ts);
}

__extension__ typedef __int128 i128;

// t × n in t's own timescale; invalid when the value does not fit.
MediaTime times(MediaTime t, std::int64_t n) {
  // Formed in 128 bits, so a product past 64 bits is caught rather than wrapped.
  const i128 value = static_cast<i128>(t.value) * n;
  if (!t.isNumeric() || value > INT64_MAX || value < INT64_MIN) return MediaTime::invalid();
  return MediaTime(static_cast<std::int64_t>(value), t.timescale);
}

// How many whole repeats of `step` fit in `offset` (both positive).
std::int64_t wholeRepeats(MediaTime offset, MediaTime step) {
  // Floor of offset / step by cross-multiplying, for example 2.5 s as 5/2 over 1 s as 600/600: 5 ×
  // 600 / (600 × 2) = 2.
  return static_cast<std::int64_t>(static_cast<i128>(offset.value) * step.timescale /
                                   (static_cast<i128>(step.value) * offset.timescale));
}

}  // namespace

MediaTime CompositionSegment::repeatDuration() const {
  // A run's length is kept as one repeat's times the count, in that repeat's timescale: exact.
  if (repeats <= 1) return target.duration;
  // For example, three repeats stored as 3600 at 600 give 1200 at 600, that is 2 s each.
  return MediaTime(target.duration.value / repeats, target.duration.timescale);
}

CompositionSegment CompositionSegment::repeat(std::int64_t k) const {
  CompositionSegment one = *this;
  const MediaTime step = repeatDuration();
  one.repeats = 1;
  one.target = {target.start + times(step, k), step};
  return one;
}

// The runs are referenced, not copied, so this view only holds while that vector lives unchanged.
// ends_ keeps running repeat totals: repeats 1, 3, 2 give 1, 4, 6.
CompositionSegments::CompositionSegments(const std::vector<CompositionSegment>& runs) : runs_(&runs) {
  ends_.reserve(runs.size());
  std::int64_t total = 0;
  for (const CompositionSegment& run : runs) ends_.push_back(total += run.repeats);
}

CompositionSegment CompositionSegments::operator[](std::size_t index) const {
  const auto i = static_cast<std::int64_t>(index);
  // The first run whose running total exceeds the index holds it. With ends 1, 4, 6, index 3 is
  // run 1's repeat 2, and index 4 is run 2's repeat 0.
  const auto it = std::upper_bound(ends_.begin(), ends_.end(), i);
  const auto run = static_cast<std::size_t>(it - ends_.begin());
  return (*runs_)[run].repeat(i - (run > 0 ? ends_[run - 1] : 0));
}

namespace {

// Timescales past 32 bits are one mark: sums over them are no longer exact.
constexpr std::int64_t kTooFine = std::int64_t{INT32_MAX} + 1;

std::int64_t commonTimescale(std::int64_t a, std::int64_t b) {
  // A missing, non-positive or too fine timescale, or an lcm reaching 2^31, yields kTooFine; 600
  // and 44100 give 88200.
  if (a <= 0 || b <= 0 || a >= kTooFine || b >= kTooFine) return kTooFine;
  return std::min(std::lcm(a, b), kTooFine);
}

std::int64_t timescaleOf(MediaTime t) { return t.isNumeric() ? t.timescale : kTooFine; }

long double reachOf(MediaTime t) { return t.isNumeric() ? std::fabs(static_cast<long double>(t.seconds())) : 0; }

MediaTime plus(const std::optional<MediaTime>& a, MediaTime b) { return a ? *a + b : b; }

}  // namespace

CompositionTrack::CompositionTrack(const CompositionTrack& other) : trackID_(other.trackID_) {
  // Settling the source first means the copy receives every shift already applied and starts with
  // nothing pending.
  other.settle();
  segments_ = other.segments_;
}

CompositionTrack& CompositionTrack::operator=(const CompositionTrack& other) {
  if (this == &other) return *this;
  other.settle();
  trackID_ = other.trackID_;
  segments_ = other.segments_;
  later_.clear();
  laterShift_.reset();
  shiftTimescales_ = 1;
  shiftReach_ = 0;
  noteSettling();
  return *this;
}

const std::vector<CompositionSegment>& CompositionTrack::runs() const {
  settle();
  return segments_;
}

MediaTimeRange CompositionTrack::timeRange() const {
  settle();
  return {MediaTime::zero(), endTime()};
}

MediaTime CompositionTrack::endTime() const {
  if (!later_.empty()) {
    // The track's last segment is the first one put after the insertion point: it is owed every shift since.
    const CompositionSegment& last = later_.front().segment;
    // laterShift_ alone suffices: every shift owed since later_ was last empty reaches its front
    // entry.
    return (laterShift_ ? last.target.start + *laterShift_ : last.target.start) + last.target.duration;
  }
  return segments_.empty() ? MediaTime::zero() : segments_.back().targetEnd();
}

void CompositionTrack::takeFirstLater() const {
  Later first = std::move(later_.back());
  later_.pop_back();
  // An entry's real shift is its owed plus everything owed nearer the point. If this entry owes 2
  // s and the next 1 s, this one moves 2 s and the next becomes owed 3 s.
  if (first.owed) {
    first.segment.target.start = first.segment.target.start + *first.owed;
    // What it was owed is owed to those after it too, after what they were owed before it came.
    if (!later_.empty()) later_.back().owed = plus(later_.back().owed, *first.owed);
  }
  segments_.push_back(std::move(first.segment));
  if (later_.empty()) {
    laterShift_.reset();
    shiftTimescales_ = 1;
    shiftReach_ = 0;
  }
}

void CompositionTrack::moveInsertionPoint(std::size_t index) const {
  // Each segment leaving segments_ folds its start's timescale and magnitude into the bounds of
  // the entry before it, so later_.back() bounds itself and all after it.
  while (segments_.size() > index) {
    Later later;
    later.segment = std::move(segments_.back());
    segments_.pop_back();
    const MediaTime start = later.segment.target.start;
    later.timescales =
        later_.empty() ? timescaleOf(start) : commonTimescale(timescaleOf(start), later_.back().timescales);
    later.reach = later_.empty() ? reachOf(start) : std::max(reachOf(start), later_.back().reach);
    later_.push_back(std::move(later));
  }
  while (segments_.size() < index && !later_.empty()) takeFirstLater();
}

void CompositionTrack::settle() const {
  // Double-checked: the acquire load lets a reader with nothing pending skip the lock. The mutex
  // lets one reader settle, and the relaxed re-check stops a waiting reader from settling again.
  if (!settling_.pending.load(std::memory_order_acquire)) return;
  const std::lock_guard<std::mutex> lock(settling_.mutex);
  if (!settling_.pending.load(std::memory_order_relaxed)) return;
  moveInsertionPoint(count());
  settling_.pending.store(false, std::memory_order_release);
}

std::size_t CompositionTrack::splitAt(MediaTime t) {
  std::size_t index = 0;
  if (!segments_.empty() && segments_.back().targetEnd() > t) {
    auto it = std::lower_bound(segments_.begin(), segments_.end(), t,
                               [](const CompositionSegment& s, MediaTime time) { return s.targetEnd() <= time; });
    index = static_cast<std::size_t>(it - segments_.begin());
  } else {
    // The segments after the insertion point are ordered too: the first one ending after t is found by
    // walking past those before it.
    auto firstStart = [this] {
      const Later& first = later_.back();
      return first.owed ? first.segment.target.start + *first.owed : first.segment.target.start;
    };
    while (!later_.empty() && firstStart() + later_.back().segment.target.duration <= t) takeFirstLater();
    if (later_.empty()) return segments_.size();
    // The first waiting segment starts at or after t, so nothing straddles t and its index is the
    // answer.
    if (firstStart() >= t) return segments_.size();
    index = segments_.size();
    takeFirstLater();
  }
  // The segment found by the binary search may already start at or after t; nothing is cut then.
  if (segments_[index].target.start >= t) return index;
  moveInsertionPoint(index + 1);
  const CompositionSegment& straddling = segments_.back();
  if (straddling.repeats > 1) {
    // A run is cut into the repeats before t, the repeat that holds t and those after it; that one
    // repeat is then split like any segment.
    const CompositionSegment run = straddling;
    // For example, a run from 0 of three 1 s repeats cut at 1.5 s gives k = 1. It becomes a
    // one-repeat run [0, 1), repeat 1 [1, 2) and a one-repeat tail [2, 3).
    const std::int64_t k = std::clamp<std::int64_t>(wholeRepeats(t - run.target.start, run.repeatDuration()), 0,
                                                    run.repeats - 1);
    segments_.pop_back();
    if (k > 0) {
      segments_.push_back(run);
      segments_.back().repeats = k;
      segments_.back().target.duration = times(run.repeatDuration(), k);
    }
    segments_.push_back(run.repeat(k));
    if (k + 1 < run.repeats) {
      CompositionSegment tail = run.repeat(k + 1);
      tail.repeats = run.repeats - k - 1;
      tail.target.duration = times(run.repeatDuration(), tail.repeats);
      segments_.push_back(tail);
    }
    // The second pass meets repeat k as a single segment and either cuts it or, when t is its
    // start, returns its index.
    return splitAt(t);
  }
  // It straddles t: cut it in two.
  CompositionSegment head = straddling;
  CompositionSegment tail = straddling;
  const MediaTime offset = t - straddling.target.start;
  head.target.duration = offset;
  tail.target.start = t;
  tail.target.duration = straddling.target.duration - offset;
  if (!straddling.isEmpty()) {
    // The source cut keeps the segment's ratio: a 4 s target showing 2 s of source, cut 1 s in,
    // cuts the source 0.5 s in.
    const MediaTime sourceOffset = scaled(offset, straddling.source.duration, straddling.target.duration);
    head.source.duration = sourceOffset;
    tail.source.start = straddling.source.start + sourceOffset;
    tail.source.duration = straddling.source.duration - sourceOffset;
  } else {
    head.source.duration = head.target.duration;
    tail.source = {MediaTime::zero(), tail.target.duration};
  }
  segments_.back() = std::move(head);
  segments_.push_back(std::move(tail));
  return index + 1;
}

void CompositionTrack::shiftFrom(std::size_t index, MediaTime by) {
  // Everything from index on now waits after the point, so the shift can be owed by later_.back()
  // alone.
  moveInsertionPoint(index);
  if (later_.empty()) return;
  // Owed at once, the shifts add up to the same time (value and timescale) as added one by one
  // while every sum is exact: while the common timescale fits and the values stay far from 64 bits.
  const std::int64_t timescale =
      commonTimescale(commonTimescale(later_.back().timescales, shiftTimescales_), timescaleOf(by));
  const long double reach = shiftReach_ + reachOf(by);
  // Deferred only while the combined timescale stays below 2^31 and the largest start plus all
  // deferred shifts, counted in that timescale, stays under 2^62. For example, starts at 44100 up
  // to 10 s and 600-scale shifts totalling 5 s give 15 × 88200, far below it.
  if (timescale < kTooFine && (later_.back().reach + reach) * static_cast<long double>(timescale) < 0x1p62L) {
    later_.back().owed = plus(later_.back().owed, by);
    laterShift_ = plus(laterShift_, by);
    shiftTimescales_ = commonTimescale(shiftTimescales_, timescaleOf(by));
    shiftReach_ = reach;
    return;
  }
  // Otherwise everything owed is applied, later_ empties, and this shift is added to each segment
  // from index directly.
  moveInsertionPoint(count());
  for (std::size_t i = index; i < segments_.size(); ++i) segments_[i].target.start = segments_[i].target.start + by;
}

void CompositionTrack::extendTo(MediaTime at) {
  const MediaTime end = endTime();
  if (at > end) {
    CompositionSegment gap;
    gap.target = {end, at - end};
    gap.source = {MediaTime::zero(), at - end};
    moveInsertionPoint(count());
    segments_.push_back(gap);
  }
}

void CompositionTrack::insertSegment(CompositionSegment segment) {
  extendTo(segment.target.start);
  const std::size_t index = splitAt(segment.target.start);
  // Shifting before the push moves only what was already there. The point is moved back to index
  // afterwards because shiftFrom may have settled everything.
  shiftFrom(index, segment.target.duration);
  moveInsertionPoint(index);
  segments_.push_back(std::move(segment));
  noteSettling();
}

void CompositionTrack::insertTimeRange(MediaTimeRange range, std::shared_ptr<const MediaAsset> asset,
                                       const MediaTrack& track, MediaTime at, std::int64_t repeats) {
  // For example, 2 s × 3 repeats gives 6 s. Fewer than one repeat, or an overflowing product,
  // leaves it invalid and fails the check below.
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
  if (range.start < MediaTime::zero() || end > endTime())
    throw PlatformError(kDomain, kInvalidRange, QStringLiteral("The time range to scale is not in the track."));
  // Splitting at end only cuts at or after first, so first still indexes the segment starting at
  // range.start.
  const std::size_t first = splitAt(range.start);
  const std::size_t last = splitAt(end);
  if (segments_.size() < last) moveInsertionPoint(last);
  if (last == first + 1 && segments_[first].repeats == 1) {
    // The common case, one segment: exact.
    segments_[first].target.duration = duration;
  } else {
    // Each segment or run is rescaled by duration / range.duration and laid from range.start;
    // sources stay as they are. Two 1 s segments at 2 s scaled from 2 s to 3 s become 1.5 s each,
    // at 2 s and 3.5 s.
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
  // The difference is negative when the range was shortened. For example, [2 s, 4 s) made 3 s long
  // moves the rest by +1 s.
  shiftFrom(last, newEnd - end);
  noteSettling();
}

CompositionTrack* AudioComposition::addMutableTrack() {
  // Only one track is kept; a later call returns null and leaves tracks_ alone.
  if (!tracks_.empty()) return nullptr;
  tracks_.emplace_back(1);
  return &tracks_.front();
}

MediaTime AudioComposition::duration() const {
  return tracks_.empty() ? MediaTime::zero() : tracks_.front().timeRange().duration;
}

}  // namespace morvex
