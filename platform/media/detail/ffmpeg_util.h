#pragma once

// FFmpeg helpers shared by the media and player layers: RAII owners and error conversion.
// Include only from .cpp files of platform/.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
}

#include "platform/core/error.h"

#include <QString>

#include <memory>

namespace morvex::ffmpeg {

inline QString errorText(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buffer, sizeof buffer);
  return QString::fromUtf8(buffer);
}

inline PlatformError error(int code) { return PlatformError(QStringLiteral("FFmpeg"), code, errorText(code)); }

inline void check(int code) {
  if (code < 0) throw error(code);
}

// Closes an input opened by openInput, its file included.
void closeInput(AVFormatContext* c);

struct FormatContextDeleter {
  void operator()(AVFormatContext* c) const { closeInput(c); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwrDeleter {
  void operator()(SwrContext* s) const { swr_free(&s); }
};

using FormatContext = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using Resampler = std::unique_ptr<SwrContext, SwrDeleter>;

// Opens a container for reading (a regular file only: see media::openRegularFile); throws PlatformError.
FormatContext openInput(const QString& path);

// The descriptor that an input opened by openInput reads, or -1.
int inputDescriptor(const AVFormatContext* c);

}  // namespace morvex::ffmpeg
