/*
 * Wraps libavformat and libavcodec around one audio stream. The constructor opens the input, picks
 * the stream, makes the demuxer drop every other stream and opens a decoder, plus the AMR-NB
 * reference decoder when the codec is AMR-NB. next() then alternates between taking decoded frames
 * and feeding packets, and nextAmr() replaces that loop for AMR-NB. seekBefore() flushes both
 * decoders and clears the end flags so that next() reads on from the new place. convert() turns
 * frames into float through a resampler that is rebuilt only when the frame's format changes.
 */
#include "platform/media/detail/audio_stream_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace morvex::ffmpeg {

namespace {
// Only a running count shared by every decoder of the process; nothing else is ordered by it, so
// relaxed increments suffice.
std::atomic<std::int64_t> decodedPackets{0};

// A decoder for the stream, set up from its parameters.
CodecContext openDecoder(const AVCodec* decoder, const AVStream* stream) {
  CodecContext codec(avcodec_alloc_context3(decoder));
  if (!codec) throw error(AVERROR(ENOMEM));
  check(avcodec_parameters_to_context(codec.get(), stream->codecpar));
  // The packet time base lets libavcodec move the time stamps past the samples it skips (priming).
  codec->pkt_timebase = stream->time_base;
  codec->thread_count = 1;
  check(avcodec_open2(codec.get(), decoder, nullptr));
  // A context that reports no rate after opening takes the stream's rate. With a rate of 0,
  // frameStart() finds no start and FFmpegSource refuses the file.
  if (codec->sample_rate <= 0 && stream->codecpar->sample_rate > 0) codec->sample_rate = stream->codecpar->sample_rate;
  return codec;
}
}  // namespace

std::int64_t decodedPacketCount() { return decodedPackets.load(); }

std::int64_t toSamples(std::int64_t value, AVRational base, int rate) {
  // AV_NOPTS_VALUE is INT64_MIN, and PASS_MINMAX returns it unchanged instead of rescaling it.
  // Example: 90000 in base 1/90000 at rate 48000 gives 48000.
  return av_rescale_q_rnd(value, base, AVRational{1, rate},
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::int64_t timelineOrigin(const AVFormatContext* format, const AVStream* stream) {
  const bool mp3 = format->iformat && format->iformat->name && std::strcmp(format->iformat->name, "mp3") == 0;
  // An unknown start time on MP3 gives 0, the same as any other container.
  return mp3 && stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
}

AudioStreamDecoder::AudioStreamDecoder(const QString& path, int streamIndex)
    : format_(openInput(path)), packet_(av_packet_alloc()), frame_(av_frame_alloc()) {
  if (!packet_ || !frame_) throw error(AVERROR(ENOMEM));
  AVFormatContext* fmt = format_.get();
  // The first audio stream in file order; when there is none, the index stays negative and the
  // check below throws.
  if (streamIndex < 0) {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
        streamIndex = static_cast<int>(i);
        break;
      }
    }
  }
  if (streamIndex < 0 || streamIndex >= static_cast<int>(fmt->nb_streams) ||
      fmt->streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
    throw error(AVERROR_STREAM_NOT_FOUND);
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    fmt->streams[i]->discard = static_cast<int>(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  stream_ = fmt->streams[streamIndex];

  const AVCodec* decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
  if (!decoder) throw error(AVERROR_DECODER_NOT_FOUND);
  codec_ = openDecoder(decoder, stream_);
  // codec_ is still opened for AMR-NB: sampleRate(), channelCount() and samplesOfPacketAlone()
  // read it, but next() never feeds it.
  if (stream_->codecpar->codec_id == AV_CODEC_ID_AMR_NB) amr_ = std::make_unique<AmrNbDecoder>();
}

AudioStreamDecoder::~AudioStreamDecoder() { av_channel_layout_uninit(&swrLayout_); }

void AudioStreamDecoder::seekBefore(double seconds) {
  const AVRational base = stream_->time_base;
  const std::int64_t first = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
  // Seconds to time-base units, rounded down. Example: 1.5 s in base 1/44100 gives 66150.
  std::int64_t target = static_cast<std::int64_t>(std::floor(seconds * base.den / base.num));
  if (target < first) target = first;
  // Allow the stream's first packets (and negative priming time stamps) to be found.
  const std::int64_t minimum = target <= first ? INT64_MIN : INT64_MIN + 1;
  int rc = avformat_seek_file(format_.get(), stream_->index, minimum, target, target, 0);
  // When the ranged seek fails, a plain backward seek to the same target is tried.
  if (rc < 0) rc = av_seek_frame(format_.get(), stream_->index, target, AVSEEK_FLAG_BACKWARD);
  check(rc);
  // Flushing drops frames still buffered from before the seek; clearing the flags lets next() read
  // again even after it reached the end.
  avcodec_flush_buffers(codec_.get());
  if (amr_) amr_->reset();
  draining_ = false;
  finished_ = false;
}

const AVFrame* AudioStreamDecoder::next() {
  if (amr_) return nextAmr();
  for (;;) {
    if (finished_) return nullptr;
    int rc = avcodec_receive_frame(codec_.get(), frame_.get());
    if (rc >= 0) return frame_.get();
    if (rc == AVERROR_EOF) {
      finished_ = true;
      return nullptr;
    }
    if (rc != AVERROR(EAGAIN)) throw error(rc);
    // The null packet was already sent and the decoder still wants input: nothing more can come
    // out.
    if (draining_) {
      finished_ = true;
      return nullptr;
    }
    // Feed the decoder one packet of our stream.
    for (;;) {
      rc = av_read_frame(format_.get(), packet_.get());
      if (rc == AVERROR_EOF) {
        draining_ = true;
        // The null packet starts draining; the following receives give the buffered frames, then
        // AVERROR_EOF.
        check(avcodec_send_packet(codec_.get(), nullptr));
        break;
      }
      check(rc);
      if (packet_->stream_index != stream_->index) {
        av_packet_unref(packet_.get());
        continue;
      }
      // Counted before sending, so packets the decoder rejects as damaged are counted too.
      decodedPackets.fetch_add(1, std::memory_order_relaxed);
      rc = avcodec_send_packet(codec_.get(), packet_.get());
      av_packet_unref(packet_.get());
      // A damaged packet is skipped by the decoder as in playback; anything else is a failure.
      if (rc == AVERROR_INVALIDDATA) continue;
      check(rc);
      break;
    }
  }
}

const AVFrame* AudioStreamDecoder::nextAmr() {
  while (!finished_) {
    const int rc = av_read_frame(format_.get(), packet_.get());
    if (rc == AVERROR_EOF) break;
    check(rc);
    if (packet_->stream_index == stream_->index) decodedPackets.fetch_add(1, std::memory_order_relaxed);
    // Packets of other streams, and packets holding no whole AMR frame, are dropped and the loop
    // reads on.
    const bool decoded = packet_->stream_index == stream_->index && amr_->decode(packet_.get(), frame_.get());
    av_packet_unref(packet_.get());
    if (decoded) return frame_.get();
  }
  finished_ = true;
  return nullptr;
}

const AVPacket* AudioStreamDecoder::nextPacket() {
  for (;;) {
    // Releases the packet handed out by the previous call, then skips packets of other streams.
    // The decoder is left untouched.
    av_packet_unref(packet_.get());
    const int rc = av_read_frame(format_.get(), packet_.get());
    if (rc == AVERROR_EOF) return nullptr;
    check(rc);
    if (packet_->stream_index == stream_->index) return packet_.get();
  }
}

std::int64_t AudioStreamDecoder::samplesOfPacketAlone(const AVPacket* packet) const {
  Frame frame(av_frame_alloc());
  if (!frame) throw error(AVERROR(ENOMEM));
  // A fresh context with the same parameters, so codec_'s state and buffered frames are not
  // disturbed. It is flushed right after the one packet, and its frames are summed until
  // AVERROR_EOF.
  CodecContext alone = openDecoder(codec_->codec, stream_);
  decodedPackets.fetch_add(1, std::memory_order_relaxed);
  check(avcodec_send_packet(alone.get(), packet));
  check(avcodec_send_packet(alone.get(), nullptr));
  std::int64_t samples = 0;
  for (int rc; (rc = avcodec_receive_frame(alone.get(), frame.get())) != AVERROR_EOF;) {
    check(rc);
    samples += frame->nb_samples;
    av_frame_unref(frame.get());
  }
  return samples;
}

std::optional<std::int64_t> AudioStreamDecoder::frameStart(const AVFrame* frame) const {
  // The best-effort stamp is preferred; the raw pts is used only when that is missing.
  const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                          : frame->pts;
  if (pts == AV_NOPTS_VALUE || frame->sample_rate <= 0) return std::nullopt;
  return toSamples(pts, stream_->time_base, frame->sample_rate);
}

void AudioStreamDecoder::configureResampler(const AVFrame* frame, bool planar) {
  // The resampler is kept while format, rate, planarity and channel layout all match the frame.
  if (resampler_ && swrFormat_ == frame->format && swrRate_ == frame->sample_rate && swrPlanar_ == planar &&
      av_channel_layout_compare(&swrLayout_, &frame->ch_layout) == 0)
    return;
  resampler_.reset();
  av_channel_layout_uninit(&swrLayout_);
  SwrContext* raw = nullptr;
  const AVSampleFormat out = planar ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_FLT;
  // Same layout and rate on both sides: libswresample converts the sample format only.
  check(av_channel_layout_copy(&swrLayout_, &frame->ch_layout));
  const int rc = swr_alloc_set_opts2(&raw, &swrLayout_, out, frame->sample_rate, &swrLayout_,
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
  // The context is owned before rc is checked, so a failed setup still frees it.
  Resampler owned(raw);
  check(rc);
  check(swr_init(owned.get()));
  resampler_ = std::move(owned);
  swrFormat_ = frame->format;
  swrRate_ = frame->sample_rate;
  swrPlanar_ = planar;
}

void AudioStreamDecoder::convert(const AVFrame* frame, int offset, int count, bool planar,
                                 std::uint8_t* const* out) {
  if (count <= 0) return;
  const int channels = frame->ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const int bytes = av_get_bytes_per_sample(format);
  // Interleaved float in and out: a plain copy.
  if (!planar && format == AV_SAMPLE_FMT_FLT) {
    std::memcpy(out[0], frame->extended_data[0] + static_cast<size_t>(offset) * bytes * channels,
                static_cast<size_t>(count) * bytes * channels);
    return;
  }
  configureResampler(frame, planar);
  const std::uint8_t* in[64];
  const bool inPlanar = av_sample_fmt_is_planar(format);
  // in[] holds 64 plane pointers; planar input with more channels is refused rather than overrun.
  if (inPlanar && channels > 64) throw error(AVERROR_PATCHWELCOME);
  const int planes = inPlanar ? channels : 1;
  for (int p = 0; p < planes; ++p)
    in[p] = frame->extended_data[p] + static_cast<size_t>(offset) * bytes * (inPlanar ? 1 : channels);
  const int done = swr_convert(resampler_.get(), const_cast<std::uint8_t**>(out), count, in, count);
  if (done < 0) throw error(done);
  // Input and output rates are equal, so the converter must return exactly `count` frames; any
  // other number is reported as an internal error.
  if (done != count) throw error(AVERROR_BUG);
}

}  // namespace morvex::ffmpeg
