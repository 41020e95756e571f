#include "platform/media/media_asset.h"

#include "platform/media/detail/audio_stream_decoder.h"
#include "platform/media/detail/ffmpeg_util.h"

namespace morvex {

namespace {

MediaTime fromStreamTime(int64_t value, AVRational base) {
  if (value == AV_NOPTS_VALUE || base.den <= 0) return MediaTime::invalid();
  // Exact: value × num / den seconds.
  return multiplyByRatio(MediaTime(value, base.den), base.num, 1);
}

// A raw AMR file states no duration, and FFmpeg estimates one from the bit rate of its first packets,
// which discontinuous transmission makes anything but constant (a pause takes a few bytes a second):
// the duration is the sum of its packets' durations, 20 ms a frame.
int64_t amrDuration(AVFormatContext* ctx, const AVStream* stream) {
  ffmpeg::Packet packet(av_packet_alloc());
  if (!packet) throw ffmpeg::error(AVERROR(ENOMEM));
  int64_t total = 0;
  for (int rc; (rc = av_read_frame(ctx, packet.get())) != AVERROR_EOF;) {
    ffmpeg::check(rc);
    if (packet->stream_index == stream->index && packet->duration > 0) total += packet->duration;
    av_packet_unref(packet.get());
  }
  return total;
}

bool durationIsAGuess(const AVFormatContext* ctx, const AVStream* stream) {
  const AVCodecID codec = stream->codecpar->codec_id;
  return ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE &&
         (codec == AV_CODEC_ID_AMR_NB || codec == AV_CODEC_ID_AMR_WB);
}

}  // namespace

MediaAsset::MediaAsset(const QUrl& fileURL) : url_(fileURL) {
  if (!fileURL.isLocalFile()) {
    openError_ = PlatformError(QStringLiteral("FFmpeg"), AVERROR(EINVAL), QStringLiteral("not a file URL"));
    return;
  }
  try {
    ffmpeg::FormatContext ctx = ffmpeg::openInput(fileURL.toLocalFile());
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
      const AVStream* stream = ctx->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      MediaTrack track;
      track.streamIndex = static_cast<int>(i);
      track.trackID = stream->id != 0 ? stream->id : static_cast<int>(i) + 1;
      MediaFormatDescription format;
      if (stream->codecpar->sample_rate > 0 || stream->codecpar->ch_layout.nb_channels > 0) {
        format.audio = AudioStreamBasicDescription{static_cast<double>(stream->codecpar->sample_rate),
                                                   stream->codecpar->ch_layout.nb_channels};
      }
      track.formatDescriptions.push_back(format);
      // On the file's own timeline: an MP3's encoder delay is not part of it.
      const int64_t start =
          stream->start_time != AV_NOPTS_VALUE ? stream->start_time - ffmpeg::timelineOrigin(ctx.get(), stream) : 0;
      track.timeRange.start = fromStreamTime(start, stream->time_base);
      track.timeRange.duration = fromStreamTime(
          durationIsAGuess(ctx.get(), stream) ? amrDuration(ctx.get(), stream) : stream->duration, stream->time_base);
      audioTracks_.push_back(std::move(track));
    }
  } catch (const PlatformError& e) {
    openError_ = e;
  }
}

void MediaAsset::requireOpened() const {
  if (openError_) throw *openError_;
}

}  // namespace morvex
