#include "platform/media/ffmpeg_util.h"

namespace morvex::ffmpeg {

FormatContext openInput(const QString& path) {
  // The system keeps no log: library chatter is not shown on the terminal either.
  static const bool quiet = [] { av_log_set_level(AV_LOG_QUIET); return true; }();
  (void)quiet;
  AVFormatContext* raw = nullptr;
  const QByteArray p = path.toUtf8();
  int rc = avformat_open_input(&raw, p.constData(), nullptr, nullptr);
  if (rc < 0) throw error(rc);
  FormatContext ctx(raw);
  rc = avformat_find_stream_info(ctx.get(), nullptr);
  if (rc < 0) throw error(rc);
  return ctx;
}

}  // namespace morvex::ffmpeg
