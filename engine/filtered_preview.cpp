/*
 * Builds a preview copy of a source's audio in which only the chosen channels keep their samples
 * and every other channel is zeroed. filteredPreview picks the source audio track and checks the
 * channel indices against its channel count. It returns the source itself when the selection is
 * every channel in order. Otherwise it writes a temporary file at the stream's rate and channel
 * count and opens that file as a new asset. The copy goes through AudioFile for the extensions the
 * analysis reads directly and through an AssetReader for the rest. Both paths write leading
 * silence so that audio sits at its presentation time.
 */
#include "engine/errors.h"
#include "engine/preview_playback.h"
#include "engine/preview_temporary_files.h"
#include "engine/refusals.h"
#include "engine/source_audio_track.h"
#include "platform/media/asset_reader.h"
#include "platform/media/audio_file.h"
#include "platform/player/audio_file_writer.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace morvex {

namespace {

// Frames per read and per block of written silence.
constexpr std::int64_t kBlock = 8192;
// A buffer may start this much before the frames already written (time stamps rounded by the
// container) before its overlap counts as a discontinuity.
constexpr double kOverlapToleranceSeconds = 0.02;
// The first time stamps may lie this much before zero: decoders of overlapping codec frames begin a
// little early. Earlier than that, the file's timing cannot be trusted.
constexpr double kEarliestStartSeconds = -0.05;

// The same choice the analysis makes between the audio-file and the reader path.
bool isAudioFile(const QUrl& url) {
  static const QStringList audioFileExtensions = {QStringLiteral("wav"), QStringLiteral("aif"),
                                                  QStringLiteral("aiff"), QStringLiteral("caf"),
                                                  QStringLiteral("m4a"), QStringLiteral("mp3")};
  // Decided by the path's extension alone, case-insensitively; any other extension, or none, takes
  // the reader path.
  return audioFileExtensions.contains(QFileInfo(url.path()).suffix().toLower());
}

void copyThroughAudioFile(const QUrl& url, int n, const std::vector<bool>& selected, AudioFileWriter& copy) {
  AudioFile file(url);
  // The selection vector is indexed by the track's channel count, so the file must have the same
  // count.
  if (file.processingFormat().channelCount != n) throw CutError(refusal::channelsDiffer);
  std::unique_ptr<AudioPCMBuffer> buffer;
  try {
    buffer = std::make_unique<AudioPCMBuffer>(n, kBlock);
  } catch (const std::bad_alloc&) {
    throw CutError(refusal::channelsDiffer);
  }
  // Audio that starts late lies in the copy at its own time, as the reader path places it and as the
  // analysis measures it: the copy's frame k is the source's presentation time k / rate.
  for (std::int64_t lead = std::max<std::int64_t>(file.presentationOffset(), 0); lead > 0;) {
    const std::int64_t block = std::min(lead, kBlock);
    copy.writeSilence(block);
    lead -= block;
  }
  // A read that yields no frames or no channel data is refused; otherwise the loop could not reach
  // the end.
  while (file.framePosition() < file.length()) {
    file.read(*buffer, kBlock);
    float* const* channels = buffer->mutableFloatChannelData();
    const std::int64_t frames = buffer->frameLength();
    if (frames <= 0 || !channels) throw CutError(refusal::readingEndedEarly);
    // Unselected channels are zeroed in place, so the copy keeps the source's channel layout.
    for (int c = 0; c < n; ++c)
      if (!selected[static_cast<std::size_t>(c)]) std::fill(channels[c], channels[c] + frames, 0.0f);
    copy.write(channels, frames);
  }
}

void copyThroughReader(const MediaAsset& source, const MediaTrack& track, int n, double rate,
                       const std::vector<bool>& selected, AudioFileWriter& copy) {
  AssetReader reader(source, track);
  // A reader that does not start reports the platform's own error when it has one, else the
  // catalogue refusal.
  if (!reader.startReading()) {
    if (auto e = reader.error()) throw PlatformError(e->domain(), e->code(), e->description());
    throw CutError(refusal::readerCouldNotStart);
  }
  std::int64_t written = 0;
  // Truncated to whole frames; at 48000 Hz the tolerance is 960 frames.
  const auto tolerance = static_cast<std::int64_t>(rate * kOverlapToleranceSeconds);
  auto pad = [&](std::int64_t count) {
    while (count > 0) {
      const std::int64_t block = std::min(count, kBlock);
      copy.writeSilence(block);
      written += block;
      count -= block;
    }
  };
  std::vector<float> samples;
  while (std::optional<SampleBuffer> buffer = reader.copyNextSampleBuffer()) {
    if (!buffer->data) throw CutError(refusal::bufferUnreadable);
    const double pts = buffer->presentationTimeStamp.seconds();
    if (!std::isfinite(pts) || pts < kEarliestStartSeconds) throw CutError(refusal::audioStartInvalid);
    // Stamps between the earliest allowed start and zero go to frame zero; a stamp of 1.5 s at
    // 48000 Hz starts at frame 72000.
    const auto startFrame = static_cast<std::int64_t>(std::round(rate * std::max(pts, 0.0)));
    // An overlap within the tolerance is not refused, and that buffer is appended after the frames
    // already written rather than over them.
    if (startFrame < written - tolerance)
      throw CutError(refusal::timestampsDiscontinuous);
    // A gap before the buffer is filled with silence so that the following frames keep their
    // presentation time.
    if (written < startFrame) pad(startFrame - written);
    // Interleaved 32-bit floats are assumed: 16384 bytes of stereo are 2048 frames, and a partial
    // frame is dropped.
    const std::int64_t frames = buffer->data->size() / (static_cast<qsizetype>(n) * 4);
    if (frames < 1) continue;
    try {
      samples.resize(static_cast<std::size_t>(frames * n));
    } catch (const std::bad_alloc&) {
      continue;  // its frames are not written; a later buffer's start pads the hole
    }
    std::memcpy(samples.data(), buffer->data->constData(), static_cast<std::size_t>(frames * n) * 4);
    for (std::int64_t f = 0; f < frames; ++f)
      for (int c = 0; c < n; ++c)
        if (!selected[static_cast<std::size_t>(c)]) samples[static_cast<std::size_t>(f * n + c)] = 0.0f;
    copy.writeInterleaved(samples.data(), frames);
    written += frames;
  }
  // The reader must finish completed and have written at least one frame; its own error is
  // preferred over the catalogue refusal.
  if (reader.status() != AssetReader::Status::Completed || written <= 0) {
    if (auto e = reader.error()) throw PlatformError(e->domain(), e->code(), e->description());
    throw CutError(refusal::analysisEndedEarly);
  }
}

}  // namespace

std::shared_ptr<const MediaAsset> PreviewPlayback::filteredPreview(std::shared_ptr<const MediaAsset> source,
                                                                   const std::vector<int>& channels,
                                                                   std::optional<int> sourceChannelCount,
                                                                   const RegisterTemporaryFile& registerTemporaryFile) {
  source->requireOpened();
  const MediaTrack track = sourceAudioTrack(*source, sourceChannelCount);
  if (track.formatDescriptions.empty() || !track.formatDescriptions.front().audio)
    throw CutError(refusal::channelsUnreadable);
  const AudioStreamBasicDescription stream = *track.formatDescriptions.front().audio;
  const int n = stream.channelsPerFrame;
  const double rate = stream.sampleRate;
  if (n <= 0 || !(rate > 0) ||
      std::any_of(channels.begin(), channels.end(), [n](int c) { return c < 0 || c >= n; }))
    throw CutError(refusal::channelSelectionOutOfRange);
  // With n = 2, channels {0,1} return the source, while {1,0} or {0} build a copy.
  bool identity = static_cast<int>(channels.size()) == n;
  for (int i = 0; identity && i < n; ++i) identity = channels[static_cast<std::size_t>(i)] == i;
  if (identity) return source;

  std::vector<bool> selected(static_cast<std::size_t>(n), false);
  // Duplicate indices set the same flag, and the order of channels does not affect the copy.
  for (int c : channels) selected[static_cast<std::size_t>(c)] = true;

  const QUrl url = temporaryAudioFileURL(QStringLiteral("Trovane-channels-"));
  // Registered before anything is written, so a copy that throws part way still leaves the file
  // registered.
  if (registerTemporaryFile) registerTemporaryFile(url);
  {
    // Scoped so that the writer is closed and destroyed before the file is opened as an asset.
    AudioFileWriter copy(url.toLocalFile(), rate, n);
    // A source without a URL gets an empty one, whose missing extension sends it down the reader
    // path.
    const QUrl sourceURL = source->url().value_or(QUrl());
    if (isAudioFile(sourceURL)) {
      copyThroughAudioFile(sourceURL, n, selected, copy);
    } else {
      copyThroughReader(*source, track, n, rate, selected, copy);
    }
    copy.close();
  }
  auto filtered = std::make_shared<MediaAsset>(url);
  filtered->requireOpened();
  return filtered;
}

}  // namespace morvex
