#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace morvex {

// Writes a temporary CAF file of 32-bit float linear PCM (the platform's standard format: float
// samples, one buffer per channel) at a rate and channel count. Failures are "libsndfile"
// PlatformErrors, or "POSIX" ones when the file cannot be created.
class AudioFileWriter {
 public:
  // Creates a new file, which must not exist yet, through the process's owner of temporary files
  // (files::createTemporaryFile), so that the exit path deletes it; throws PlatformError.
  AudioFileWriter(const QString& path, double sampleRate, int channelCount);
  ~AudioFileWriter();
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  int channelCount() const { return channels_; }

  // One array per channel, `frames` samples each; throws PlatformError.
  void write(const float* const* channels, std::int64_t frames);
  // Interleaved frames; throws PlatformError.
  void writeInterleaved(const float* samples, std::int64_t frames);
  // `frames` silent frames.
  void writeSilence(std::int64_t frames);
  // Finishes the file; throws PlatformError. The destructor closes without reporting.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  int channels_;
  std::vector<float> scratch_;
};

}  // namespace morvex
