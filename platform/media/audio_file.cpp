#include "platform/media/audio_file.h"

#include "platform/media/detail/audio_stream_decoder.h"
#include "platform/media/detail/media_file.h"

#include <sndfile.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>

#include <sys/stat.h>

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
    length_ = measureLength();
  }

  double sampleRate() const override { return info_.samplerate; }
  int channelCount() const override { return info_.channels; }
  std::int64_t length() const override { return length_; }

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
  // Uncompressed data states its length exactly: the frames of its data chunk. Compressed data (an MP3
  // stream in a WAV, ADPCM, GSM) states what its header says, which need not be what it decodes to; it
  // is read through once and its length is the frames it delivers.
  std::int64_t measureLength() {
    switch (info_.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
      case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW:
      case SF_FORMAT_ALAW:
        return info_.frames;
      default: break;
    }
    std::vector<float> block(static_cast<size_t>(8192) * static_cast<size_t>(std::max(info_.channels, 1)));
    std::int64_t delivered = 0;
    for (sf_count_t got; (got = sf_readf_float(file_.get(), block.data(), 8192)) > 0;) delivered += got;
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR && delivered == 0) throw sndfileError(file_.get());
    if (sf_seek(file_.get(), 0, SEEK_SET) < 0) throw sndfileError(file_.get());
    return delivered;
  }

  SF_INFO info_{};
  std::unique_ptr<SNDFILE, SndfileCloser> file_;
  std::int64_t length_ = 0;
  std::vector<float> scratch_;
};

// Where the decoded frames lie in time against their count, measured once through the whole file.
// Positions count the frames delivered. A frame whose time stamp departs from its counted position by
// less than 0.02 s stays at its count (the container's rounding, or a small gap in its time stamps), so
// the same samples lie at the same position however a read got there; the list records only where the
// departure changes, so it is as long as the gaps. A frame 0.02 s or more later than its count ends a
// stretch that was lost: the positions jump to its time, and a read across the jump fails.
class FrameTimeline {
 public:
  // `lostFrames`: the departure, in frames, from which on a stretch counts as lost.
  explicit FrameTimeline(double lostFrames) : lost_(lostFrames) {}

  // The next decoded frame: its time stamp from the origin, when it has one, and its length.
  void add(std::optional<std::int64_t> stamp, std::int64_t frames) {
    if (stamp) {
      const std::int64_t departure = *stamp - end_;
      if (double(departure) >= lost_) {
        end_ = *stamp;
        segments_.push_back({end_, 0, true});
      } else if (double(departure) <= -lost_ || std::abs(departure - segments_.back().offset) > kStampSlack) {
        // Time running backwards makes a time stamp name more than one position.
        if (departure < segments_.back().offset) ordered_ = false;
        segments_.push_back({end_, departure, double(departure) <= -lost_});
      }
    }
    end_ += frames;
  }

  // The positions measured: the frames delivered, and any stretches lost between them.
  std::int64_t end() const { return end_; }

  // The time stamp, from the origin, that the frame at `position` carries.
  std::int64_t timeOf(std::int64_t position) const { return position + segmentAt(position).offset; }

  // Whether a frame at `position`, stamped `stamp`, lies where it was measured and is not the first
  // after a lost stretch: what a read may deliver without a jump in time.
  bool continuous(std::int64_t position, std::int64_t stamp) const {
    const Segment& s = segmentAt(position);
    if (s.lost && s.position == position && position > 0) return false;
    return std::abs(stamp - (position + s.offset)) <= kStampSlack;
  }

  // The position of the frame stamped `time`, when one position alone carries it.
  std::optional<std::int64_t> positionOf(std::int64_t time) const {
    if (!ordered_) return std::nullopt;
    auto later = std::upper_bound(segments_.begin(), segments_.end(), time,
                                  [](std::int64_t t, const Segment& s) { return t < s.position + s.offset; });
    if (later == segments_.begin()) return std::nullopt;
    return time - std::prev(later)->offset;
  }

  // The last offset, at the end of what was measured.
  std::int64_t endOffset() const { return segments_.back().offset; }

 private:
  // Stamps rounded from a container's time base to samples may be off by one.
  static constexpr std::int64_t kStampSlack = 1;

  struct Segment {
    std::int64_t position;  // the first position of the segment
    std::int64_t offset;    // time stamp minus position, all through the segment
    bool lost;              // the segment starts after a jump in time
  };

  const Segment& segmentAt(std::int64_t position) const {
    auto later = std::upper_bound(segments_.begin(), segments_.end(), position,
                                  [](std::int64_t p, const Segment& s) { return p < s.position; });
    return later == segments_.begin() ? segments_.front() : *std::prev(later);
  }

  double lost_;
  std::vector<Segment> segments_{{0, 0, false}};
  std::int64_t end_ = 0;
  bool ordered_ = true;
};

// What measuring a compressed file found, kept for the process under the file's identity and version
// (device, inode, size, change times), so that the clips of one long recording do not each decode all
// of it again. A file written anew has another version and is measured anew.
struct FileMeasure {
  FrameTimeline timeline;
  std::int64_t length;
};

class MeasureCache {
 public:
  using Version = std::array<std::int64_t, 7>;

  static std::optional<Version> versionOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return Version{std::int64_t(info.st_dev), std::int64_t(info.st_ino), std::int64_t(info.st_size),
                   std::int64_t(info.st_mtim.tv_sec), std::int64_t(info.st_mtim.tv_nsec),
                   std::int64_t(info.st_ctim.tv_sec), std::int64_t(info.st_ctim.tv_nsec)};
  }

  static std::optional<FileMeasure> find(const Version& version) {
    std::lock_guard lock(instance().mutex_);
    for (const auto& [v, measure] : instance().kept_)
      if (v == version) return measure;
    return std::nullopt;
  }

  static void keep(const Version& version, const FileMeasure& measure) {
    MeasureCache& cache = instance();
    std::lock_guard lock(cache.mutex_);
    cache.kept_.emplace_back(version, measure);
    if (cache.kept_.size() > kFiles) cache.kept_.pop_front();
  }

 private:
  // A measure is a few numbers per gap; a project's sources fit many times over.
  static constexpr size_t kFiles = 64;

  static MeasureCache& instance() {
    static MeasureCache cache;
    return cache;
  }

  std::mutex mutex_;
  std::deque<std::pair<Version, FileMeasure>> kept_;
};

// Compressed files: decoded with FFmpeg. Frame 0 is the first sample after the encoder's priming. Frames
// are counted: opening decodes the whole file once to measure its length as the frames it delivers
// (up to where the container's edit list ends it, padding excluded) and where their time stamps depart
// from the count (FrameTimeline). Seeking decodes from shortly before the frame and drops what lies
// before it, so a read after a seek delivers the very frames a read from the start gives there.
class FFmpegSource final : public Source {
 public:
  explicit FFmpegSource(const QString& path) : path_(path) {
    open();
    rate_ = decoder_->sampleRate();
    channels_ = decoder_->channelCount();
    if (rate_ <= 0) throw ffmpeg::error(AVERROR_INVALIDDATA);
    timeline_ = FrameTimeline(kTimeGapSeconds * rate_);
    AVStream* stream = decoder_->stream();
    origin_ = stream->start_time != AV_NOPTS_VALUE ? ffmpeg::toSamples(stream->start_time, stream->time_base, rate_)
                                                   : 0;
    const std::int64_t timeline = ffmpeg::timelineOrigin(decoder_->format(), stream);
    offset_ = origin_ - (timeline == 0 ? 0 : ffmpeg::toSamples(timeline, stream->time_base, rate_));
    const std::optional<MeasureCache::Version> version = MeasureCache::versionOf(path_);
    if (const std::optional<FileMeasure> kept = version ? MeasureCache::find(*version) : std::nullopt) {
      timeline_ = kept->timeline;
      length_ = kept->length;
      return;
    }
    length_ = measureLength();
    open();  // measuring decoded the file; start again at the top
    if (version) MeasureCache::keep(*version, {timeline_, length_});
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
    if (frame - position_ > 2 * static_cast<std::int64_t>(rate_)) jumpBefore(frame);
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

  // Lets the demuxer jump to shortly before `frame`, where the time stamp of the first frame decoded says
  // its position. Where it cannot (no stamp, a stamp that names more than one position, a landing past
  // the frame), decoding starts again from the top.
  void jumpBefore(std::int64_t frame) {
    decoder_->seekBefore(static_cast<double>(origin_ + timeline_.timeOf(frame)) / rate_ - 0.5);
    frame_ = decoder_->next();
    frameOffset_ = 0;
    const std::optional<std::int64_t> start = frame_ ? decoder_->frameStart(frame_) : std::nullopt;
    const std::optional<std::int64_t> at = start ? timeline_.positionOf(*start - origin_) : std::nullopt;
    if (at && *at <= frame) {
      position_ = *at;
    } else {
      open();
    }
  }

  // Takes the next decoded frame and checks it against its time stamp, when it has one: a frame that
  // does not lie where measuring found it, or that follows a lost stretch, ends a read (everything later
  // would be taken too early or too late); while skipping to a frame the frame's own place is taken
  // instead, as what was lost lies before the frame asked for.
  bool pull(bool skipping) {
    frame_ = decoder_->next();
    frameOffset_ = 0;
    if (!frame_) return false;
    const std::optional<std::int64_t> start = decoder_->frameStart(frame_);
    if (!start || timeline_.continuous(position_, *start - origin_)) return true;
    if (!skipping) throw AudioTimeDiscontinuity();
    if (const std::optional<std::int64_t> at = timeline_.positionOf(*start - origin_)) position_ = *at;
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

  // Decodes the whole file once: the frames it delivers and where their time stamps depart from the
  // count. A decoding failure ends the measure where it happens; a read that gets there meets it again.
  std::int64_t measureLength() {
    try {
      for (const AVFrame* frame; (frame = decoder_->next());) {
        if (frame->nb_samples <= 0) continue;
        const std::optional<std::int64_t> start = decoder_->frameStart(frame);
        timeline_.add(start ? std::optional<std::int64_t>(*start - origin_) : std::nullopt, frame->nb_samples);
      }
    } catch (const PlatformError&) {
    }
    const std::int64_t delivered = timeline_.end();
    // An ISO media file's index states how long the track is, in time (its gaps included), up to where
    // the edit list ends the presentation: the decoder's trailing padding is not part of it, and data
    // that ends well before it is a cut-off file, whose reads end early.
    AVStream* stream = decoder_->stream();
    const AVInputFormat* input = decoder_->format()->iformat;
    if (input && input->name && std::strstr(input->name, "mov") && stream->duration != AV_NOPTS_VALUE &&
        stream->duration > 0) {
      const std::int64_t presented =
          ffmpeg::toSamples(stream->duration, stream->time_base, rate_) - timeline_.endOffset();
      if (delivered < presented && presented - delivered <= rate_ / 100) return delivered;
      return std::max<std::int64_t>(0, presented);
    }
    return delivered;
  }

  QString path_;
  std::unique_ptr<ffmpeg::AudioStreamDecoder> decoder_;
  int rate_ = 0;
  int channels_ = 0;
  std::int64_t origin_ = 0;  // the stream's start, in samples of the stream's own time stamps
  std::int64_t offset_ = 0;  // the same on the file's timeline (see presentationOffset)
  FrameTimeline timeline_{0};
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
