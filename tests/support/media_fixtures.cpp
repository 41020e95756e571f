/*
 * Writes audio and movie fixture files for tests and makes the samples they hold. writeSoundFile
 * writes plain PCM and ADPCM through libsndfile. writeMovie and writeMp3 build one StreamWriter
 * per stream on a libavformat output; writeContainer then opens the file and writes the header,
 * and encodeAll interleaves the streams by time until each is flushed. writeAmrNb encodes with
 * opencore-amrnb into a raw AMR stream or a 3gp file, while sine, constant and speechLike return
 * sample generators and zeroPackets and truncateFile damage finished files. Every failure throws
 * std::runtime_error through fail.
 */
#include "tests/support/media_fixtures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <opencore-amrnb/interf_enc.h>
#include <sndfile.h>

#include "platform/media/detail/ffmpeg_util.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>

namespace morvex::test {

namespace {

// A nonzero code appends libav's text for it; code 0 means the message stands alone.
[[noreturn]] void fail(const std::string& what, int code = 0) {
  std::string text = what;
  if (code != 0) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    text += ": ";
    text += buffer;
  }
  throw std::runtime_error(text);
}

// libav reports errors as negative codes; zero and positive results pass.
void check(int code, const char* what) {
  if (code < 0) fail(what, code);
}

// Content without a generator reads as silence on every channel and frame.
float sampleAt(const AudioContent& content, int channel, std::int64_t frame) {
  return content.generator ? content.generator(channel, frame) : 0.0f;
}

// --- libsndfile -------------------------------------------------------------------------------------

int sndfileFormat(SoundContainer container, SampleEncoding encoding) {
  int major = SF_FORMAT_WAV;
  switch (container) {
    case SoundContainer::Wav: major = SF_FORMAT_WAV; break;
    case SoundContainer::Aiff: major = SF_FORMAT_AIFF; break;
    case SoundContainer::Caf: major = SF_FORMAT_CAF; break;
  }
  int minor = SF_FORMAT_PCM_16;
  switch (encoding) {
    case SampleEncoding::Int16: minor = SF_FORMAT_PCM_16; break;
    case SampleEncoding::Int24: minor = SF_FORMAT_PCM_24; break;
    case SampleEncoding::Int32: minor = SF_FORMAT_PCM_32; break;
    case SampleEncoding::Float32: minor = SF_FORMAT_FLOAT; break;
    case SampleEncoding::ImaAdpcm: minor = SF_FORMAT_IMA_ADPCM; break;
    case SampleEncoding::MsAdpcm: minor = SF_FORMAT_MS_ADPCM; break;
  }
  // libsndfile takes the container in the major bits and the encoding in the minor bits, combined
  // by OR; e.g. Aiff with Int24 gives SF_FORMAT_AIFF | SF_FORMAT_PCM_24.
  return major | minor;
}

// --- libavformat/libavcodec -------------------------------------------------------------------------

struct FormatOut {
  // Owns the output context; the I/O context is closed first, since freeing the format context
  // does not close pb, and formats with AVFMT_NOFILE never had one opened.
  AVFormatContext* ctx = nullptr;
  ~FormatOut() {
    if (!ctx) return;
    if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};

// One stream being written: its encoder and where its next frame begins.
struct StreamWriter {
  ffmpeg::CodecContext codec;
  ffmpeg::Frame frame;
  AVStream* stream = nullptr;
  const AudioContent* content = nullptr;  // null for video
  std::int64_t next = 0;                  // frames (audio) or pictures (video) written so far
  // Frames (audio) or pictures (video) to write in all; reaching it makes encodeAll flush this
  // stream.
  std::int64_t total = 0;
  // Added to every audio pts so the track starts later: 1.5 s at 48000 Hz gives 72000.
  std::int64_t ptsOffset = 0;             // in codec time base
  std::int64_t gapAt = 0;                 // audio: frames from here on are stamped `gap` later
  // Counted in frames, which equal ticks because the audio time base is one over the sample rate.
  std::int64_t gap = 0;
  // When set, drain rounds each stamp to a whole millisecond.
  bool millisecondStamps = false;
  // Set once the encoder has been flushed; encodeAll ends when every writer has it.
  bool flushed = false;

  // The time the next frame starts, used to pick the stream furthest behind; the gap is left out.
  // Audio at 48000 Hz with next 4800 and no offset gives 0.1 s.
  double nextSeconds() const { return double(next + ptsOffset) * av_q2d(codec->time_base); }
};

// Four of the PCM kinds map to big-endian encoders and Pcm16Le to little-endian; a null result,
// when libav lacks the encoder, fails in makeAudioWriter.
const AVCodec* audioEncoder(AudioCodec codec) {
  switch (codec) {
    case AudioCodec::Aac: return avcodec_find_encoder(AV_CODEC_ID_AAC);
    case AudioCodec::Pcm16: return avcodec_find_encoder(AV_CODEC_ID_PCM_S16BE);
    case AudioCodec::Pcm24: return avcodec_find_encoder(AV_CODEC_ID_PCM_S24BE);
    case AudioCodec::Pcm32: return avcodec_find_encoder(AV_CODEC_ID_PCM_S32BE);
    case AudioCodec::Float32: return avcodec_find_encoder(AV_CODEC_ID_PCM_F32BE);
    case AudioCodec::Pcm16Le: return avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    case AudioCodec::Ac3: return avcodec_find_encoder(AV_CODEC_ID_AC3);
    case AudioCodec::Eac3: return avcodec_find_encoder(AV_CODEC_ID_EAC3);
    case AudioCodec::Alac: return avcodec_find_encoder(AV_CODEC_ID_ALAC);
    case AudioCodec::Flac: return avcodec_find_encoder(AV_CODEC_ID_FLAC);
  }
  return nullptr;
}

void chooseLayout(AVCodecContext* ctx, const AVCodec* encoder, int channels) {
  // Prefer a layout the encoder lists (AAC has fixed ones per channel count).
  if (encoder->ch_layouts) {
    // The encoder's list ends at an entry with zero channels.
    for (const AVChannelLayout* l = encoder->ch_layouts; l->nb_channels; ++l) {
      if (l->nb_channels == channels) {
        check(av_channel_layout_copy(&ctx->ch_layout, l), "channel layout");
        return;
      }
    }
  }
  // No list, or no listed layout of that count: libav's default layout for it.
  av_channel_layout_default(&ctx->ch_layout, channels);
}

// Fills count frames from the generator, starting at w.next, in whatever sample format the encoder
// was opened with.
void fillAudioFrame(StreamWriter& w, int count) {
  AVFrame* f = w.frame.get();
  f->nb_samples = count;
  check(av_frame_make_writable(f), "frame writable");
  const int channels = w.codec->ch_layout.nb_channels;
  const auto format = static_cast<AVSampleFormat>(w.codec->sample_fmt);
  const bool planar = av_sample_fmt_is_planar(format);
  for (int j = 0; j < count; ++j) {
    const std::int64_t index = w.next + j;
    for (int c = 0; c < channels; ++c) {
      const float v = sampleAt(*w.content, c, index);
      const double clamped = std::clamp(static_cast<double>(v), -1.0, 1.0);
      // Planar formats keep one buffer per channel indexed by frame; packed ones interleave, so in
      // stereo frame 2 of channel 1 sits at slot 5.
      const int slot = planar ? j : j * channels + c;
      std::uint8_t* base = f->extended_data[planar ? c : 0];
      // Mapping to the packed counterpart lets one switch serve both layouts; float samples are
      // stored unclamped, integer samples are clamped to [-1, 1] before scaling.
      switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_FLT: reinterpret_cast<float*>(base)[slot] = v; break;
        case AV_SAMPLE_FMT_S16:
          reinterpret_cast<std::int16_t*>(base)[slot] = static_cast<std::int16_t>(std::lround(clamped * 32767.0));
          break;
        case AV_SAMPLE_FMT_S32:
          reinterpret_cast<std::int32_t*>(base)[slot] =
              static_cast<std::int32_t>(std::llround(clamped * 2147483392.0));
          break;
        default: fail("unsupported sample format");
      }
    }
  }
  // pts counts frames shifted by the start offset, plus the gap once the frame starts at or after
  // gapAt. With offset 0, gapAt 48000 and gap 4800, the frame starting at 48000 gets pts 52800,
  // while a frame that begins before gapAt keeps its stamp even if it spans it.
  f->pts = w.next + w.ptsOffset + (w.gap != 0 && w.next >= w.gapAt ? w.gap : 0);
}

// Each picture gets a luma ramp that moves with the picture number, so consecutive pictures
// differ, and flat mid-grey chroma planes at half size for 4:2:0.
void fillVideoFrame(StreamWriter& w) {
  AVFrame* f = w.frame.get();
  check(av_frame_make_writable(f), "frame writable");
  for (int y = 0; y < f->height; ++y)
    std::memset(f->data[0] + y * f->linesize[0], static_cast<int>(16 + (w.next * 7 + y) % 200), f->width);
  for (int y = 0; y < f->height / 2; ++y) {
    std::memset(f->data[1] + y * f->linesize[1], 128, f->width / 2);
    std::memset(f->data[2] + y * f->linesize[2], 128, f->width / 2);
  }
  // One tick per picture in the 1/fps time base.
  f->pts = w.next;
}

void drain(AVFormatContext* out, StreamWriter& w, AVPacket* packet) {
  for (;;) {
    const int rc = avcodec_receive_packet(w.codec.get(), packet);
    // EAGAIN means the encoder wants more input and EOF that it is fully flushed; either ends this
    // round.
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
    check(rc, "encode");
    // Each stamp is rounded to whole milliseconds but kept in the codec time base: at 48000 Hz,
    // pts 1023 becomes 21 ms and so 1008.
    if (w.millisecondStamps) {
      const AVRational ms{1, 1000};
      for (std::int64_t* stamp : {&packet->pts, &packet->dts})
        if (*stamp != AV_NOPTS_VALUE) *stamp = av_rescale_q(av_rescale_q(*stamp, w.codec->time_base, ms), ms, w.codec->time_base);
    }
    // The encoder stamps in the codec time base, while the muxer may have set another stream time
    // base in avformat_write_header, so packets are rescaled here.
    av_packet_rescale_ts(packet, w.codec->time_base, w.stream->time_base);
    packet->stream_index = w.stream->index;
    check(av_interleaved_write_frame(out, packet), "write packet");
  }
}

// Writes every stream to the end, always advancing the one that is furthest behind in time.
void encodeAll(AVFormatContext* out, std::vector<StreamWriter>& writers) {
  ffmpeg::Packet packet(av_packet_alloc());
  for (;;) {
    StreamWriter* behind = nullptr;
    for (auto& w : writers)
      if (!w.flushed && (!behind || w.nextSeconds() < behind->nextSeconds())) behind = &w;
    if (!behind) break;
    StreamWriter& w = *behind;
    // After its last frame a stream sends a null frame to flush the encoder, writes what remains
    // and drops out of the selection.
    if (w.next >= w.total) {
      check(avcodec_send_frame(w.codec.get(), nullptr), "flush");
      drain(out, w, packet.get());
      w.flushed = true;
      continue;
    }
    if (w.content) {
      // Encoders with a fixed frame size get exactly that many samples until the remainder;
      // frame_size 0, as PCM reports, uses 1024. 2500 frames at 1024 go out as 1024, 1024 and 452.
      const int frameSize = w.codec->frame_size > 0 ? w.codec->frame_size : 1024;
      const int count = static_cast<int>(std::min<std::int64_t>(frameSize, w.total - w.next));
      fillAudioFrame(w, count);
      check(avcodec_send_frame(w.codec.get(), w.frame.get()), "encode audio");
      w.next += count;
    } else {
      fillVideoFrame(w);
      check(avcodec_send_frame(w.codec.get(), w.frame.get()), "encode video");
      w.next += 1;
    }
    // Draining after every send keeps packets moving to the interleaving muxer rather than piling
    // up in the encoder.
    drain(out, w, packet.get());
  }
}

// Configures and opens an encoder for content, adds its stream to out and allocates one reusable
// frame; content is kept by pointer, so it must outlive the writer.
StreamWriter makeAudioWriter(AVFormatContext* out, const AudioContent& content, AudioCodec codecKind,
                             int bitRate, const AVCodec* encoder) {
  if (!encoder) fail("no encoder");
  StreamWriter w;
  w.content = &content;
  w.total = content.frames;
  w.codec.reset(avcodec_alloc_context3(encoder));
  AVCodecContext* c = w.codec.get();
  c->sample_rate = content.sampleRate;
  chooseLayout(c, encoder, content.channels);
  // Lossy setup; the encoder id check also sends any MP3 encoder through it, whatever codecKind
  // says.
  if (codecKind == AudioCodec::Aac || codecKind == AudioCodec::Ac3 || codecKind == AudioCodec::Eac3 ||
      encoder->id == AV_CODEC_ID_MP3) {
    c->sample_fmt = encoder->sample_fmts ? encoder->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    // Prefer float input where the encoder takes it.
    if (encoder->sample_fmts)
      for (const AVSampleFormat* f = encoder->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
        if (*f == AV_SAMPLE_FMT_FLTP) c->sample_fmt = *f;
    // A bit rate of 0 means 64 kb/s per channel, e.g. 128000 for stereo; a negative value is a
    // quality rather than a rate.
    c->bit_rate = bitRate > 0 ? bitRate : 64000 * content.channels;
    if (bitRate < 0) {
      // A variable bit rate of that quality.
      c->bit_rate = 0;
      c->flags |= AV_CODEC_FLAG_QSCALE;
      // The quality level is -bitRate scaled by FF_QP2LAMBDA, so bitRate -2 asks for quality 2.
      c->global_quality = -bitRate * FF_QP2LAMBDA;
    }
  } else {
    // PCM and lossless encoders take the first sample format they list.
    c->sample_fmt = encoder->sample_fmts[0];
    if (codecKind == AudioCodec::Pcm24) c->bits_per_raw_sample = 24;
  }
  // One tick per sample, which the frame-based pts, ptsOffset and gap arithmetic rely on.
  c->time_base = AVRational{1, content.sampleRate};
  // Muxers that keep codec headers globally need extradata from the encoder, so the flag has to be
  // set before it is opened.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(c, encoder, nullptr), "open audio encoder");
  w.stream = avformat_new_stream(out, nullptr);
  if (!w.stream) fail("new stream");
  // Only a request: the muxer may pick another time base when writing the header, which drain
  // allows for.
  w.stream->time_base = c->time_base;
  check(avcodec_parameters_from_context(w.stream->codecpar, c), "audio parameters");
  w.frame.reset(av_frame_alloc());
  AVFrame* f = w.frame.get();
  f->format = c->sample_fmt;
  f->sample_rate = c->sample_rate;
  check(av_channel_layout_copy(&f->ch_layout, &c->ch_layout), "frame layout");
  // Sized to the encoder's fixed frame size, or 1024, the most samples encodeAll ever sends,
  // because this buffer is allocated once and reused.
  f->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
  check(av_frame_get_buffer(f, 0), "audio frame buffer");
  return w;
}

StreamWriter makeVideoWriter(AVFormatContext* out, double seconds) {
  // MXF takes MPEG-2 video at a television rate; everything else small MPEG-4 pictures at 10 per second.
  const bool mxf = std::strcmp(out->oformat->name, "mxf") == 0;
  const int fps = mxf ? 25 : 10;
  const AVCodec* encoder = avcodec_find_encoder(mxf ? AV_CODEC_ID_MPEG2VIDEO : AV_CODEC_ID_MPEG4);
  if (!encoder) fail("no video encoder");
  StreamWriter w;
  w.codec.reset(avcodec_alloc_context3(encoder));
  AVCodecContext* c = w.codec.get();
  // Tiny pictures keep encoding cheap; YUV420P matches the half-size chroma planes fillVideoFrame
  // paints.
  c->width = 64;
  c->height = 48;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, fps};
  c->framerate = AVRational{fps, 1};
  // A keyframe every 10 pictures.
  c->gop_size = 10;
  c->bit_rate = 100000;
  if (out->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  check(avcodec_open2(c, encoder, nullptr), "open video encoder");
  w.stream = avformat_new_stream(out, nullptr);
  if (!w.stream) fail("new stream");
  w.stream->time_base = c->time_base;
  check(avcodec_parameters_from_context(w.stream->codecpar, c), "video parameters");
  w.frame.reset(av_frame_alloc());
  w.frame->format = c->pix_fmt;
  w.frame->width = c->width;
  w.frame->height = c->height;
  check(av_frame_get_buffer(w.frame.get(), 0), "video frame buffer");
  // At least one picture, so a very short video still yields a stream: 0.04 s at 10 fps rounds to
  // 0 and is raised to 1.
  w.total = std::max<std::int64_t>(1, std::llround(seconds * fps));
  return w;
}

void writeContainer(const QString& path, const char* formatName, std::vector<StreamWriter>& writers,
                    FormatOut& out, AVDictionary** options) {
  // Local 8-bit file name, as libav and the muxer take it.
  const QByteArray native = QFile::encodeName(path);
  // The muxer reopens the file by name to move the index to the front.
  av_freep(&out.ctx->url);
  out.ctx->url = av_strdup(native.constData());
  // Muxers with AVFMT_NOFILE do their own I/O; all others need pb opened before the header is
  // written.
  if (!(out.ctx->oformat->flags & AVFMT_NOFILE))
    check(avio_open(&out.ctx->pb, native.constData(), AVIO_FLAG_WRITE), "open output");
  // The muxer removes the options it used from the dictionary; the caller frees what remains.
  // Header, streams and trailer must come in this order.
  check(avformat_write_header(out.ctx, options), formatName);
  encodeAll(out.ctx, writers);
  check(av_write_trailer(out.ctx), "trailer");
}

}  // namespace

void writeSoundFile(const QString& path, SoundContainer container, SampleEncoding encoding,
                    const AudioContent& content) {
  // Zero-initialised so the fields libsndfile reads but this code leaves unset start at zero.
  SF_INFO info{};
  info.samplerate = content.sampleRate;
  info.channels = content.channels;
  info.format = sndfileFormat(container, encoding);
  const QByteArray native = QFile::encodeName(path);
  SNDFILE* file = sf_open(native.constData(), SFM_WRITE, &info);
  // With a null handle sf_strerror reports the error of the failed open.
  if (!file) fail(std::string("libsndfile: ") + sf_strerror(nullptr));
  // Values are written as they are: no clipping, so out-of-range and non-finite floats survive.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  if (encoding == SampleEncoding::Float32) sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Generates and writes 8192 frames at a time, interleaved by channel as sf_writef_float expects;
  // 20000 frames are written as 8192, 8192 and 3616.
  const std::int64_t chunk = 8192;
  std::vector<float> buffer(static_cast<size_t>(chunk * content.channels));
  for (std::int64_t done = 0; done < content.frames;) {
    const std::int64_t n = std::min(chunk, content.frames - done);
    for (std::int64_t j = 0; j < n; ++j)
      for (int c = 0; c < content.channels; ++c)
        buffer[static_cast<size_t>(j * content.channels + c)] = sampleAt(content, c, done + j);
    // A short write closes the file before throwing, so the handle is released on that path too.
    if (sf_writef_float(file, buffer.data(), n) != n) {
      const std::string why = sf_strerror(file);
      sf_close(file);
      fail("libsndfile write: " + why);
    }
    done += n;
  }
  // Closing can also fail, as when buffered data cannot be written out.
  if (sf_close(file) != 0) fail("libsndfile close");
}

void writeMovie(const QString& path, const MovieSpec& spec) {
  const QString extension = QFileInfo(path).suffix().toLower();
  // The muxer follows the extension: m4a uses ipod, ts and mts mpegts, aac raw ADTS; any other
  // extension becomes mp4.
  const char* formatName = extension == QLatin1String("mov")    ? "mov"
                           : extension == QLatin1String("m4a")  ? "ipod"
                           : extension == QLatin1String("ts")   ? "mpegts"
                           : extension == QLatin1String("mts")  ? "mpegts"
                           : extension == QLatin1String("caf")  ? "caf"
                           : extension == QLatin1String("flac") ? "flac"
                           : extension == QLatin1String("au")   ? "au"
                           : extension == QLatin1String("mxf")  ? "mxf"
                           : extension == QLatin1String("aac")  ? "adts"
                                                                : "mp4";
  // Turns off libav logging for the whole process, not just this call.
  av_log_set_level(AV_LOG_QUIET);
  FormatOut out;
  check(avformat_alloc_output_context2(&out.ctx, nullptr, formatName, nullptr), "output context");
  std::vector<StreamWriter> writers;
  // Video comes first when asked for and the audio tracks follow in spec order, which fixes the
  // stream indices.
  if (spec.videoSeconds > 0) writers.push_back(makeVideoWriter(out.ctx, spec.videoSeconds));
  for (const AudioTrackSpec& track : spec.audioTracks) {
    StreamWriter w = makeAudioWriter(out.ctx, track.content, track.codec, track.bitRate, audioEncoder(track.codec));
    // The start offset in samples: 0.5 s at 44100 Hz gives 22050.
    w.ptsOffset = std::llround(track.startSeconds * track.content.sampleRate);
    w.gapAt = track.gapAtFrame;
    w.gap = track.gapFrames;
    w.millisecondStamps = track.millisecondStamps;
    writers.push_back(std::move(w));
  }
  AVDictionary* options = nullptr;
  // The edit list counts in the movie's time scale: the audio rate keeps its durations exact.
  if (!spec.audioTracks.empty())
    av_dict_set_int(&options, "movie_timescale", spec.audioTracks.front().content.sampleRate, 0);
  if (spec.fastStart) av_dict_set(&options, "movflags", "faststart", 0);
  // The dictionary is freed whether writeContainer returns or throws; out frees the context on
  // both paths.
  try {
    writeContainer(path, formatName, writers, out, &options);
  } catch (...) {
    av_dict_free(&options);
    throw;
  }
  av_dict_free(&options);
}

// True only when libav was built with the libmp3lame encoder that writeMp3 needs.
bool canWriteMp3() { return avcodec_find_encoder_by_name("libmp3lame") != nullptr; }

// Probes whether av_malloc can get a block of that size, freeing it at once.
bool ffmpegAllocates(std::size_t bytes) {
  void* block = av_malloc(bytes);
  av_free(block);
  return block != nullptr;
}

void writeMp3(const QString& path, const AudioContent& content, int bitRate, bool header) {
  av_log_set_level(AV_LOG_QUIET);
  // A .wav path puts the MP3 stream in a WAV container; any other extension writes a plain MP3
  // stream.
  const char* formatName = QFileInfo(path).suffix().toLower() == QLatin1String("wav") ? "wav" : "mp3";
  FormatOut out;
  check(avformat_alloc_output_context2(&out.ctx, nullptr, formatName, nullptr), "output context");
  std::vector<StreamWriter> writers;
  const AVCodec* encoder = avcodec_find_encoder_by_name("libmp3lame");
  // AudioCodec::Aac only steers the writer into the lossy setup; the encoder used is libmp3lame,
  // and a missing one fails in makeAudioWriter.
  writers.push_back(makeAudioWriter(out.ctx, content, AudioCodec::Aac, bitRate, encoder));
  AVDictionary* options = nullptr;
  // Leaving header false asks the muxer not to write its Xing header.
  if (!header) av_dict_set(&options, "write_xing", "0", 0);
  try {
    writeContainer(path, formatName, writers, out, &options);
  } catch (...) {
    av_dict_free(&options);
    throw;
  }
  av_dict_free(&options);
}

// Returns how many encoded frames carried each of the 16 frame-type codes, indexed by code.
std::vector<int> writeAmrNb(const QString& path, const AudioContent& content) {
  constexpr int kFrame = 160;  // 20 ms at 8 kHz
  if (content.sampleRate != 8000 || content.channels != 1) fail("AMR-NB takes 8 kHz mono");
  // The unique_ptr frees the encoder state on every way out, throws included.
  std::unique_ptr<void, void (*)(void*)> encoder(Encoder_Interface_init(1), Encoder_Interface_exit);
  if (!encoder) fail("AMR-NB encoder");
  std::vector<QByteArray> frames;
  std::vector<int> types(16, 0);
  short speech[kFrame];
  unsigned char bits[64];
  // The last frame is padded with silence: 400 samples make three frames, the third holding 80
  // samples and 80 zeros.
  for (std::int64_t at = 0; at < content.frames; at += kFrame) {
    for (int j = 0; j < kFrame; ++j) {
      const float v = at + j < content.frames ? sampleAt(content, 0, at + j) : 0.0f;
      speech[j] = static_cast<short>(std::lround(std::clamp(static_cast<double>(v), -1.0, 1.0) * 32767.0));
    }
    const int size = Encoder_Interface_Encode(encoder.get(), MR122, speech, bits, 0);
    if (size <= 0) fail("AMR-NB encode");
    // The frame type sits in bits 3 to 6 of each frame's first byte.
    ++types[static_cast<size_t>((bits[0] >> 3) & 0x0F)];
    frames.emplace_back(reinterpret_cast<const char*>(bits), size);
  }
  // Any extension other than 3gp gets the plain AMR storage layout: its header line, then every
  // encoded frame back to back.
  if (QFileInfo(path).suffix().toLower() != QLatin1String("3gp")) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) fail("open " + path.toStdString());
    QByteArray bytes("#!AMR\n");
    for (const QByteArray& f : frames) bytes += f;
    if (file.write(bytes) != bytes.size()) fail("write " + path.toStdString());
    return types;
  }
  av_log_set_level(AV_LOG_QUIET);
  FormatOut out;
  check(avformat_alloc_output_context2(&out.ctx, nullptr, "3gp", nullptr), "output context");
  AVStream* stream = avformat_new_stream(out.ctx, nullptr);
  if (!stream) fail("new stream");
  // Packets are stamped in samples: frame k starts at k × 160, 20 ms apart.
  stream->time_base = AVRational{1, 8000};
  stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
  stream->codecpar->codec_id = AV_CODEC_ID_AMR_NB;
  stream->codecpar->sample_rate = 8000;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  check(av_channel_layout_copy(&stream->codecpar->ch_layout, &mono), "channel layout");
  const QByteArray native = QFile::encodeName(path);
  // The 3gp muxer writes through pb, so the file is opened before the header.
  check(avio_open(&out.ctx->pb, native.constData(), AVIO_FLAG_WRITE), "open output");
  check(avformat_write_header(out.ctx, nullptr), "3gp");
  ffmpeg::Packet packet(av_packet_alloc());
  for (size_t k = 0; k < frames.size(); ++k) {
    check(av_new_packet(packet.get(), static_cast<int>(frames[k].size())), "packet");
    std::memcpy(packet->data, frames[k].constData(), static_cast<size_t>(frames[k].size()));
    packet->pts = packet->dts = static_cast<std::int64_t>(k) * kFrame;
    packet->duration = kFrame;
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet.get(), AVRational{1, 8000}, stream->time_base);
    check(av_interleaved_write_frame(out.ctx, packet.get()), "write packet");
  }
  check(av_write_trailer(out.ctx), "trailer");
  return types;
}

SampleGenerator sine(double frequency, double amplitude, int sampleRate) {
  // Every channel gets the same value, with phase zero at frame 0; 1000 Hz at 48000 Hz repeats
  // every 48 frames.
  return [=](int, std::int64_t frame) {
    return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / sampleRate));
  };
}

// Every channel and frame gets value.
SampleGenerator constant(float value) {
  return [=](int, std::int64_t) { return value; };
}

// Lays out one cycle of voiced bursts alternating with silent pauses, then returns a generator
// that repeats the cycle and adds deterministic noise.
SampleGenerator speechLike(const SpeechPattern& pattern, int sampleRate) {
  struct Segment {
    double start, length;
    bool voiced;
    int syllables;
  };
  auto segments = std::make_shared<std::vector<Segment>>();
  // The longer list sets the number of burst-pause pairs and the shorter one repeats: bursts {0.4,
  // 0.6} with pauses {0.3} give 0.4, 0.3, 0.6, 0.3, a 1.6 s cycle.
  const size_t count = std::max(pattern.bursts.size(), pattern.pauses.size());
  double t = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!pattern.bursts.empty()) {
      const double d = pattern.bursts[i % pattern.bursts.size()];
      // About one syllable per 0.2 s and at least one: a 0.5 s burst gets 3.
      segments->push_back({t, d, true, std::max(1, static_cast<int>(std::lround(d / 0.2)))});
      t += d;
    }
    if (!pattern.pauses.empty()) {
      const double d = pattern.pauses[i % pattern.pauses.size()];
      segments->push_back({t, d, false, 0});
      t += d;
    }
  }
  const double cycle = t;
  // Uniform noise of the requested RMS: amplitude × sqrt(3).
  const double noise = pattern.noiseAmplitude * std::sqrt(3.0);
  // Segments are shared by pointer, so copies of the generator use one list.
  return [=](int channel, std::int64_t frame) {
    const double time = double(frame) / sampleRate;
    double value = 0;
    // With both lists empty the cycle is zero and only noise remains.
    if (cycle > 0) {
      const double local = std::fmod(time, cycle);
      for (const Segment& s : *segments) {
        // Pauses match too and end the search, leaving value at zero.
        if (local < s.start || local >= s.start + s.length) continue;
        if (s.voiced) {
          const double u = (local - s.start) / s.length;
          const double syllable = std::sin(std::numbers::pi * s.syllables * u);
          // A half-sine over the whole burst, shaped by syllable bumps that never dip below 0.35
          // of it.
          const double envelope = std::sin(std::numbers::pi * u) * (0.35 + 0.65 * syllable * syllable);
          // The pitch wobbles ±5% around the fundamental three times a second.
          const double f0 = pattern.fundamental * (1 + 0.05 * std::sin(2 * std::numbers::pi * 3 * time));
          const double phase = 2 * std::numbers::pi * f0 * time;
          // Four harmonics divided by 1.95, the sum of their weights, so the mix never exceeds 1
          // in magnitude.
          const double voice = (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase) +
                                0.15 * std::sin(4 * phase)) / 1.95;
          value = pattern.amplitude * envelope * voice;
        }
        break;
      }
    }
    // A cheap hash of frame, channel and seed as white noise.
    std::uint64_t h = static_cast<std::uint64_t>(frame) * 0x9E3779B97F4A7C15ULL ^
                      (static_cast<std::uint64_t>(channel) + 1) * 0xC2B2AE3D27D4EB4FULL ^ pattern.seed;
    // Mixes the bits so that neighbouring frames give unrelated values, while the same frame,
    // channel and seed always give the same sample.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    // The top 53 bits map to [0, 1), then to [-1, 1).
    const double uniform = double(h >> 11) / double(1ULL << 53) * 2 - 1;
    return static_cast<float>(value + noise * uniform);
  };
}

// Zeroes the bytes of every packet of the best audio stream whose pts falls in [fromSeconds,
// toSeconds) and returns how many packets it hit.
int zeroPackets(const QString& path, double fromSeconds, double toSeconds) {
  struct Span {
    std::int64_t position, size;
  };
  std::vector<Span> damaged;
  {
    AVFormatContext* raw = nullptr;
    const QByteArray native = QFile::encodeName(path);
    check(avformat_open_input(&raw, native.constData(), nullptr, nullptr), "open for damage");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(raw, [](AVFormatContext* c) {
      avformat_close_input(&c);
    });
    check(avformat_find_stream_info(raw, nullptr), "stream info");
    const int stream = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    // av_find_best_stream returns a negative error when the file has no audio stream.
    check(stream, "audio stream");
    const AVRational base = raw->streams[stream]->time_base;
    ffmpeg::Packet packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
      const double at = double(packet->pts) * av_q2d(base);
      // Packets without a pts or without a known file position are skipped.
      if (packet->stream_index == stream && packet->pts != AV_NOPTS_VALUE && packet->pos >= 0 &&
          at >= fromSeconds && at < toSeconds)
        damaged.push_back({packet->pos, packet->size});
      av_packet_unref(packet.get());
    }
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) fail("open for damage " + path.toStdString());
  // Each span starts at the packet's file position and covers its size in bytes; bytes outside
  // these spans stay as they were.
  for (const Span& s : damaged)
    if (!file.seek(s.position) || file.write(QByteArray(static_cast<qsizetype>(s.size), '\0')) != s.size)
      fail("damage " + path.toStdString());
  return static_cast<int>(damaged.size());
}

// QFile::resize works on the named file without opening it, leaving the file exactly keepBytes
// long.
void truncateFile(const QString& path, std::int64_t keepBytes) {
  QFile file(path);
  if (!file.resize(keepBytes)) fail("truncate " + path.toStdString());
}

}  // namespace morvex::test
