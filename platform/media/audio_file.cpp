#include "platform/media/audio_file.h"

#include "platform/media/detail/audio_source.h"
#include "platform/media/detail/audio_stream_decoder.h"
#include "platform/media/detail/measure_cache.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

namespace morvex {

AudioPCMBuffer::AudioPCMBuffer(int channelCount, std::int64_t frameCapacity)
    : capacity_(std::max<std::int64_t>(frameCapacity, 0)) {
  channels_.resize(static_cast<size_t>(std::max(channelCount, 0)));
  for (auto& channel : channels_) channel.assign(static_cast<size_t>(capacity_), 0.0f);
  for (auto& channel : channels_) pointers_.push_back(channel.data());
}

AudioTimeDiscontinuity::AudioTimeDiscontinuity()
    : PlatformError(QStringLiteral("FFmpeg"), AVERROR_INVALIDDATA,
                    QStringLiteral("The time stamps of the decoded audio are discontinuous")) {}

namespace {

bool readWithSndfile(const QString& path) {
  const QString extension = QFileInfo(path).suffix().toLower();
  return extension == QLatin1String("wav") || extension == QLatin1String("aif") ||
         extension == QLatin1String("aiff") || extension == QLatin1String("caf");
}

}  // namespace

struct AudioFile::State {
  std::unique_ptr<media::Source> source;
  std::int64_t position = 0;
  // A libsndfile source whose length is counted when first asked: a failure there still lets FFmpeg
  // read the file instead, as a failure to open would.
  QString fallbackPath;
};

AudioFile::AudioFile(const QUrl& fileURL) : state_(std::make_unique<State>()) {
  if (!fileURL.isLocalFile()) throw ffmpeg::error(AVERROR(EINVAL));
  const QString path = fileURL.toLocalFile();
  if (readWithSndfile(path)) {
    try {
      state_->source = media::openSndfileSource(path);
      state_->fallbackPath = path;
    } catch (const PlatformError& sndfileFailure) {
      // A compressed CAF (AAC, say) is beyond libsndfile: FFmpeg may read it. When neither can, the
      // libsndfile failure is the one reported.
      try {
        state_->source = media::openFFmpegSource(path);
      } catch (const PlatformError&) {
        throw sndfileFailure;
      }
    }
  } else {
    state_->source = media::openFFmpegSource(path);
  }
}

AudioFile::~AudioFile() = default;

AudioFile::ProcessingFormat AudioFile::processingFormat() const {
  return {state_->source->sampleRate(), state_->source->channelCount()};
}

std::int64_t AudioFile::length() const {
  if (state_->fallbackPath.isEmpty()) return state_->source->length();
  // The first question, before any read or seek: the source may still be replaced.
  const QString path = std::exchange(state_->fallbackPath, QString());
  try {
    const std::int64_t counted = state_->source->length();
    if (state_->source->holdsMpegAudio()) {
      // FFmpeg's parser finds the frames again after a damaged stretch, where libsndfile's count ended:
      // a file that holds more than libsndfile counts is read by FFmpeg, never as if it ended there.
      // Its decoder's delay and padding may differ from libsndfile's by a few frames of 1,152 samples.
      constexpr std::int64_t kCodecSlack = 4 * 1152;
      try {
        auto other = media::openFFmpegSource(path);
        if (other->sampleRate() == state_->source->sampleRate() &&
            other->channelCount() == state_->source->channelCount() && other->length() > counted + kCodecSlack) {
          state_->source = std::move(other);
          return state_->source->length();
        }
      } catch (const PlatformError&) {
        // FFmpeg cannot read it either: libsndfile's count stands.
      }
    }
    return counted;
  } catch (const PlatformError& sndfileFailure) {
    try {
      state_->source = media::openFFmpegSource(path);
    } catch (const PlatformError&) {
      throw sndfileFailure;
    }
    return state_->source->length();
  }
}

namespace audio_file {

void setAfterOpenForTesting(std::function<void()> hook) { media::setAfterOpenHook(std::move(hook)); }

std::int64_t decodedPacketsForTesting() { return ffmpeg::decodedPacketCount(); }

}  // namespace audio_file

std::int64_t AudioFile::presentationOffset() const { return state_->source->presentationOffset(); }

std::int64_t AudioFile::framePosition() const { return state_->position; }

void AudioFile::setFramePosition(std::int64_t frame) {
  if (frame < 0) frame = 0;
  if (frame > length()) frame = length();
  state_->source->seek(frame);
  state_->position = frame;
}

void AudioFile::read(AudioPCMBuffer& buffer, std::int64_t frameCount) {
  buffer.setFrameLength(0);
  const std::int64_t count = std::min({frameCount, buffer.frameCapacity(), length() - state_->position});
  if (count <= 0) return;
  if (buffer.channelCount() < state_->source->channelCount() || !buffer.mutableFloatChannelData())
    throw ffmpeg::error(AVERROR(EINVAL));
  const std::int64_t got = state_->source->read(buffer.mutableFloatChannelData(), count);
  buffer.setFrameLength(got);
  state_->position += got;
}

}  // namespace morvex
