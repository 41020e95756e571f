#pragma once

#include "platform/core/error.h"
#include "platform/core/media_time.h"
#include "platform/player/audio_composition.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace morvex {

// Produces the samples of a composition at any time of its timeline: interleaved stereo float at the
// output rate. Each source is decoded through platform/media from the position asked for (the reader
// seeks; nothing is decoded from the start of the file), mixed to stereo (mono to both sides, stereo
// as it is, any other layout every channel to both sides at 1/n, which cannot clip) and resampled to
// the output rate and to the length its segment has on the timeline. Not thread-safe: one thread at
// a time (the player's output thread, or a test rendering offline).
class CompositionRenderer {
 public:
  static constexpr int kChannels = 2;

  explicit CompositionRenderer(std::shared_ptr<const AudioComposition> composition, int sampleRate = 48000);
  ~CompositionRenderer();
  CompositionRenderer(const CompositionRenderer&) = delete;
  CompositionRenderer& operator=(const CompositionRenderer&) = delete;

  int sampleRate() const { return sampleRate_; }
  std::int64_t totalFrames() const { return totalFrames_; }
  std::int64_t position() const { return position_; }
  // Frame of the timeline for a time, rounded to the nearest frame.
  std::int64_t frameForTime(MediaTime t) const;

  // Moves to a frame of the timeline (clamped to 0 ... totalFrames).
  void seek(std::int64_t frame);
  // Fills up to `frames` frames of interleaved stereo into `out` and advances; returns how many were
  // filled (fewer only at the end of the timeline). Throws the source's error when it cannot be
  // opened or decoded.
  std::int64_t render(float* out, std::int64_t frames);

  // Offline: the samples of [start, start + duration) of the timeline, interleaved stereo.
  std::vector<float> renderRange(MediaTime start, MediaTime duration);

  // Stereo mixdown of `frames` interleaved frames of `channels` channels.
  static void mixToStereo(const float* in, int channels, std::int64_t frames, float* out);

 private:
  struct Stream;
  // The repeat of a stored segment that plays at a frame, with its first frame and the frame past it.
  struct Repeat {
    CompositionSegment segment;
    std::int64_t index = 0;
    std::int64_t first = 0;
    std::int64_t end = 0;
  };
  std::size_t segmentAt(std::int64_t frame) const;
  Repeat repeatAt(std::size_t segment, std::int64_t frame) const;
  void openStream(std::size_t segment, const Repeat& repeat, std::int64_t frame);

  std::shared_ptr<const AudioComposition> composition_;
  int sampleRate_;
  std::vector<std::int64_t> segmentStarts_;  // first frame of each segment, plus the end
  std::int64_t totalFrames_ = 0;
  std::int64_t position_ = 0;
  std::unique_ptr<Stream> stream_;
};

}  // namespace morvex
