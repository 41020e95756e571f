#include "platform/media/audio_file.h"

#include "platform/media/detail/audio_stream_decoder.h"
#include "platform/media/detail/media_file.h"

#include <sndfile.h>

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// A decoded frame this far or farther from the position counted so far means samples were lost or doubled.
constexpr double kTimeGapSeconds = 0.02;

PlatformError sndfileError(SNDFILE* file) {
  const int code = sf_error(file);
  return PlatformError(QStringLiteral("libsndfile"), code, QString::fromUtf8(sf_strerror(file)));
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// One way of reading: libsndfile for uncompressed files, FFmpeg for the rest.
class Source {
 public:
  virtual ~Source() = default;
  virtual double sampleRate() const = 0;
  virtual int channelCount() const = 0;
  virtual std::int64_t length() const = 0;
  // Where frame 0 lies on the file's timeline, in frames.
  virtual std::int64_t presentationOffset() const { return 0; }
  virtual void seek(std::int64_t frame) = 0;
  // Reads up to `count` frames at the current position into the channel arrays; returns the frames read.
  virtual std::int64_t read(float* const* channels, std::int64_t count) = 0;
};

// Interleaved frames of C channels (known when compiled) into one array per channel.
template <int C>
void deinterleave(const float* in, float* const* channels, std::int64_t frames) {
  float* out[C];
  for (int ch = 0; ch < C; ++ch) out[ch] = channels[ch];
  for (std::int64_t j = 0; j < frames; ++j)
    for (int ch = 0; ch < C; ++ch) out[ch][j] = in[j * C + ch];
}

// The same for any channel count; the common ones are compiled each for its own count, so that the
// split runs at memory speed whatever the file holds.
void deinterleave(const float* in, int c, float* const* channels, std::int64_t frames) {
  switch (c) {
    case 2: return deinterleave<2>(in, channels, frames);
    case 3: return deinterleave<3>(in, channels, frames);
    case 4: return deinterleave<4>(in, channels, frames);
    case 5: return deinterleave<5>(in, channels, frames);
    case 6: return deinterleave<6>(in, channels, frames);
    case 7: return deinterleave<7>(in, channels, frames);
    case 8: return deinterleave<8>(in, channels, frames);
    default:
      for (int ch = 0; ch < c; ++ch) {
        float* out = channels[ch];
        for (std::int64_t j = 0; j < frames; ++j) out[j] = in[j * c + ch];
      }
  }
}

class SndfileSource final : public Source {
 public:
  explicit SndfileSource(const QString& path) {
    const int fd = media::openRegularFile(path);
    // Worded as libsndfile words its own failures to open.
    if (fd < 0)
      throw PlatformError(QStringLiteral("libsndfile"), SF_ERR_SYSTEM,
                          QStringLiteral("System error : %1.").arg(QString::fromLocal8Bit(std::strerror(-fd))));
    // libsndfile takes the descriptor over and closes it, also when it cannot read the file.
    SNDFILE* raw = sf_open_fd(fd, SFM_READ, &info_, SF_TRUE);
    if (!raw) throw sndfileError(nullptr);
    file_.reset(raw);
    // Float data keeps its own values; integer data is scaled to -1...1.
    sf_command(file_.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
  }

  double sampleRate() const override { return info_.samplerate; }
  int channelCount() const override { return info_.channels; }
  std::int64_t length() const override { return info_.frames; }

  void seek(std::int64_t frame) override {
    if (sf_seek(file_.get(), frame, SEEK_SET) < 0) throw sndfileError(file_.get());
  }

  std::int64_t read(float* const* channels, std::int64_t count) override {
    const int c = info_.channels;
    if (c == 1) {
      // Mono is already deinterleaved: read straight into the buffer.
      const sf_count_t got = sf_readf_float(file_.get(), channels[0], count);
      if (got < count && sf_error(file_.get()) != SF_ERR_NO_ERROR) throw sndfileError(file_.get());
      return got;
    }
    scratch_.resize(static_cast<size_t>(count) * c);
    const sf_count_t got = sf_readf_float(file_.get(), scratch_.data(), count);
    if (got < count && sf_error(file_.get()) != SF_ERR_NO_ERROR) throw sndfileError(file_.get());
    deinterleave(scratch_.data(), c, channels, got);
    return got;
  }

 private:
  SF_INFO info_{};
  std::unique_ptr<SNDFILE, SndfileCloser> file_;
  std::vector<float> scratch_;
};

// Compressed files: decoded with FFmpeg. Frame 0 is the first sample after the encoder's priming, the
// length is exact (the container's edit list, or the packets less the padding that the container
// signals), and seeking decodes from shortly before the frame and drops what lies before it. Every
// decoded frame is placed by its time stamp: the frames read are the ones at the positions counted.
class FFmpegSource final : public Source {
 public:
  explicit FFmpegSource(const QString& path) : path_(path) {
    open();
    rate_ = decoder_->sampleRate();
    channels_ = decoder_->channelCount();
    if (rate_ <= 0) throw ffmpeg::error(AVERROR_INVALIDDATA);
    AVStream* stream = decoder_->stream();
    origin_ = stream->start_time != AV_NOPTS_VALUE ? ffmpeg::toSamples(stream->start_time, stream->time_base, rate_)
                                                   : 0;
    const std::int64_t timeline = ffmpeg::timelineOrigin(decoder_->format(), stream);
    offset_ = origin_ - (timeline == 0 ? 0 : ffmpeg::toSamples(timeline, stream->time_base, rate_));
    length_ = measureLength();
    open();  // measuring read the packets; start again at the top
  }

  double sampleRate() const override { return rate_; }
  int channelCount() const override { return channels_; }
  std::int64_t length() const override { return length_; }
  std::int64_t presentationOffset() const override { return offset_; }

  void seek(std::int64_t frame) override {
    if (frame == position_) return;
    if (frame == 0 || frame < position_) {
      // The top of the file: reopen so that the priming is skipped exactly as on the first read.
      open();
      position_ = 0;
      if (frame == 0) return;
    }
    // Far ahead: let the demuxer jump (with a preroll for the decoder to settle); near: decode forward.
    if (frame - position_ > 2 * static_cast<std::int64_t>(rate_)) {
      const double seconds = static_cast<double>(origin_ + frame) / rate_ - 0.5;
      decoder_->seekBefore(seconds);
      frame_ = nullptr;
      position_ = -1;  // unknown until the next frame's time stamp says it
    }
    target_ = frame;
    if (!skipTo()) {
      // The demuxer landed past the frame (an imprecise index): decode from the top instead. Past it
      // from there too, the frame lies in a stretch that was lost.
      open();
      if (!skipTo()) throw AudioTimeDiscontinuity();
    }
  }

  std::int64_t read(float* const* channels, std::int64_t count) override {
    std::int64_t done = 0;
    count = std::min(count, length_ - position_);
    while (done < count) {
      if (!frame_ || frameOffset_ >= frame_->nb_samples) {
        if (!pull(false)) break;
        continue;
      }
      const int n = static_cast<int>(std::min<std::int64_t>(frame_->nb_samples - frameOffset_, count - done));
      if (frame_->ch_layout.nb_channels != channels_) throw ffmpeg::error(AVERROR_INPUT_CHANGED);
      // One output plane per channel, however many the file has.
      out_.resize(static_cast<size_t>(channels_));
      for (int ch = 0; ch < channels_; ++ch) out_[static_cast<size_t>(ch)] = reinterpret_cast<std::uint8_t*>(channels[ch] + done);
      decoder_->convert(frame_, frameOffset_, n, true, out_.data());
      frameOffset_ += n;
      done += n;
      position_ += n;
    }
    return done;
  }

 private:
  void open() {
    decoder_ = std::make_unique<ffmpeg::AudioStreamDecoder>(path_, -1);
    frame_ = nullptr;
    frameOffset_ = 0;
    position_ = 0;
  }

  // Takes the next decoded frame and checks it against its time stamp, when it has one. After a jump of
  // the demuxer the stamp fixes the position. Otherwise a stamp 0.02 s or more from the position counted
  // so far ends a read (everything later would be taken too early or too late; smaller differences are
  // the container's rounding); while skipping to a frame it moves the position instead, as what was
  // lost lies before the frame asked for.
  bool pull(bool skipping) {
    frame_ = decoder_->next();
    frameOffset_ = 0;
    if (!frame_) return false;
    const std::optional<std::int64_t> start = decoder_->frameStart(frame_);
    if (position_ < 0) {
      if (!start) throw ffmpeg::error(AVERROR_INVALIDDATA);  // no time stamp to land on the frame by
      position_ = *start - origin_;
    } else if (start && !(std::abs(double(*start) - double(origin_) - double(position_)) < kTimeGapSeconds * rate_)) {
      // The frame's own place, so that a later seek starts from where the decoder really is.
      position_ = *start - origin_;
      if (!skipping) throw AudioTimeDiscontinuity();
    }
    return true;
  }

  // Drops decoded samples until the position is the target; false when already past it.
  bool skipTo() {
    while (position_ != target_) {
      if (!frame_ || frameOffset_ >= frame_->nb_samples) {
        if (!pull(true)) return true;  // the end: reads give nothing
        if (position_ > target_) return false;
        continue;
      }
      const std::int64_t available = frame_->nb_samples - frameOffset_;
      const std::int64_t skip = std::min(available, target_ - position_);
      frameOffset_ += static_cast<int>(skip);
      position_ += skip;
    }
    return true;
  }

  std::int64_t measureLength() {
    AVFormatContext* fmt = decoder_->format();
    AVStream* stream = decoder_->stream();
    // ISO media: the edit list gives the presented duration, priming and padding excluded.
    const char* name = fmt->iformat ? fmt->iformat->name : "";
    if (std::strstr(name, "mov") && stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
      return ffmpeg::toSamples(stream->duration, stream->time_base, rate_);
    // Otherwise count the packets' samples less what the demuxer marks to be skipped (MP3's encoder
    // delay and padding from the LAME tag).
    ffmpeg::Packet packet(av_packet_alloc());
    if (!packet) throw ffmpeg::error(AVERROR(ENOMEM));
    // Skips are summed apart from the packets: the encoder delay may span more than one packet.
    std::int64_t total = 0;
    std::int64_t skipped = 0;
    for (;;) {
      const int rc = av_read_frame(fmt, packet.get());
      if (rc == AVERROR_EOF) break;
      ffmpeg::check(rc);
      if (packet->stream_index == stream->index) {
        std::int64_t samples = packet->duration > 0 ? ffmpeg::toSamples(packet->duration, stream->time_base, rate_) : 0;
        size_t size = 0;
        const std::uint8_t* skip = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
        if (skip && size >= 8) {
          std::uint32_t front = 0, back = 0;
          std::memcpy(&front, skip, 4);
          std::memcpy(&back, skip + 4, 4);
          skipped += static_cast<std::int64_t>(front) + back;
        }
        total += samples;
      }
      av_packet_unref(packet.get());
    }
    return std::max<std::int64_t>(0, total - skipped);
  }

  QString path_;
  std::unique_ptr<ffmpeg::AudioStreamDecoder> decoder_;
  int rate_ = 0;
  int channels_ = 0;
  std::int64_t origin_ = 0;  // the stream's start, in samples of the stream's own time stamps
  std::int64_t offset_ = 0;  // the same on the file's timeline (see presentationOffset)
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
  std::int64_t target_ = 0;
  const AVFrame* frame_ = nullptr;
  int frameOffset_ = 0;
  std::vector<std::uint8_t*> out_;
};

bool readWithSndfile(const QString& path) {
  const QString extension = QFileInfo(path).suffix().toLower();
  return extension == QLatin1String("wav") || extension == QLatin1String("aif") ||
         extension == QLatin1String("aiff") || extension == QLatin1String("caf");
}

}  // namespace

struct AudioFile::State {
  std::unique_ptr<Source> source;
  std::int64_t position = 0;
};

AudioFile::AudioFile(const QUrl& fileURL) : state_(std::make_unique<State>()) {
  if (!fileURL.isLocalFile()) throw ffmpeg::error(AVERROR(EINVAL));
  const QString path = fileURL.toLocalFile();
  if (readWithSndfile(path)) {
    try {
      state_->source = std::make_unique<SndfileSource>(path);
    } catch (const PlatformError& sndfileFailure) {
      // A compressed CAF (AAC, say) is beyond libsndfile: FFmpeg may read it. When neither can, the
      // libsndfile failure is the one reported.
      try {
        state_->source = std::make_unique<FFmpegSource>(path);
      } catch (const PlatformError&) {
        throw sndfileFailure;
      }
    }
  } else {
    state_->source = std::make_unique<FFmpegSource>(path);
  }
}

AudioFile::~AudioFile() = default;

AudioFile::ProcessingFormat AudioFile::processingFormat() const {
  return {state_->source->sampleRate(), state_->source->channelCount()};
}

std::int64_t AudioFile::length() const { return state_->source->length(); }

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
