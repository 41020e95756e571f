#pragma once

#include "platform/core/error.h"
#include "platform/core/media_time.h"
#include "platform/media/media_asset.h"

#include <QByteArray>

#include <memory>
#include <optional>

namespace morvex {

// One decoded buffer of interleaved 32-bit float samples at the track's own rate and channel count.
// Any of the three parts may be missing when the decoder could not describe what it delivered.
struct SampleBuffer {
  std::optional<MediaFormatDescription> formatDescription;
  std::optional<QByteArray> data;     // interleaved float32, native byte order
  MediaTime presentationTimeStamp;    // on the file's timeline
};

// Reads one audio track of a media asset as linear PCM (float32, interleaved), optionally limited to
// a time range. Streams other than the chosen one are discarded in the demuxer.
class AssetReader {
 public:
  enum class Status { Unknown, Reading, Completed, Failed, Cancelled };

  // Throws PlatformError when the asset's file cannot be opened for reading.
  AssetReader(const MediaAsset& asset, const MediaTrack& track);
  ~AssetReader();
  AssetReader(const AssetReader&) = delete;
  AssetReader& operator=(const AssetReader&) = delete;

  // Limits reading to [start, start + duration); set before startReading.
  void setTimeRange(MediaTimeRange range);

  // False when reading could not start; `error` then says why (when it knows).
  bool startReading();
  // The next buffer, or nothing at the end or after a failure (see `status`).
  std::optional<SampleBuffer> copyNextSampleBuffer();
  Status status() const;
  std::shared_ptr<const Error> error() const;
  void cancelReading();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace morvex
