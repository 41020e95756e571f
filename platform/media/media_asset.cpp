#include "platform/media/media_asset.h"

#include "platform/media/detail/audio_stream_decoder.h"
#include "platform/media/detail/ffmpeg_util.h"

#include <vector>

namespace morvex {

namespace {

MediaTime fromStreamTime(int64_t value, AVRational base) {
  if (value == AV_NOPTS_VALUE || base.den <= 0) return MediaTime::invalid();
  // Exact: value × num / den seconds.
  return multiplyByRatio(MediaTime(value, base.den), base.num, 1);
}

// A stream that states no duration (a raw AMR, ADTS or MP3 stream without a header that says it) has one
// that FFmpeg estimates from the bit rate of its first packets: anything but what the file holds when the
// rate changes (a pause in AMR with discontinuous transmission takes a few bytes a second, a silent tail
// of AAC or a VBR MP3 takes fewer bytes than speech). The duration is then the sum of its packets'
// durations, for every stream in one pass; where a packet states none, or the packets cannot all be
// read, the duration is unknown and a read takes what the file delivers.
std::vector<MediaTime> packetsDurations(AVFormatContext* ctx) {
  std::vector<MediaTime> unknown(ctx->nb_streams, MediaTime::invalid());
  ffmpeg::Packet packet(av_packet_alloc());
  if (!packet) throw ffmpeg::error(AVERROR(ENOMEM));
  std::vector<int64_t> totals(ctx->nb_streams, 0);
  std::vector<bool> stated(ctx->nb_streams, false);
  std::vector<bool> unstated(ctx->nb_streams, false);
  for (int rc; (rc = av_read_frame(ctx, packet.get())) != AVERROR_EOF;) {
    if (rc < 0) return unknown;
    const auto index = static_cast<size_t>(packet->stream_index);
    if (index < totals.size()) {
      if (packet->duration > 0) {
        totals[index] += packet->duration;
        stated[index] = true;
      } else {
        unstated[index] = true;
      }
    }
    av_packet_unref(packet.get());
  }
  std::vector<MediaTime> durations = unknown;
  for (size_t i = 0; i < durations.size(); ++i)
    if (stated[i] && !unstated[i]) durations[i] = fromStreamTime(totals[i], ctx->streams[i]->time_base);
  return durations;
}

bool durationIsAGuess(const AVFormatContext* ctx) {
  return ctx->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
}

}  // namespace

MediaAsset::MediaAsset(const QUrl& fileURL) : url_(fileURL) {
  if (!fileURL.isLocalFile()) {
    openError_ = PlatformError(QStringLiteral("FFmpeg"), AVERROR(EINVAL), QStringLiteral("not a file URL"));
    return;
  }
  try {
    ffmpeg::FormatContext ctx = ffmpeg::openInput(fileURL.toLocalFile());
    const std::vector<MediaTime> counted = durationIsAGuess(ctx.get()) ? packetsDurations(ctx.get()) : std::vector<MediaTime>{};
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
      track.timeRange.duration = counted.empty() ? fromStreamTime(stream->duration, stream->time_base) : counted[i];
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
