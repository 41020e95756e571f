#pragma once

// Decoding of one audio stream with FFmpeg, shared by AssetReader and AudioFile.
// Include only from .cpp files of platform/.

#include "platform/media/detail/amr_nb_decoder.h"
#include "platform/media/detail/ffmpeg_util.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace morvex::ffmpeg {

// Owns the demuxer and decoder of one audio stream. Every other stream of the container is discarded in
// the demuxer, so video is never read into packets, let alone decoded. Decoded frames keep the stream's
// own rate and channels; encoder priming that the container signals (edit lists, skip samples) is
// dropped by libavformat/libavcodec, and the frames' time stamps are corrected for it. AMR-NB goes to the
// reference decoder instead of libavcodec (see AmrNbDecoder).
class AudioStreamDecoder {
 public:
  // streamIndex < 0 takes the first audio stream in file order. Throws PlatformError.
  AudioStreamDecoder(const QString& path, int streamIndex);
  ~AudioStreamDecoder();
  AudioStreamDecoder(const AudioStreamDecoder&) = delete;
  AudioStreamDecoder& operator=(const AudioStreamDecoder&) = delete;

  AVFormatContext* format() const { return format_.get(); }
  AVStream* stream() const { return stream_; }
  int sampleRate() const { return codec_->sample_rate; }
  int channelCount() const { return codec_->ch_layout.nb_channels; }

  // Positions the demuxer so that decoding resumes at or before `seconds` on the file's timeline (at the
  // stream's first packet when that lies before it). Throws PlatformError.
  void seekBefore(double seconds);

  // The next decoded frame, or null at the end of the stream. The frame stays valid until the next call.
  // Throws PlatformError.
  const AVFrame* next();

  // The next packet of the stream, as the demuxer hands it to the decoder, without decoding it; null at
  // the end. Valid until the next call of this or next(). Throws PlatformError.
  const AVPacket* nextPacket();

  // Decodes one packet alone, with a decoder of its own opened as this one is, and returns the frames
  // it gives; nothing is decoded by this decoder. For codecs whose packets carry no state over.
  // Throws PlatformError.
  std::int64_t samplesOfPacketAlone(const AVPacket* packet) const;

  // The frame's start time in samples of its own rate on the file's timeline, when it has one.
  std::optional<std::int64_t> frameStart(const AVFrame* frame) const;

  // Converts `count` frames of `frame`, starting at frame `offset`, to 32-bit float: interleaved into
  // `out[0]` (planar false) or one array per channel (planar true). Throws PlatformError.
  void convert(const AVFrame* frame, int offset, int count, bool planar, std::uint8_t* const* out);

 private:
  void configureResampler(const AVFrame* frame, bool planar);
  const AVFrame* nextAmr();

  FormatContext format_;
  CodecContext codec_;
  AVStream* stream_ = nullptr;
  Packet packet_;
  Frame frame_;
  std::unique_ptr<AmrNbDecoder> amr_;
  Resampler resampler_;
  bool draining_ = false;
  bool finished_ = false;
  // What the resampler is set up for.
  int swrFormat_ = -1;
  int swrRate_ = 0;
  bool swrPlanar_ = false;
  AVChannelLayout swrLayout_{};
};

// Packets handed to a decoder so far by every AudioStreamDecoder of the process (for tests).
std::int64_t decodedPacketCount();

// Where the file's own timeline starts, in the stream's time base. MP3's demuxer stamps the first
// sample after the encoder delay (which the decoder drops) with that delay, as if the delay were still
// there; the file's own timeline, as the audio-file reading counts it, starts at that first sample.
// Other containers already start their timelines at their first presented sample: 0.
std::int64_t timelineOrigin(const AVFormatContext* format, const AVStream* stream);

// Exact value × rate / timescale of a time in a stream's base, rounded to the nearest sample.
std::int64_t toSamples(std::int64_t value, AVRational base, int rate);

}  // namespace morvex::ffmpeg
