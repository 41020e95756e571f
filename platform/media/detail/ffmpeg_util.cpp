#include "platform/media/detail/ffmpeg_util.h"

#include "platform/media/detail/media_file.h"

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/opt.h>
}

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace morvex::ffmpeg {

namespace {

constexpr int kInputBufferSize = 64 * 1024;

// The demuxers of real media files. Playlists, concat lists and the like, whose demuxers open the files
// and URLs they name, are refused even before anything they name could be tried.
constexpr char kMediaFormats[] = "mov,mp4,m4a,3gp,3g2,mj2,wav,aiff,caf,mp3,aac,ac3,eac3,amr";
// Demuxers whose input is a list of other inputs: such a file holds no media of its own and is refused
// as invalid data, like any other file that is not media.
constexpr char kListFormats[] = "hls,dash,concat,imf";

// Which demuxer the file's own bytes (and its name) call for: one of ours, or the refusal that says why
// not. Probing first names a container that is not read, which the whitelist alone would only call
// invalid data.
const AVInputFormat* probeFormat(AVIOContext* io, const QByteArray& path) {
  const AVInputFormat* format = nullptr;
  const int rc = av_probe_input_buffer2(io, &format, path.constData(), nullptr, 0, 0);
  if (rc < 0 || !format) throw error(rc < 0 && rc != AVERROR(EINVAL) ? rc : AVERROR_INVALIDDATA);
  if (av_match_list(format->name, kMediaFormats, ',') > 0) return format;
  if (av_match_list(format->name, kListFormats, ',') > 0) throw error(AVERROR_INVALIDDATA);
  throw PlatformError(QStringLiteral("FFmpeg"), AVERROR_DEMUXER_NOT_FOUND,
                      QStringLiteral("not a container that is read: %1").arg(QString::fromUtf8(format->name)));
}

// Every input a demuxer would open besides ours (a segment, a listed file, a movie's external data
// reference) fails: only the descriptor that openRegularFile checked is ever read.
int refuseNestedInput(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The demuxer reads the descriptor that openRegularFile checked, not the path again.
int readFile(void* opaque, std::uint8_t* buffer, int size) {
  const int fd = *static_cast<int*>(opaque);
  ssize_t got;
  do {
    got = ::read(fd, buffer, static_cast<size_t>(size));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return AVERROR(errno);
  if (got == 0) return AVERROR_EOF;
  return static_cast<int>(got);
}

std::int64_t seekFile(void* opaque, std::int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : at;
}

void freeIO(AVIOContext* io) {
  if (!io) return;
  int* fd = static_cast<int*>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
  if (fd) ::close(*fd);
  delete fd;
}

}  // namespace

void closeInput(AVFormatContext* c) {
  if (!c) return;
  AVIOContext* io = (c->flags & AVFMT_FLAG_CUSTOM_IO) ? c->pb : nullptr;
  avformat_close_input(&c);
  freeIO(io);
}

int inputDescriptor(const AVFormatContext* c) {
  if (!c || !(c->flags & AVFMT_FLAG_CUSTOM_IO) || !c->pb || !c->pb->opaque) return -1;
  return *static_cast<const int*>(c->pb->opaque);
}

FormatContext openInput(const QString& path) {
  // The system keeps no log: library chatter is not shown on the terminal either.
  static const bool quiet = [] { av_log_set_level(AV_LOG_QUIET); return true; }();
  (void)quiet;
  const int fd = media::openRegularFile(path);
  if (fd < 0) throw error(AVERROR(-fd));
  int* opaque = new int(fd);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kInputBufferSize));
  AVIOContext* io = buffer ? avio_alloc_context(buffer, kInputBufferSize, 0, opaque, readFile, nullptr, seekFile)
                           : nullptr;
  if (!io) {
    av_free(buffer);
    ::close(fd);
    delete opaque;
    throw error(AVERROR(ENOMEM));
  }
  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) {
    freeIO(io);
    throw error(AVERROR(ENOMEM));
  }
  raw->pb = io;
  raw->flags |= AVFMT_FLAG_CUSTOM_IO;
  raw->io_open = refuseNestedInput;
  // No protocol either, for a nested open that does not go through io_open.
  int rc = av_opt_set(raw, "protocol_whitelist", "", 0);
  if (rc >= 0) rc = av_opt_set(raw, "format_whitelist", kMediaFormats, 0);
  if (rc < 0) {
    avformat_free_context(raw);
    freeIO(io);
    throw error(rc);
  }
  // The path still names the input, so that probing may go by its extension as for any file.
  const QByteArray p = path.toUtf8();
  const AVInputFormat* format = nullptr;
  try {
    format = probeFormat(io, p);
  } catch (...) {
    avformat_free_context(raw);
    freeIO(io);
    throw;
  }
  rc = avformat_open_input(&raw, p.constData(), format, nullptr);
  if (rc < 0) {
    // A failed open frees the context but leaves a caller's I/O to the caller.
    freeIO(io);
    // A format off the list is refused as invalid input: the file is not media we read, like any other.
    throw error(rc == AVERROR(EINVAL) ? AVERROR_INVALIDDATA : rc);
  }
  FormatContext ctx(raw);
  rc = avformat_find_stream_info(ctx.get(), nullptr);
  if (rc < 0) throw error(rc);
  return ctx;
}

}  // namespace morvex::ffmpeg
