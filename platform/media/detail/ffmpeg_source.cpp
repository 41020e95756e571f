#include "platform/media/detail/audio_source.h"
#include "platform/media/audio_file.h"
#include "platform/media/detail/audio_stream_decoder.h"
#include "platform/media/detail/frame_timeline.h"
#include "platform/media/detail/measure_cache.h"
#include "platform/media/detail/media_file.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

extern "C" {
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
}

namespace morvex::media {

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

// Raised inside FFmpegSource when decoding shows that the measure taken from the packets was wrong
// (a damaged packet the decoder skips, say): the file has been measured by decoding, and the read or
// seek starts again under that measure.
struct Remeasured {};

// Compressed files: decoded with FFmpeg. Frame 0 is the first sample after the encoder's priming. Frames
// are counted. Opening measures the length as the frames the file delivers (up to where the
// container's edit list ends it, padding excluded) and where their time stamps depart from the count
// (FrameTimeline) from the demuxer's packets, their durations and the priming and padding that the
// demuxer signals for the decoder to drop, without decoding: only a packet whose length nothing states
// is decoded, alone. Each frame that a read decodes is checked against that measure; packets the decoder
// drops as damaged, shorter together than a lost stretch, read as silence at their place, and where the
// frames differ otherwise the file is measured by decoding it through once, and reads go on under that
// measure. Seeking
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
      // Packets measured but dropped by the decoder as damaged (whole frames of the codec's, shorter
      // together than a lost stretch): the frame lies at its time stamp, where the packets put it, and
      // what they held is silence. So the frames after them lie at one place whether a read decoded
      // through them or jumped past. Any other difference is a measure to take again.
      const std::optional<std::int64_t> at = timeline_.positionOf(*start - origin_);
      if (!at || *at <= position_ || double(*at - position_) >= kTimeGapSeconds * rate_ ||
          frame_->nb_samples <= 0 || (*at - position_) % frame_->nb_samples != 0)
        remeasure();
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

  // A packet as the scan takes it, before the decoder's dropping of priming and padding is applied.
  struct ScannedPacket {
    std::int64_t pts;
    std::int64_t samples;
    std::int64_t skip;  // from the packet's skip-samples data, -1: none
    std::int64_t padding;
    bool discard;
  };

  // A duration in the stream's time base exactly in samples, or not at all.
  std::optional<std::int64_t> samplesIn(std::int64_t duration, AVRational base) const {
    const std::int64_t samples = av_rescale_q(duration, base, AVRational{1, rate_});
    if (av_rescale_q(samples, AVRational{1, rate_}, base) != duration) return std::nullopt;
    return samples;
  }

  // Drops what the decoder drops (see discard_samples in libavcodec) and adds the frame. `skip`: the
  // priming still to drop; `base`: the stream's time base.
  void addScanned(const ScannedPacket& p, std::int64_t& skip, AVRational base) {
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
  }

  // Measures from the packets alone, as the decoder will drop priming and padding from them (see
  // libavcodec's handling of skip samples). An ALAC packet, whose frames the codec does not fix, lasts
  // as long as the container says (its duration, or up to the next packet's stamp, as a CAF packet
  // table gives them); the last one, which may be shorter, is decoded, alone. False, with nothing
  // measured, where the packets do not tell.
  bool scanPackets() {
    const AVCodecID codec = decoder_->stream()->codecpar->codec_id;
    const AVRational base = decoder_->stream()->time_base;
    std::optional<ScannedPacket> pending;
    // ALAC: the packet before, in case it is the last one.
    ffmpeg::Packet last;
    if (codec == AV_CODEC_ID_ALAC) {
      last.reset(av_packet_alloc());
      if (!last) throw ffmpeg::error(AVERROR(ENOMEM));
    }
    bool haveLast = false;
    std::int64_t skip = 0;
    try {
      for (const AVPacket* packet; (packet = decoder_->nextPacket());) {
        std::int64_t samples = statedSamples(packet);
        if (codec == AV_CODEC_ID_ALAC) {
          samples = packet->duration > 0 ? samplesIn(packet->duration, base).value_or(0) : -1;
          // Up to this packet's stamp.
          if (pending && pending->samples < 0) {
            if (pending->pts == AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE) return false;
            const std::optional<std::int64_t> between = samplesIn(packet->pts - pending->pts, base);
            if (!between || *between <= 0) return false;
            pending->samples = *between;
          }
        }
        if (samples == 0) return false;
        ScannedPacket next{packet->pts, samples, -1, 0, (packet->flags & AV_PKT_FLAG_DISCARD) != 0};
        size_t size = 0;
        if (const std::uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
            side && size >= 10) {
          next.skip = AV_RL32(side);
          next.padding = AV_RL32(side + 4);
        }
        if (pending) addScanned(*pending, skip, base);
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
      addScanned(*pending, skip, base);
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

}  // namespace

std::unique_ptr<Source> openFFmpegSource(const QString& path) { return std::make_unique<FFmpegSource>(path); }

}  // namespace morvex::media
