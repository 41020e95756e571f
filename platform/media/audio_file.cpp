#include "platform/media/audio_file.h"

#include "platform/media/detail/audio_stream_decoder.h"
#include "platform/media/detail/media_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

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

// The samples of an AC-3 or E-AC-3 packet, from the headers of its syncframes: an AC-3 frame (bit
// stream id up to 10) holds six blocks of 256 samples, an E-AC-3 frame (11 to 16) the number of blocks
// its header states, and a packet of ISO media may hold several E-AC-3 frames, of which the dependent
// substreams add channels and no time. 0 where the packet is not made of syncframes.
std::int64_t dolbyFrameSamples(const AVPacket* packet) {
  if (!packet || !packet->data) return 0;
  const std::uint8_t* data = packet->data;
  const int size = packet->size;
  std::int64_t samples = 0;
  for (int at = 0; at + 6 <= size;) {
    const std::uint8_t* b = data + at;
    if (b[0] != 0x0B || b[1] != 0x77) return 0;
    const int bsid = b[5] >> 3;
    if (bsid <= 10) return samples == 0 ? 1536 : 0;
    if (bsid > 16) return 0;
    const int type = b[2] >> 6;  // 1: a dependent substream
    const int fscod = b[4] >> 6;
    static constexpr int kBlocks[] = {1, 2, 3, 6};
    if (type != 1) samples += 256 * (fscod == 3 ? 6 : kBlocks[(b[4] >> 4) & 3]);
    at += (((b[2] & 7) << 8) | b[3]) * 2 + 2;
  }
  return samples;
}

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
  // Whether the data is MPEG audio, whose decoder in libsndfile gives up at the first damaged stretch
  // and counts the file as ending there.
  virtual bool holdsMpegAudio() const { return false; }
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

// Where the decoded frames lie in time against their count. Positions count the frames delivered. A
// frame whose time stamp departs from its counted position by less than 0.02 s stays at its count (the
// container's rounding, or a small gap in its time stamps), so the same samples lie at the same
// position however a read got there. A frame 0.02 s or more later than its count ends a stretch that
// was lost: the positions jump to its time, and a read across the jump fails.
//
// The list records every frame whose departure differs from the one before, so that the position of
// any frame's time stamp is known exactly, also where stamps were rounded to a coarser clock and
// jitter around the count (as long as each frame is stamped later than the one before it). Beside each
// departure it keeps the coarse one that ignores a sample of rounding, which says how far a stamp may
// lie from its place and where a file of ISO media ends.
class FrameTimeline {
 public:
  // `lostFrames`: the departure, in frames, from which on a stretch counts as lost.
  explicit FrameTimeline(double lostFrames) : lost_(lostFrames) {}

  // The next frame: its time stamp from the origin, when it has one, and its length.
  void add(std::optional<std::int64_t> stamp, std::int64_t frames) {
    if (stamp) {
      // Time that does not move forward from frame to frame makes a time stamp name more than one frame.
      if (lastStamp_ && *stamp <= *lastStamp_) ordered_ = false;
      lastStamp_ = stamp;
      const std::int64_t departure = *stamp - end_;
      if (double(departure) >= lost_) {
        end_ = *stamp;
        coarse_ = 0;
        segments_.push_back({end_, 0, 0, true});
      } else {
        const bool backwards = double(departure) <= -lost_;
        if (backwards || std::abs(departure - coarse_) > kStampSlack) coarse_ = departure;
        if (backwards || departure != segments_.back().offset)
          segments_.push_back({end_, departure, static_cast<std::int8_t>(coarse_ - departure), backwards});
      }
    }
    end_ += frames;
  }

  // The positions measured: the frames delivered, and any stretches lost between them.
  std::int64_t end() const { return end_; }

  // The time stamp, from the origin, that the frame at `position` carries, to a sample of rounding.
  std::int64_t timeOf(std::int64_t position) const {
    const Segment& s = segmentAt(position);
    return position + s.offset + s.coarse;
  }

  // The exact time stamp of a frame starting at `position`, as measured.
  std::int64_t stampAt(std::int64_t position) const { return position + segmentAt(position).offset; }

  // Whether a frame at `position`, stamped `stamp`, lies where it was measured and is not the first
  // after a lost stretch: what a read may deliver without a jump in time.
  bool continuous(std::int64_t position, std::int64_t stamp) const {
    const Segment& s = segmentAt(position);
    if (s.lost && s.position == position && position > 0) return false;
    return std::abs(stamp - (position + s.offset + s.coarse)) <= kStampSlack;
  }

  // The position of the frame stamped `time`, when one position alone carries it.
  std::optional<std::int64_t> positionOf(std::int64_t time) const {
    if (!ordered_) return std::nullopt;
    auto later = std::upper_bound(segments_.begin(), segments_.end(), time,
                                  [](std::int64_t t, const Segment& s) { return t < s.position + s.offset; });
    if (later == segments_.begin()) return std::nullopt;
    return time - std::prev(later)->offset;
  }

  // The last coarse offset, at the end of what was measured.
  std::int64_t endOffset() const { return coarse_; }

 private:
  // Stamps rounded from a container's time base to samples may be off by one.
  static constexpr std::int64_t kStampSlack = 1;

  struct Segment {
    std::int64_t position;  // the first position of the segment
    std::int64_t offset;    // time stamp minus position, all through the segment
    std::int8_t coarse;     // the coarse offset minus `offset`: -1, 0 or 1
    bool lost;              // the segment starts after a jump in time
  };

  const Segment& segmentAt(std::int64_t position) const {
    auto later = std::upper_bound(segments_.begin(), segments_.end(), position,
                                  [](std::int64_t p, const Segment& s) { return p < s.position; });
    return later == segments_.begin() ? segments_.front() : *std::prev(later);
  }

  double lost_;
  std::vector<Segment> segments_{{0, 0, 0, false}};
  std::int64_t end_ = 0;
  std::int64_t coarse_ = 0;
  std::optional<std::int64_t> lastStamp_;
  bool ordered_ = true;
};

// What measuring a compressed file found, kept for the process under the version of the file that was
// read (see media::versionOf), so that the clips of one long recording do not each measure all of it
// again. A file written anew has another version and is measured anew.
struct FileMeasure {
  FrameTimeline timeline;
  std::int64_t length;
  // Taken from the packets, not from decoded frames: reads check it against what they decode.
  bool predicted = false;
};

// Who measured: libsndfile and FFmpeg need not deliver the same frames of one file (a file linked under
// two names is read by either), so each takes only its own measure.
enum class Reader { Sndfile, FFmpeg };

class MeasureCache {
 public:
  using Version = media::FileVersion;

  // Shared, so that the lock is held for a look-up only, not for copying a timeline of many entries.
  static std::shared_ptr<const FileMeasure> find(Reader reader, const Version& version) {
    std::lock_guard lock(instance().mutex_);
    for (const auto& [key, measure] : instance().kept_)
      if (key.first == reader && key.second == version) return measure;
    return nullptr;
  }

  static void keep(Reader reader, const Version& version, FileMeasure measure) {
    auto kept = std::make_shared<const FileMeasure>(std::move(measure));
    MeasureCache& cache = instance();
    std::lock_guard lock(cache.mutex_);
    const std::pair key(reader, version);
    std::erase_if(cache.kept_, [&](const auto& kept) { return kept.first == key; });
    cache.kept_.emplace_back(key, std::move(kept));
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
  std::deque<std::pair<std::pair<Reader, Version>, std::shared_ptr<const FileMeasure>>> kept_;
};

std::mutex hookMutex;
std::function<void()> afterOpenHook;

void afterOpen() {
  std::function<void()> hook;
  {
    std::lock_guard lock(hookMutex);
    hook = afterOpenHook;
  }
  if (hook) hook();
}

// What a reopen meets when the path no longer names the file that was measured.
PlatformError replacedFile(const QString& domain, std::int64_t code) {
  return PlatformError(domain, code, QStringLiteral("The file was replaced or changed while it was read"));
}

class SndfileSource final : public Source {
 public:
  explicit SndfileSource(const QString& path) {
    const int fd = media::openRegularFile(path);
    // Worded as libsndfile words its own failures to open.
    if (fd < 0)
      throw PlatformError(QStringLiteral("libsndfile"), SF_ERR_SYSTEM,
                          QStringLiteral("System error : %1.").arg(QString::fromLocal8Bit(std::strerror(-fd))));
    // Closed here until libsndfile takes it over.
    struct Descriptor {
      int fd;
      ~Descriptor() {
        if (fd >= 0) ::close(fd);
      }
    } owned{fd};
    afterOpen();
    version_ = media::versionOf(fd);
    // libsndfile takes the descriptor over and closes it, also when it cannot read the file.
    owned.fd = -1;
    SNDFILE* raw = sf_open_fd(fd, SFM_READ, &info_, SF_TRUE);
    if (!raw) throw sndfileError(nullptr);
    file_.reset(raw);
    // Float data keeps its own values; integer data is scaled to -1...1.
    sf_command(file_.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
    if (statedLength()) {
      length_ = info_.frames;
    } else if (sf_seek(file_.get(), 0, SEEK_SET) < 0) {
      // Counting reads through and starts again at the top: data that cannot seek (GSM) is not read here.
      throw sndfileError(file_.get());
    }
  }

  double sampleRate() const override { return info_.samplerate; }
  int channelCount() const override { return info_.channels; }
  bool holdsMpegAudio() const override {
    const int subtype = info_.format & SF_FORMAT_SUBMASK;
    return subtype == SF_FORMAT_MPEG_LAYER_I || subtype == SF_FORMAT_MPEG_LAYER_II ||
           subtype == SF_FORMAT_MPEG_LAYER_III;
  }
  // Counted when first asked, which every read and seek does before it reads.
  std::int64_t length() const override {
    if (!length_) length_ = countLength();
    return *length_;
  }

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
  // Uncompressed data states its length exactly: the frames of its data chunk. So does IMA and
  // Microsoft ADPCM, whose blocks each decode to a fixed number of frames. Other compressed data (an
  // MP3 stream in a WAV) states what its header says, which need not be what it decodes to: its
  // length is counted. (GSM, which libsndfile cannot seek, is left to FFmpeg: see the constructor.)
  bool statedLength() const {
    switch (info_.format & SF_FORMAT_SUBMASK) {
      case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_PCM_16: case SF_FORMAT_PCM_24:
      case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: case SF_FORMAT_ULAW:
      case SF_FORMAT_ALAW: case SF_FORMAT_IMA_ADPCM: case SF_FORMAT_MS_ADPCM:
        return true;
      default: return false;
    }
  }

  // Reads the data through once: its length is the frames it delivers. Kept under the file's version.
  std::int64_t countLength() const {
    if (version_)
      if (const auto kept = MeasureCache::find(Reader::Sndfile, *version_)) return kept->length;
    // From the top, wherever a count that failed before has left the file.
    if (sf_seek(file_.get(), 0, SEEK_SET) < 0) throw sndfileError(file_.get());
    std::vector<float> block(static_cast<size_t>(8192) * static_cast<size_t>(std::max(info_.channels, 1)));
    std::int64_t delivered = 0;
    for (sf_count_t got; (got = sf_readf_float(file_.get(), block.data(), 8192)) > 0;) delivered += got;
    const bool failed = sf_error(file_.get()) != SF_ERR_NO_ERROR;
    if (failed && delivered == 0) throw sndfileError(file_.get());
    if (sf_seek(file_.get(), 0, SEEK_SET) < 0) throw sndfileError(file_.get());
    // A count that a failure ended is this open's alone: another open may read further.
    if (version_ && !failed) MeasureCache::keep(Reader::Sndfile, *version_, {FrameTimeline(0), delivered});
    return delivered;
  }

  SF_INFO info_{};
  std::unique_ptr<SNDFILE, SndfileCloser> file_;
  std::optional<media::FileVersion> version_;
  mutable std::optional<std::int64_t> length_;
  std::vector<float> scratch_;
};

// Raised inside FFmpegSource when decoding shows that the measure taken from the packets was wrong
// (a damaged packet the decoder skips, say): the file has been measured by decoding, and the read or
// seek starts again under that measure.
struct Remeasured {};

// Compressed files: decoded with FFmpeg. Frame 0 is the first sample after the encoder's priming. Frames
// are counted. Opening measures the length as the frames the file delivers (up to where the
// container's edit list ends it, padding excluded) and where their time stamps depart from the count
// (FrameTimeline) from the demuxer's packets, their durations and the priming and padding that the
// demuxer signals for the decoder to drop, without decoding: only a packet whose length nothing states
// is decoded, alone. Each frame that a read decodes is checked against that measure; where they differ,
// the file is measured by decoding it through once, and reads go on under that measure. Seeking
// decodes from shortly before the frame and drops what lies before it, so a read after a seek delivers
// the very frames a read from the start gives there.
class FFmpegSource final : public Source {
 public:
  explicit FFmpegSource(const QString& path) : path_(path) {
    decoder_ = std::make_unique<ffmpeg::AudioStreamDecoder>(path_, -1);
    afterOpen();
    version_ = media::versionOf(ffmpeg::inputDescriptor(decoder_->format()));
    rate_ = decoder_->sampleRate();
    channels_ = decoder_->channelCount();
    if (rate_ <= 0) throw ffmpeg::error(AVERROR_INVALIDDATA);
    timeline_ = FrameTimeline(kTimeGapSeconds * rate_);
    AVStream* stream = decoder_->stream();
    origin_ = stream->start_time != AV_NOPTS_VALUE ? ffmpeg::toSamples(stream->start_time, stream->time_base, rate_)
                                                   : 0;
    const std::int64_t timeline = ffmpeg::timelineOrigin(decoder_->format(), stream);
    offset_ = origin_ - (timeline == 0 ? 0 : ffmpeg::toSamples(timeline, stream->time_base, rate_));
    if (const auto kept = version_ ? MeasureCache::find(Reader::FFmpeg, *version_) : nullptr) {
      timeline_ = kept->timeline;
      length_ = kept->length;
      predicted_ = kept->predicted;
      return;
    }
    predicted_ = scanPackets();
    if (!predicted_) {
      open();
      timeline_ = FrameTimeline(kTimeGapSeconds * rate_);
      decodeTimeline();
    }
    length_ = lengthMeasured();
    open();  // measuring read the file; start again at the top
    keep();
  }

  double sampleRate() const override { return rate_; }
  int channelCount() const override { return channels_; }
  std::int64_t length() const override { return length_; }
  std::int64_t presentationOffset() const override { return offset_; }

  void seek(std::int64_t frame) override {
    checkUsable();
    try {
      seekTo(frame);
    } catch (const Remeasured&) {
      open();
      seekTo(frame);
    }
  }

  std::int64_t read(float* const* channels, std::int64_t count) override {
    checkUsable();
    std::int64_t done = 0;
    count = std::min(count, length_ - position_);
    while (done < count) {
      if (silence_ > 0) {
        const std::int64_t n = std::min(silence_, count - done);
        for (int ch = 0; ch < channels_; ++ch) std::fill_n(channels[ch] + done, n, 0.0f);
        silence_ -= n;
        done += n;
        position_ += n;
        continue;
      }
      if (!frame_ || frameOffset_ >= frame_->nb_samples) {
        try {
          if (!pull(false)) break;
        } catch (const Remeasured&) {
          // Back to where this read has got, under the new measure: the frames delivered so far must
          // lie where it puts them, or the rest would come too early or too late.
          const std::int64_t at = resumeAt_;
          open();
          const std::optional<std::int64_t> moved = timeline_.positionOf(resumeStamp_);
          if (!moved || *moved != at) throw AudioTimeDiscontinuity();
          seekTo(at);
          count = std::min(count, done + length_ - position_);
        }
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
  // Opens the path again: it must still name the file that was measured.
  // A failure leaves the decoder as it was, but a read or seek that was under way has left it
  // somewhere else than its position: every later read and seek fails the same way.
  void open() {
    try {
      auto next = std::make_unique<ffmpeg::AudioStreamDecoder>(path_, -1);
      if (version_ != media::versionOf(ffmpeg::inputDescriptor(next->format())))
        throw replacedFile(QStringLiteral("FFmpeg"), AVERROR(ESTALE));
      decoder_ = std::move(next);
    } catch (const PlatformError& e) {
      failure_ = e;
      throw;
    }
    frame_ = nullptr;
    frameOffset_ = 0;
    silence_ = 0;
    position_ = 0;
  }

  void checkUsable() const {
    if (failure_) throw *failure_;
  }

  void keep() const {
    if (version_ && version_ == media::versionOf(ffmpeg::inputDescriptor(decoder_->format())))
      MeasureCache::keep(Reader::FFmpeg, *version_, {timeline_, length_, predicted_});
  }

  void seekTo(std::int64_t frame) {
    if (frame == position_) return;
    if (frame == 0 || frame < position_) {
      // The top of the file: reopen so that the priming is skipped exactly as on the first read.
      open();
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

  // Lets the demuxer jump to shortly before `frame`, where the time stamp of the first frame decoded says
  // its position. Where it cannot (no stamp, a stamp that names more than one position, a landing past
  // the frame), decoding starts again from the top.
  void jumpBefore(std::int64_t frame) {
    decoder_->seekBefore(static_cast<double>(origin_ + timeline_.timeOf(frame)) / rate_ - 0.5);
    frame_ = decoder_->next();
    frameOffset_ = 0;
    silence_ = 0;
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
  // instead, as what was lost lies before the frame asked for. A measure from the packets that the
  // decoded frames contradict is replaced (see Remeasured).
  bool pull(bool skipping) {
    frame_ = decoder_->next();
    frameOffset_ = 0;
    if (!frame_) {
      if (predicted_ && position_ != timeline_.end()) remeasure();
      return false;
    }
    const std::optional<std::int64_t> start = decoder_->frameStart(frame_);
    if (predicted_ && start && *start - origin_ != timeline_.stampAt(position_)) {
      // Packets measured but dropped by the decoder as damaged, shorter together than a lost stretch:
      // the frame lies at its time stamp, where the packets put it, and what they held is silence. So
      // the frames after them lie at one place whether a read decoded through them or jumped past.
      const std::optional<std::int64_t> at = timeline_.positionOf(*start - origin_);
      if (!at || *at <= position_ || double(*at - position_) >= kTimeGapSeconds * rate_) remeasure();
      silence_ = *at - position_;
      return true;
    }
    if (!start || timeline_.continuous(position_, *start - origin_)) return true;
    if (!skipping) throw AudioTimeDiscontinuity();
    if (const std::optional<std::int64_t> at = timeline_.positionOf(*start - origin_)) position_ = *at;
    return true;
  }

  // Drops decoded samples until the position is the target; false when already past it.
  bool skipTo() {
    while (position_ != target_) {
      if (silence_ > 0) {
        const std::int64_t skip = std::min(silence_, target_ - position_);
        silence_ -= skip;
        position_ += skip;
        continue;
      }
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

  void remeasure() {
    resumeAt_ = position_;
    // The stamp that follows the frames delivered, which lay where the measure replaced put them.
    resumeStamp_ = position_ > 0 ? timeline_.stampAt(position_ - 1) + 1 : timeline_.stampAt(0);
    open();
    timeline_ = FrameTimeline(kTimeGapSeconds * rate_);
    decodeTimeline();
    length_ = lengthMeasured();
    predicted_ = false;
    keep();
    throw Remeasured{};
  }

  // How many samples the decoder makes of a packet, as its codec states it: a fixed number per packet
  // (every packet of AAC and MPEG audio), what the header of its first frame says (AC-3 and E-AC-3), or,
  // for PCM and GSM, what its bytes hold. A container's packet durations say how far the next packet's
  // time lies, which differs from this where the stamps have gaps or were rounded. 0: the codec does not
  // state it.
  std::int64_t statedSamples(const AVPacket* packet) const {
    const AVCodecParameters* codec = decoder_->stream()->codecpar;
    switch (codec->codec_id) {
      case AV_CODEC_ID_AAC: case AV_CODEC_ID_MP3: case AV_CODEC_ID_MP2:
        return codec->frame_size > 0 ? codec->frame_size : 0;
      case AV_CODEC_ID_AC3: case AV_CODEC_ID_EAC3:
        return dolbyFrameSamples(packet);
      case AV_CODEC_ID_GSM: case AV_CODEC_ID_GSM_MS:
        return av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(codec), packet->size);
      default:
        if (codec->codec_id >= AV_CODEC_ID_PCM_S16LE && codec->codec_id < AV_CODEC_ID_ADPCM_IMA_QT)
          return av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(codec), packet->size);
        return 0;
    }
  }

  // Measures from the packets alone, as the decoder will drop priming and padding from them (see
  // libavcodec's handling of skip samples). An ALAC packet, whose frames the codec does not fix, lasts
  // as long as the container says (its duration, or up to the next packet's stamp, as a CAF packet
  // table gives them); the last one, which may be shorter, is decoded, alone. False, with nothing
  // measured, where the packets do not tell.
  bool scanPackets() {
    const AVCodecID codec = decoder_->stream()->codecpar->codec_id;
    const AVRational base = decoder_->stream()->time_base;
    struct Pending {
      std::int64_t pts;
      std::int64_t samples;
      std::int64_t skip;  // from the packet's skip-samples data, -1: none
      std::int64_t padding;
      bool discard;
    };
    std::optional<Pending> pending;
    // ALAC: the packet before, in case it is the last one.
    ffmpeg::Packet last;
    if (codec == AV_CODEC_ID_ALAC) {
      last.reset(av_packet_alloc());
      if (!last) throw ffmpeg::error(AVERROR(ENOMEM));
    }
    bool haveLast = false;
    std::int64_t skip = 0;
    // Exactly in samples, or not at all.
    auto samplesOf = [&](std::int64_t duration) -> std::optional<std::int64_t> {
      const std::int64_t samples = av_rescale_q(duration, base, AVRational{1, rate_});
      if (av_rescale_q(samples, AVRational{1, rate_}, base) != duration) return std::nullopt;
      return samples;
    };
    // Drops what the decoder drops (see discard_samples in libavcodec) and adds the frame.
    auto add = [&](const Pending& p) {
      std::int64_t samples = p.samples;
      if (p.skip >= 0) skip = p.skip;
      if (p.discard) {
        skip = std::max<std::int64_t>(0, skip - samples);
        return;
      }
      std::int64_t pts = p.pts;
      if (skip > 0) {
        if (samples <= skip) {
          skip -= samples;
          return;
        }
        if (pts != AV_NOPTS_VALUE) pts += av_rescale_q(skip, AVRational{1, rate_}, base);
        samples -= skip;
        skip = 0;
      }
      if (p.padding > 0 && p.padding <= samples) {
        if (p.padding == samples) return;
        samples -= p.padding;
      }
      const std::optional<std::int64_t> stamp =
          pts != AV_NOPTS_VALUE ? std::optional<std::int64_t>(ffmpeg::toSamples(pts, base, rate_) - origin_)
                                : std::nullopt;
      timeline_.add(stamp, samples);
    };
    try {
      for (const AVPacket* packet; (packet = decoder_->nextPacket());) {
        std::int64_t samples = statedSamples(packet);
        if (codec == AV_CODEC_ID_ALAC) {
          samples = packet->duration > 0 ? samplesOf(packet->duration).value_or(0) : -1;
          // Up to this packet's stamp.
          if (pending && pending->samples < 0) {
            if (pending->pts == AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE) return false;
            const std::optional<std::int64_t> between = samplesOf(packet->pts - pending->pts);
            if (!between || *between <= 0) return false;
            pending->samples = *between;
          }
        }
        if (samples == 0) return false;
        Pending next{packet->pts, samples, -1, 0, (packet->flags & AV_PKT_FLAG_DISCARD) != 0};
        size_t size = 0;
        if (const std::uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            side && size >= 10) {
          next.skip = AV_RL32(side);
          next.padding = AV_RL32(side + 4);
        }
        if (pending) add(*pending);
        pending = next;
        if (last) {
          av_packet_unref(last.get());
          haveLast = false;
          ffmpeg::check(av_packet_ref(last.get(), packet));
          haveLast = true;
        }
      }
    } catch (const PlatformError&) {
      // A failure to read ends the measure where it happens; a read that gets there meets it again.
    }
    if (pending) {
      if (haveLast && pending->samples != 0) {
        try {
          pending->samples = decoder_->samplesOfPacketAlone(last.get());
        } catch (const PlatformError&) {
          pending->samples = 0;  // a damaged last packet gives nothing, as the decoder skips it
        }
      }
      add(*pending);
    }
    return true;
  }

  // Decodes the whole file once: the frames it delivers and where their time stamps depart from the
  // count. A decoding failure ends the measure where it happens; a read that gets there meets it again.
  void decodeTimeline() {
    try {
      for (const AVFrame* frame; (frame = decoder_->next());) {
        if (frame->nb_samples <= 0) continue;
        const std::optional<std::int64_t> start = decoder_->frameStart(frame);
        timeline_.add(start ? std::optional<std::int64_t>(*start - origin_) : std::nullopt, frame->nb_samples);
      }
    } catch (const PlatformError&) {
    }
  }

  // The length, from the timeline measured.
  std::int64_t lengthMeasured() const {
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
  std::optional<media::FileVersion> version_;
  std::unique_ptr<ffmpeg::AudioStreamDecoder> decoder_;
  int rate_ = 0;
  int channels_ = 0;
  std::int64_t origin_ = 0;  // the stream's start, in samples of the stream's own time stamps
  std::int64_t offset_ = 0;  // the same on the file's timeline (see presentationOffset)
  FrameTimeline timeline_{0};
  std::int64_t length_ = 0;
  bool predicted_ = false;
  std::optional<PlatformError> failure_;  // a reopen that failed
  std::int64_t position_ = 0;
  std::int64_t target_ = 0;
  std::int64_t resumeAt_ = 0;  // where a read goes on after a new measure
  std::int64_t resumeStamp_ = 0;  // the time stamp there, under the measure replaced
  const AVFrame* frame_ = nullptr;
  int frameOffset_ = 0;
  // Frames of damaged packets that are delivered as silence before frame_ (see pull).
  std::int64_t silence_ = 0;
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
  // A libsndfile source whose length is counted when first asked: a failure there still lets FFmpeg
  // read the file instead, as a failure to open would.
  QString fallbackPath;
};

AudioFile::AudioFile(const QUrl& fileURL) : state_(std::make_unique<State>()) {
  if (!fileURL.isLocalFile()) throw ffmpeg::error(AVERROR(EINVAL));
  const QString path = fileURL.toLocalFile();
  if (readWithSndfile(path)) {
    try {
      state_->source = std::make_unique<SndfileSource>(path);
      state_->fallbackPath = path;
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
        auto other = std::make_unique<FFmpegSource>(path);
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
      state_->source = std::make_unique<FFmpegSource>(path);
    } catch (const PlatformError&) {
      throw sndfileFailure;
    }
    return state_->source->length();
  }
}

namespace audio_file {

void setAfterOpenForTesting(std::function<void()> hook) {
  std::lock_guard lock(hookMutex);
  afterOpenHook = std::move(hook);
}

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
