#pragma once

#include "platform/core/error.h"

#include <QUrl>

#include <cstdint>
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
  std::int64_t framePosition() const;
  // Lands on exactly that frame.
  void setFramePosition(std::int64_t frame);
  // Reads up to `frameCount` frames (at most the buffer's capacity) from the frame position into the
  // buffer and advances the position; the buffer's frame length says how many were read (0 at the end).
  // Throws PlatformError.
  void read(AudioPCMBuffer& buffer, std::int64_t frameCount);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvex
