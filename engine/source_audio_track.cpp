/*
 * Chooses an asset's audio track by counting the tracks that fit an optional channel count. It
 * returns the only one that fits, and otherwise throws with the file's name, the number of tracks
 * and how many matched.
 */
#include "engine/source_audio_track.h"

#include "engine/errors.h"


namespace morvex {

MediaTrack sourceAudioTrack(const MediaAsset& asset, std::optional<int> channelCount) {
  const auto& tracks = asset.audioTracks();
  auto fits = [&](const MediaTrack& track) {
    if (!channelCount) return true;
    // When a count is asked for, a track with no format descriptions cannot show one, so it never
    // fits.
    if (track.formatDescriptions.empty()) return false;
    for (const MediaFormatDescription& format : track.formatDescriptions)
      if (!format.audio || format.audio->channelsPerFrame != *channelCount) return false;
    return true;
  };
  int matching = 0;
  const MediaTrack* chosen = nullptr;
  for (const MediaTrack& track : tracks) {
    if (fits(track)) {
      ++matching;
      chosen = &track;
    }
  }
  if (matching == 1) return *chosen;
  QString filename = QStringLiteral("Media");
  if (asset.url()) {
    // The last path component, decoded; a trailing "/" does not count as one.
    QString path = asset.url()->path(QUrl::FullyDecoded);
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    filename = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  }
  throw AudioTrackSelectionError(filename, static_cast<int>(tracks.size()), matching, channelCount);
}

}  // namespace morvex
