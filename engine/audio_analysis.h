#pragma once

#include "engine/types.h"
#include "platform/core/media_time.h"

#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace morvex::AudioAnalysis {

// Called at every checkpoint of an analysis; whatever it throws ends the analysis and passes out.
using Cancellation = std::function<void()>;
// Receives each measured 10 ms window, in time order, on the caller's thread.
using LevelCallback = std::function<void(const AudioLevel&)>;

// The silences of one range of one media file, in seconds from `start` (source-media time), ascending
// and disjoint. `channels` selects 0-based source channels (absent: every decoded channel; empty: none,
// so everything is silent); `sourceChannelCount` is what the project declares for the media. Plain audio
// files go to audioFileSilences; everything else is read with an asset reader.
std::vector<Span> silences(const QUrl& url, MediaTime start, MediaTime duration, float threshold,
                           const std::optional<std::vector<int>>& channels,
                           std::optional<int> sourceChannelCount, const Cancellation& cancellation,
                           const LevelCallback& level);

// The audio-file reading path of `silences` (same arguments and result), without its entry checks.
std::vector<Span> audioFileSilences(const QUrl& url, MediaTime start, MediaTime duration, float threshold,
                                    const std::optional<std::vector<int>>& channels,
                                    std::optional<int> sourceChannelCount, const Cancellation& cancellation,
                                    const LevelCallback& level);

// The kept ranges of a clip of `duration` seconds, given its silences on the clip's own timeline: each
// long enough silence, less the padding kept after and before speech, becomes a cut shrunk inward to
// whole frames of `frame` seconds; pieces of half a frame or less between cuts are dropped.
std::vector<Span> keepRanges(const std::vector<Span>& silences, double duration, const CutSettings& settings,
                             double frame);

// The pieces both reading paths are built from, here so that they can be tested with plain numbers.
namespace detail {

// The running sum of the frame values of one window, shared by both reading paths: each path pushes its
// decoded frames in, closes the window by its own rule once it is full (or at the end of the range),
// then clears it. A frame's value is the largest square of its selected samples, 0 with no selection;
// a selected sample that is NaN or infinite throws before the window holding it can be closed.
class WindowSum {
 public:
  // `window` frames to a window (at least 1); `selected` are 0-based channels, already checked.
  WindowSum(std::int64_t window, std::vector<int> selected);

  // Adds the frames from `first` on, as many of `count` as the open window still takes, and returns how
  // many it took. Interleaved: frame k, channel c at samples[k × channelsPerFrame + c].
  std::int64_t addInterleaved(const float* samples, int channelsPerFrame, std::int64_t first, std::int64_t count);
  // The same for one array per channel: frame k, channel c at channels[c][k].
  std::int64_t addDeinterleaved(const float* const* channels, std::int64_t first, std::int64_t count);

  bool full() const { return n_ >= window_; }
  // Frames in the open window.
  std::int64_t frames() const { return n_; }
  // The window's root mean square; only for a window holding frames.
  double rms() const;
  void clear() {
    sum_ = 0;
    n_ = 0;
  }

 private:
  std::int64_t window_;
  std::vector<int> selected_;
  double sum_ = 0;
  std::int64_t n_ = 0;
};

// Where a closed window lies on the asset-reader path: `n` frames ending at frame `frames` of what was
// read, counted from the first time stamp's offset O and clipped to 0 to D. It is reported only when its
// start lies before its end, so windows wholly outside the range are measured but not shown.
Span readerWindow(double O, std::int64_t frames, std::int64_t n, double R, double D);
// Where a closed window lies on the audio-file path: `n` frames ending at frame `done`, counted from the
// rounded start frame (audio that starts later counts its lead before it); the start is not clipped and
// the end is limited to D. Every window is reported.
Span audioFileWindow(std::int64_t done, std::int64_t n, double R, double D);

}  // namespace detail

}  // namespace morvex::AudioAnalysis
