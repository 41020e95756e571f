#pragma once

#include "platform/core/error.h"
#include "platform/core/media_time.h"

#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

namespace morvex {

// What a format description says of an audio stream.
struct AudioStreamBasicDescription {
  double sampleRate = 0;
  int channelsPerFrame = 0;
};

struct MediaFormatDescription {
  // Absent when the description is not one of an audio stream.
  std::optional<AudioStreamBasicDescription> audio;
};

struct MediaTimeRange {
  MediaTime start;
  MediaTime duration;
};

// One audio track of a media file: its stream in the container, its format descriptions and its
// time range on the file's timeline.
struct MediaTrack {
  int streamIndex = -1;  // index of the stream in the container
  int trackID = 0;
  std::vector<MediaFormatDescription> formatDescriptions;
  MediaTimeRange timeRange;
};

// A media file seen through its container: the audio tracks, in file order. Like the platform's asset,
// making one never fails; a file that cannot be opened as media simply has no tracks, and keeps why.
// Whoever reads from a file asset calls `requireOpened` first, so that the reason is what the user
// sees rather than a count of zero tracks.
class MediaAsset {
 public:
  // A file asset; inspects the container at once.
  explicit MediaAsset(const QUrl& fileURL);
  // An asset that is not a file (tests, compositions): just tracks.
  explicit MediaAsset(std::vector<MediaTrack> tracks) : audioTracks_(std::move(tracks)) {}

  // Present only for assets made from a URL.
  const std::optional<QUrl>& url() const { return url_; }
  const std::vector<MediaTrack>& audioTracks() const { return audioTracks_; }
  // Why the container could not be opened, when it could not (empty otherwise).
  QString inspectionError() const { return openError_ ? openError_->description() : QString(); }
  // Throws the error that opening the file ended with; returns when it opened (or is not a file asset).
  void requireOpened() const;

 private:
  std::optional<QUrl> url_;
  std::vector<MediaTrack> audioTracks_;
  std::optional<PlatformError> openError_;
};

}  // namespace morvex
