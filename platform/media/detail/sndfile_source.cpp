#include "platform/media/detail/audio_source.h"
#include "platform/media/detail/measure_cache.h"
#include "platform/media/detail/media_file.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace morvex::media {

namespace {

PlatformError sndfileError(SNDFILE* file) {
  const int code = sf_error(file);
  return PlatformError(QStringLiteral("libsndfile"), code, QString::fromUtf8(sf_strerror(file)));
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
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

}  // namespace

std::unique_ptr<Source> openSndfileSource(const QString& path) { return std::make_unique<SndfileSource>(path); }

}  // namespace morvex::media
