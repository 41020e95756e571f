#pragma once

// What the audio-file front reads through, and its two ways of reading. Include only from .cpp files
// of platform/.

#include <QString>

#include <cstdint>
#include <memory>

namespace morvex::media {

// One way of reading: libsndfile for uncompressed files, FFmpeg for the rest.
class Source {
 public:
  virtual ~Source() = default;
  virtual double sampleRate() const = 0;
  virtual int channelCount() const = 0;
  virtual std::int64_t length() const = 0;
  // Where frame 0 lies on the file's timeline, in frames.
  virtual std::int64_t presentationOffset() const { return 0; }
  // Whether the data is MPEG audio, whose decoder in libsndfile gives up at the first damaged stretch
  // and counts the file as ending there.
  virtual bool holdsMpegAudio() const { return false; }
  virtual void seek(std::int64_t frame) = 0;
  // Reads up to `count` frames at the current position into the channel arrays; returns the frames read.
  virtual std::int64_t read(float* const* channels, std::int64_t count) = 0;
};

// libsndfile, for uncompressed files (wav, aif, aiff, caf); throws PlatformError.
std::unique_ptr<Source> openSndfileSource(const QString& path);
// FFmpeg, for compressed files; throws PlatformError.
std::unique_ptr<Source> openFFmpegSource(const QString& path);

}  // namespace morvex::media
