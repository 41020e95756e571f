/*
 * Assembles one composition track that plays a list of edit pieces back to back. Each source is
 * opened once per URL, and a piece that selects channels gets a filtered copy made once per URL,
 * channel list and channel count. The part of each piece's range that its source track covers is
 * inserted at the running cursor and scaled to the piece's timeline duration. A lead or trailing
 * gap is filled from one shared second of silence. The cursor advances by each piece's timeline
 * duration, so those lengths alone set where every piece lands.
 */
#include "engine/errors.h"
#include "engine/preview_playback.h"
#include "engine/preview_temporary_files.h"
#include "engine/refusals.h"
#include "engine/source_audio_track.h"
#include "platform/player/audio_file_writer.h"

#include <QFileInfo>
#include <QStringList>

#include <map>

namespace morvex {

namespace {

// A silence of a microsecond or less is left unfilled: it is less than one sample at any audio rate, the
// rounding left over where retimed source audio meets the next piece.
const MediaTime kShortestFilledSilence = MediaTime(1, 1000000);

// For a = 2 s lasting 5 s and b = 0 s lasting 4 s, the result is 2 s lasting 2 s; with b = 8 s
// lasting 1 s it is 8 s lasting zero.
MediaTimeRange intersection(MediaTimeRange a, MediaTimeRange b) {
  const MediaTime aEnd = a.start + a.duration;
  // A track whose length is unknown reaches as far as asked.
  const bool bounded = b.start.isNumeric() && b.duration.isNumeric();
  const MediaTime start = bounded ? maximum(a.start, b.start) : a.start;
  const MediaTime end = bounded ? minimum(aEnd, b.start + b.duration) : aEnd;
  if (end <= start) return {start, MediaTime::zero()};
  return {start, end - start};
}

// Key of a filtered copy: the same URL with another channel list or channel count needs a copy of
// its own.
QString channelKey(const EditPiece& piece) {
  QStringList indices;
  for (int c : *piece.channels) indices << QString::number(c);
  return piece.url.toString(QUrl::FullyEncoded) + QLatin1Char('|') + indices.join(QLatin1Char(',')) +
         QLatin1Char('|') + QString::number(piece.sourceChannelCount.value_or(0));
}

}  // namespace

std::shared_ptr<AudioComposition> PreviewPlayback::composition(const std::vector<EditPiece>& pieces,
                                                               const RegisterTemporaryFile& registerTemporaryFile) {
  auto composition = std::make_shared<AudioComposition>();
  CompositionTrack* track = composition->addMutableTrack();
  if (!track) throw CutError(refusal::compositionTrackFailed);

  MediaTime cursor = MediaTime::zero();
  std::map<QString, std::shared_ptr<const MediaAsset>> sourceAssets;
  std::map<QString, std::shared_ptr<const MediaAsset>> filteredAssets;
  std::shared_ptr<const MediaAsset> silenceAsset;

  auto insertSilence = [&](MediaTime at, MediaTime duration) {
    if (duration <= kShortestFilledSilence) return;
    if (!silenceAsset) {
      const QUrl url = temporaryAudioFileURL(QStringLiteral("Morvex-silence-"));
      if (registerTemporaryFile) registerTemporaryFile(url);
      {
        // One second of mono silence at 48 kHz, written on first need and reused for every later
        // gap.
        std::vector<float> zeros(48000, 0.0f);
        const float* channels[] = {zeros.data()};
        AudioFileWriter writer(url.toLocalFile(), 48000, 1);
        writer.write(channels, 48000);
        writer.close();
      }
      silenceAsset = std::make_shared<MediaAsset>(url);
    }
    if (silenceAsset->audioTracks().empty()) throw CutError(refusal::silencePreparationFailed);
    const MediaTrack& silence = silenceAsset->audioTracks().front();
    // Chunks of one second, then what is left: the whole seconds are one run, so that a silence of
    // any length costs two entries.
    if (!duration.isNumeric()) throw CutError(refusal::silencePreparationFailed);
    const MediaTime second(48000, 48000);
    // Truncated toward zero: 150/60 s gives 2 whole seconds inserted as one run, leaving 30/60 s.
    const std::int64_t wholeSeconds = duration.value / duration.timescale;
    MediaTime position = at;
    MediaTime remaining = duration;
    if (wholeSeconds > 0) {
      track->insertTimeRange({MediaTime::zero(), second}, silenceAsset, silence, position, wholeSeconds);
      position = position + MediaTime(wholeSeconds, 1);
      remaining = remaining - MediaTime(wholeSeconds, 1);
    }
    if (remaining > kShortestFilledSilence)
      track->insertTimeRange({MediaTime::zero(), remaining}, silenceAsset, silence, position);
  };

  for (const EditPiece& piece : pieces) {
    const QString urlKey = piece.url.toString(QUrl::FullyEncoded);
    // Taken by reference, so a newly opened asset is stored in the map in place.
    std::shared_ptr<const MediaAsset>& opened = sourceAssets[urlKey];
    if (!opened) {
      // A source that does not open says why, rather than that it has no audio track.
      auto made = std::make_shared<MediaAsset>(piece.url);
      made->requireOpened();
      opened = std::move(made);
    }
    std::shared_ptr<const MediaAsset> asset = opened;
    if (piece.channels) {
      std::shared_ptr<const MediaAsset>& filtered = filteredAssets[channelKey(piece)];
      if (!filtered)
        filtered = filteredPreview(asset, *piece.channels, piece.sourceChannelCount, registerTemporaryFile);
      asset = filtered;
    }
    const MediaTrack sourceTrack = sourceAudioTrack(*asset, piece.sourceChannelCount);
    const MediaTimeRange available = intersection({piece.start, piece.duration}, sourceTrack.timeRange);
    if (available.duration > MediaTime::zero()) {
      // Timeline length over source length: 2 s of source on 1 s of timeline gives 0.5, so a 0.4 s
      // lead becomes 0.2 s.
      const double scale = piece.timelineDuration.seconds() / piece.duration.seconds();
      const MediaTime lead = MediaTime::fromSeconds(scale * (available.start - piece.start).seconds(), 60000);
      const MediaTime scaled = MediaTime::fromSeconds(scale * available.duration.seconds(), 60000);
      const MediaTime at = cursor + lead;
      // Source time before the track's range becomes silence ahead of the audio.
      if (lead > MediaTime::zero()) insertSilence(cursor, lead);
      try {
        track->insertTimeRange(available, asset, sourceTrack, at);
      } catch (const Error& e) {
        // A failed insertion is rethrown as a CutError naming the file, the error's domain and its
        // code.
        throw CutError(refusal::placementFailedPrefix + QFileInfo(piece.url.path()).fileName() +
                       QLatin1Char(' ') + e.domain() + QLatin1Char(' ') + QString::number(e.code()));
      }
      // A piece too short to keep any timeline length stays as inserted.
      if (scaled > MediaTime::zero() && scaled != available.duration)
        track->scaleTimeRange({at, available.duration}, scaled);
      const MediaTime end = at + scaled;
      // Whatever part of the piece's timeline length the scaled audio does not reach, as where the
      // source track ends early, is filled with silence.
      const MediaTime gap = (cursor + piece.timelineDuration) - end;
      if (gap > kShortestFilledSilence) insertSilence(end, gap);
    } else {
      // A piece with no source audio in range still takes its timeline length, as silence.
      insertSilence(cursor, piece.timelineDuration);
    }
    cursor = cursor + piece.timelineDuration;
  }
  return composition;
}

}  // namespace morvex
