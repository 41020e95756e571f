/*
 * Writes 32-bit little-endian float CAF audio through libsndfile onto a descriptor from
 * files::createTemporaryFile. The constructor checks the format and opens the file. write
 * interleaves per-channel arrays into a reused scratch buffer, and writeSilence feeds zeroed
 * blocks; both hand their frames to writeInterleaved, which checks for short writes. close
 * finishes the SNDFILE and the descriptor once. After that, any nonempty write throws "closed",
 * and State's destructor closes whatever is still open without reporting.
 */
#include "platform/player/audio_file_writer.h"

#include "platform/core/error.h"
#include "platform/files/temporary_files.h"

#include <sndfile.h>

#include <algorithm>
#include <unistd.h>
#include <utility>

namespace morvex {

namespace {

// With a null handle, sf_error reports the last failed open. A zero code becomes SF_ERR_SYSTEM, so
// a thrown error never carries code 0.
PlatformError sndfileError(SNDFILE* file, const QString& path) {
  const int code = sf_error(file);
  return PlatformError(QStringLiteral("libsndfile"), code != 0 ? code : SF_ERR_SYSTEM,
                       reasonWithPath(QString::fromUtf8(sf_strerror(file)), path));
}

}  // namespace

// The SNDFILE is opened with close_desc false, so libsndfile leaves the descriptor open and the
// destructor closes both, SNDFILE first.
struct AudioFileWriter::State {
  SNDFILE* file = nullptr;
  int fd = -1;
  QString path;

  ~State() {
    if (file) sf_close(file);
    if (fd >= 0) ::close(fd);
  }
};

AudioFileWriter::AudioFileWriter(const QString& path, double sampleRate, int channelCount)
    : state_(std::make_unique<State>()), channels_(channelCount) {
  state_->path = path;
  SF_INFO info{};
  // Rounds to the nearest whole rate, so 44099.6 gives 44100.
  info.samplerate = static_cast<int>(sampleRate + 0.5);
  info.channels = channelCount;
  // Little-endian float is what the machine holds: no byte swapping while copying.
  info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT | SF_ENDIAN_LITTLE;
  // Checked before the file is created, so a bad rate or channel count leaves no file behind.
  if (channelCount <= 0 || info.samplerate <= 0 || !sf_format_check(&info))
    throw PlatformError(QStringLiteral("libsndfile"), SF_ERR_UNSUPPORTED_ENCODING,
                        QString::fromUtf8(sf_error_number(SF_ERR_UNSUPPORTED_ENCODING)));
  // If sf_open_fd then fails, the descriptor is already held in state_, and the destroyed member
  // closes it as the constructor throws.
  state_->fd = files::createTemporaryFile(path);
  state_->file = sf_open_fd(state_->fd, SFM_WRITE, &info, SF_FALSE);
  if (!state_->file) throw sndfileError(nullptr, path);
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::writeInterleaved(const float* samples, std::int64_t frames) {
  // Empty writes return before the closed check, so they never throw.
  if (frames <= 0) return;
  if (!state_->file) throw PlatformError(QStringLiteral("libsndfile"), SF_ERR_SYSTEM, QStringLiteral("closed"));
  const sf_count_t done = sf_writef_float(state_->file, samples, frames);
  if (done != frames) throw sndfileError(state_->file, state_->path);
}

void AudioFileWriter::write(const float* const* channels, std::int64_t frames) {
  if (frames <= 0) return;
  // Resized, not cleared: every slot is overwritten. With 2 channels and 3 frames, channel 0 fills
  // slots 0, 2, 4 and channel 1 fills slots 1, 3, 5.
  scratch_.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels_));
  for (int c = 0; c < channels_; ++c) {
    const float* in = channels[c];
    float* out = scratch_.data() + c;
    for (std::int64_t f = 0; f < frames; ++f) out[f * channels_] = in[f];
  }
  writeInterleaved(scratch_.data(), frames);
}

void AudioFileWriter::writeSilence(std::int64_t frames) {
  // Blocks of 8192 frames bound the scratch buffer. assign rezeroes it because write may have left
  // samples there.
  constexpr std::int64_t kBlock = 8192;
  while (frames > 0) {
    const std::int64_t block = std::min(frames, kBlock);
    scratch_.assign(static_cast<std::size_t>(block) * static_cast<std::size_t>(channels_), 0.0f);
    writeInterleaved(scratch_.data(), block);
    frames -= block;
  }
}

// The handle is cleared before sf_close, so a second close returns at once even if the first
// threw. The descriptor is closed even when sf_close failed.
void AudioFileWriter::close() {
  if (!state_->file) return;
  SNDFILE* file = state_->file;
  state_->file = nullptr;
  const int closed = sf_close(file);
  const int fd = std::exchange(state_->fd, -1);
  if (::close(fd) != 0 || closed != 0) throw sndfileError(nullptr, state_->path);
}

}  // namespace morvex
