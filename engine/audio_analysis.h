#pragma once

#include "engine/types.h"
#include "platform/core/media_time.h"

#include <QUrl>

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

}  // namespace morvex::AudioAnalysis
