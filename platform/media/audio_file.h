#pragma once

#include "platform/core/error.h"

#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace morvex {

// Deinterleaved 32-bit float frames, one array per channel.
class AudioPCMBuffer {
 public:
  AudioPCMBuffer(int channelCount, std::int64_t frameCapacity);

  int channelCount() const { return static_cast<int>(channels_.size()); }
  std::int64_t frameCapacity() const { return capacity_; }
  std::int64_t frameLength() const { return length_; }
  void setFrameLength(std::int64_t length) { length_ = length; }
  // One pointer per channel; null when the buffer holds no float data.
  const float* const* floatChannelData() const { return pointers_.empty() ? nullptr : pointers_.data(); }
  float* const* mutableFloatChannelData() { return pointers_.empty() ? nullptr : pointers_.data(); }

 private:
  std::int64_t capacity_;
  std::int64_t length_ = 0;
  std::vector<std::vector<float>> channels_;
  std::vector<float*> pointers_;
};

// What a read ends with when a decoded frame's time stamp lies 0.02 s or more from the position counted
// so far: samples were lost (damaged packets the decoder skipped) or doubled, and every later sample
// would be taken at the wrong time.
class AudioTimeDiscontinuity final : public PlatformError {
 public:
  AudioTimeDiscontinuity();
  std::shared_ptr<const Error> clone() const override { return std::make_shared<AudioTimeDiscontinuity>(*this); }
};

// An audio file read at its own rate in deinterleaved float (wav, aif, aiff, caf, m4a, mp3).
class AudioFile {
 public:
  struct ProcessingFormat {
    double sampleRate = 0;
    int channelCount = 0;
  };

  // Opens for reading; throws PlatformError.
  explicit AudioFile(const QUrl& fileURL);
  ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  ProcessingFormat processingFormat() const;
  // Exact length in frames.
  std::int64_t length() const;
  // Where frame 0 lies on the file's timeline, in frames at the processing format's rate: the
  // presentation time of the first decoded sample, which is later than 0 for audio that starts late
  // (an empty edit before it). 0 for files without time stamps, and for MP3, whose encoder delay is not
  // part of its timeline.
  std::int64_t presentationOffset() const;
  std::int64_t framePosition() const;
  // Lands on exactly that frame.
  void setFramePosition(std::int64_t frame);
  // Reads up to `frameCount` frames (at most the buffer's capacity) from the frame position into the
  // buffer and advances the position; the buffer's frame length says how many were read (0 at the end).
  // Throws PlatformError, AudioTimeDiscontinuity when the samples read would not lie at their own time
  // (setFramePosition too, when the frame asked for lies in a stretch that was lost); after either, set
  // the frame position before reading on.
  void read(AudioPCMBuffer& buffer, std::int64_t frameCount);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

namespace audio_file {
// Test-only: called after a compressed file has been opened and before it is identified for the
// measure cache, as a file replaced in that moment would be.
void setAfterOpenForTesting(std::function<void()> hook);
// Test-only: the packets that the process has handed to a decoder so far.
std::int64_t decodedPacketsForTesting();
}  // namespace audio_file

}  // namespace morvex
