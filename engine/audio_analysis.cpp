#include "engine/audio_analysis.h"

#include "engine/errors.h"
#include "engine/last_path_component.h"
#include "engine/refusals.h"
#include "engine/source_audio_track.h"
#include "platform/files/file_access.h"
#include "platform/files/regular_file.h"
#include "platform/media/asset_reader.h"
#include "platform/media/audio_file.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace morvex::AudioAnalysis {

// The single letters are the analysis's own symbols:
//   D  the length of the analysed range in seconds (source-media time);
//   R  the decoded sample rate, frames per second;
//   C  the decoded channels per frame;
//   O  on the asset-reader path, where the first decoded time stamp lies from `start`, in seconds;
//   E  on the asset-reader path, the end of the measured audio, limited to D, where an open silence closes;
//   F  in keepRanges, the sequence's frame duration in seconds.

namespace {


// Windows of 10 ms.
constexpr double kWindowSeconds = 0.01;
// The lowest rms a level is computed from, so that digital silence reads -120 dBFS rather than -inf.
constexpr double kRmsFloor = 0.000001;
// The first time stamp may lie this much before `start`: decoders of overlapping codec frames begin a
// little early. Earlier than that, the media does not hold the range.
constexpr double kEarliestStartOffset = -0.05;
// A time stamp this far or farther from the frames counted so far means samples were lost or doubled.
constexpr double kContinuityTolerance = 0.02;
// The audio-file path reads this many frames at a time into its one buffer.
constexpr std::int64_t kReadFrames = 8192;
// keepRanges: a cut edge within this part of a frame of a boundary counts as lying on it, so that
// seconds which are whole frames up to rounding are not pushed a frame inward.
constexpr double kFrameEdgeSlack = 0.00000001;
// keepRanges: a clip length within this part of a frame below a whole number of frames counts as that
// number, for lengths that are whole frames up to rounding.
constexpr double kClipFramesSlack = 0.000001;

bool isAudioFileExtension(const QUrl& url) {
  const QString extension = QFileInfo(url.path()).suffix().toLower();
  for (const char* e : {"wav", "aif", "aiff", "caf", "m4a", "mp3"})
    if (extension == QLatin1String(e)) return true;
  return false;
}

// Rounds halves away from zero.
std::int64_t roundedFrames(double value) { return static_cast<std::int64_t>(std::llround(value)); }

// Frames per 10 ms window: the integer part of R × 0.01, at least 1.
std::int64_t windowFrames(double rate) {
  const double product = rate * kWindowSeconds;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(product));
}

// The threshold as an amplitude, in double precision from the float threshold.
double amplitude(float threshold) { return std::pow(10.0, static_cast<double>(threshold) / 20.0); }

float decibels(double rms) { return static_cast<float>(20.0 * std::log10(std::max(rms, kRmsFloor))); }

// The selected channels, each checked against the decoded channel count.
std::vector<int> selection(const std::optional<std::vector<int>>& channels, int channelCount) {
  std::vector<int> selected;
  if (channels) {
    selected = *channels;
    for (int index : selected)
      if (index < 0 || index >= channelCount) throw CutError(refusal::channelCountMismatch);
  } else {
    for (int c = 0; c < channelCount; ++c) selected.push_back(c);
  }
  return selected;
}

// Re-throws an error value that a platform object kept, as its own type.
[[noreturn]] void rethrow(const std::shared_ptr<const Error>& error) {
  if (auto platform = std::dynamic_pointer_cast<const PlatformError>(error)) throw *platform;
  if (auto cut = std::dynamic_pointer_cast<const CutError>(error)) throw *cut;
  throw PlatformError(error->domain(), error->code(), error->description());
}

// The silence bookkeeping shared by both paths: a silent window opens a silence at its start, a loud
// one closes an open silence there.
struct Silences {
  double amplitude;
  std::optional<double> open;
  std::vector<Span> spans;

  void window(double rms, double start) {
    if (rms < amplitude) {
      if (!open) open = start;
    } else if (open) {
      spans.push_back(Span{*open, start});
      open.reset();
    }
  }
};

// A frame's value, the largest square of its selected samples, is the square of its largest magnitude:
// a float's square is exact in double and grows with the magnitude. The magnitudes are compared as bit
// patterns (sign cleared), which order exactly as the floats do, with infinity and NaN above every
// finite value; so the peaks need no branch (with three or more selected channels they are found a
// block at a time, in loops that vectorise), and a NaN or an infinity wins its frame and makes the sum
// not finite. The squares are added one frame after another, in the order of the frame-by-frame
// formula, so that every window's sum is the same to the last bit.
constexpr std::int64_t kBlockFrames = 512;
constexpr std::uint32_t kMagnitudeMask = 0x7FFFFFFFu;

inline std::uint32_t bitsOf(float sample) {
  std::uint32_t bits;
  std::memcpy(&bits, &sample, sizeof bits);
  return bits;
}

// Signed, as no magnitude has the top bit: the signed maximum vectorises on every x86-64.
inline std::int32_t magnitude(float sample, std::uint32_t mask = kMagnitudeMask) {
  return static_cast<std::int32_t>(bitsOf(sample) & mask);
}

// A peak's magnitude, widened to double and squared.
inline double squared(std::int32_t peakBits) {
  float peak;
  std::memcpy(&peak, &peakBits, sizeof peak);
  const double x = peak;
  return x * x;
}

// Adds the squared peaks in frame order.
inline void addSquares(const std::int32_t* peaks, std::int64_t n, double& sum) {
  for (std::int64_t k = 0; k < n; ++k) sum += squared(peaks[k]);
}

// One array per channel: one pass over each selected channel, contiguous.
void planarPeaks(const float* const* base, std::int64_t from, std::int64_t n, const std::vector<int>& selected,
                 std::int32_t* peaks) {
  const float* a = base[selected[0]] + from;
  for (std::int64_t k = 0; k < n; ++k) peaks[k] = magnitude(a[k]);
  for (size_t i = 1; i < selected.size(); ++i) {
    const float* b = base[selected[i]] + from;
    for (std::int64_t k = 0; k < n; ++k) peaks[k] = std::max(peaks[k], magnitude(b[k]));
  }
}

// Interleaved frames of C channels (known when compiled), an unselected channel masked to 0.
template <int C>
void interleavedPeaks(const float* data, std::int64_t n, const std::uint32_t* masks, std::int32_t* peaks) {
  std::uint32_t m[C];
  for (int c = 0; c < C; ++c) m[c] = masks[c];
  for (std::int64_t k = 0; k < n; ++k) {
    std::int32_t peak = 0;
    for (int c = 0; c < C; ++c) peak = std::max(peak, magnitude(data[k * C + c], m[c]));
    peaks[k] = peak;
  }
}

// Any other channel count: one strided pass over each selected channel.
void interleavedPeaks(const float* data, std::int64_t n, int stride, const std::vector<int>& selected,
                      std::int32_t* peaks) {
  for (std::int64_t k = 0; k < n; ++k) peaks[k] = magnitude(data[k * stride + selected[0]]);
  for (size_t i = 1; i < selected.size(); ++i) {
    const float* b = data + selected[i];
    for (std::int64_t k = 0; k < n; ++k) peaks[k] = std::max(peaks[k], magnitude(b[k * stride]));
  }
}

// One or two selected channels: the peak of a frame takes fewer steps than its addition waits for, so
// frames are measured one by one, without the blocks.
template <typename Sample>
double fusedSum(std::int64_t count, Sample sample) {
  double sum = 0;
  for (std::int64_t k = 0; k < count; ++k) sum += squared(sample(k));
  return sum;
}

// Sum of frame values over `count` frames from frame `first`: interleaved samples at base[0][k * stride + c],
// or one array per channel at base[c][k]. A selected sample that is NaN or infinite fails the analysis;
// the caller's window holding it is never closed, so nothing measured after it is reported.
double frameValues(const float* const* base, std::int64_t first, std::int64_t count, int stride,
                   const std::vector<int>& selected, bool interleaved) {
  if (selected.empty()) return 0.0;  // nothing selected: every frame measures 0, nothing is tested
  double sum = 0;
  if (selected.size() == 1) {
    const int a = selected[0];
    if (interleaved) {
      const float* data = base[0] + first * stride;
      sum = fusedSum(count, [&](std::int64_t k) { return magnitude(data[k * stride + a]); });
    } else {
      const float* x = base[a] + first;
      sum = fusedSum(count, [&](std::int64_t k) { return magnitude(x[k]); });
    }
  } else if (selected.size() == 2) {
    const int a = selected[0], b = selected[1];
    if (interleaved) {
      const float* data = base[0] + first * stride;
      sum = fusedSum(count, [&](std::int64_t k) {
        return std::max(magnitude(data[k * stride + a]), magnitude(data[k * stride + b]));
      });
    } else {
      const float* x = base[a] + first;
      const float* y = base[b] + first;
      sum = fusedSum(count, [&](std::int64_t k) { return std::max(magnitude(x[k]), magnitude(y[k])); });
    }
  } else {
    // Interleaved with most channels selected, a loop compiled for the channel count reads whole frames;
    // with few, a pass over each selected channel reads less.
    constexpr int kMaskedChannels = 8;
    const bool masked = interleaved && stride <= kMaskedChannels && 2 * static_cast<int>(selected.size()) > stride;
    std::uint32_t masks[kMaskedChannels] = {};
    if (masked)
      for (int c : selected) masks[c] = kMagnitudeMask;
    std::int32_t peaks[kBlockFrames];
    for (std::int64_t done = 0; done < count;) {
      const std::int64_t n = std::min(kBlockFrames, count - done);
      const std::int64_t from = first + done;
      if (!interleaved) {
        planarPeaks(base, from, n, selected, peaks);
      } else {
        const float* data = base[0] + from * stride;
        switch (masked ? stride : 0) {
          case 3: interleavedPeaks<3>(data, n, masks, peaks); break;
          case 4: interleavedPeaks<4>(data, n, masks, peaks); break;
          case 5: interleavedPeaks<5>(data, n, masks, peaks); break;
          case 6: interleavedPeaks<6>(data, n, masks, peaks); break;
          case 7: interleavedPeaks<7>(data, n, masks, peaks); break;
          case 8: interleavedPeaks<8>(data, n, masks, peaks); break;
          default: interleavedPeaks(data, n, stride, selected, peaks); break;
        }
      }
      addSquares(peaks, n, sum);
      done += n;
    }
  }
  // Finite squares add up to far below the largest double, so only a NaN or an infinity gets here.
  if (!(sum <= std::numeric_limits<double>::max())) throw CutError(refusal::nonFiniteSamples);
  return sum;
}

}  // namespace

namespace detail {

WindowSum::WindowSum(std::int64_t window, std::vector<int> selected)
    : window_(std::max<std::int64_t>(window, 1)), selected_(std::move(selected)) {}

std::int64_t WindowSum::addInterleaved(const float* samples, int channelsPerFrame, std::int64_t first,
                                       std::int64_t count) {
  const std::int64_t take = std::min(window_ - n_, count);
  const float* base[1] = {samples};
  sum_ += frameValues(base, first, take, channelsPerFrame, selected_, true);
  n_ += take;
  return take;
}

std::int64_t WindowSum::addDeinterleaved(const float* const* channels, std::int64_t first, std::int64_t count) {
  const std::int64_t take = std::min(window_ - n_, count);
  sum_ += frameValues(channels, first, take, 1, selected_, false);
  n_ += take;
  return take;
}

double WindowSum::rms() const { return std::sqrt(sum_ / double(n_)); }

Span readerWindow(double O, std::int64_t frames, std::int64_t n, double R, double D) {
  double ws = O + double(frames - n) / R;
  if (!(ws < D)) ws = D;
  if (ws < 0) ws = 0;
  double we = O + double(frames) / R;
  if (!(we < D)) we = D;
  return Span{ws, we};
}

Span audioFileWindow(std::int64_t done, std::int64_t n, double R, double D) {
  return Span{double(done - n) / R, std::min(double(done) / R, D)};
}

}  // namespace detail

namespace {

using detail::WindowSum;

// The asset-reader path once its reader has started: the running state of one analysis, carried across
// sample buffers, and the path's operations in the order they run.
class ReaderAnalysis {
 public:
  ReaderAnalysis(MediaTime start, MediaTime duration, float threshold,
                 const std::optional<std::vector<int>>& channels, const LevelCallback& level)
      : D_(duration.seconds()), startSeconds_(start.seconds()), channels_(channels), level_(level),
        found_{amplitude(threshold), std::nullopt, {}} {}

  // One sample buffer, after the checkpoint: checked, then measured.
  void take(const SampleBuffer& buffer) {
    check(buffer);
    measure(*buffer.data);
  }

  // After the last buffer: the last, partial window, then the spans or the reason there are none.
  std::vector<Span> finish(const AssetReader& reader) {
    if (sum_ && sum_->frames() >= 1 && R_ > 0) closeWindow();
    if (reader.status() == AssetReader::Status::Completed) {
      if (first_) throw CutError(refusal::noSamplesInRange);
      const double E = std::min(O_ + double(frames_) / R_, D_);
      if (found_.open && *found_.open < E) found_.spans.push_back(Span{*found_.open, E});
      return std::move(found_.spans);
    }
    if (reader.error()) rethrow(reader.error());
    throw CutError(refusal::analysisEndedEarly);
  }

 private:
  // The buffer's format, its selection and where it lies in time, then the window size.
  void check(const SampleBuffer& buffer) {
    if (!buffer.formatDescription || !buffer.formatDescription->audio || !buffer.data)
      throw CutError(refusal::formatUnreadable);
    const double rate = buffer.formatDescription->audio->sampleRate;
    const int channelsPerFrame = buffer.formatDescription->audio->channelsPerFrame;
    if (!(std::isfinite(rate) && rate > 0) || channelsPerFrame < 1)
      throw CutError(refusal::formatInvalid);
    if (!first_ && (rate != R_ || channelsPerFrame != C_))
      throw CutError(refusal::formatChanges);
    R_ = rate;
    C_ = channelsPerFrame;
    std::vector<int> selected = selection(channels_, C_);
    const double stamp = buffer.presentationTimeStamp.seconds();
    if (first_) {
      O_ = stamp - startSeconds_;
      if (!std::isfinite(O_) || O_ < kEarliestStartOffset || !(O_ < D_))
        throw CutError(refusal::startTimestampUnreadable);
      first_ = false;
    }
    if (!(std::abs(stamp - (double(frames_) / R_ + (O_ + startSeconds_))) < kContinuityTolerance))
      throw CutError(refusal::timestampsDiscontinuous);
    // R and C may not change from buffer to buffer, nor may the selection, so one window sum serves all.
    if (!sum_) sum_.emplace(windowFrames(R_), std::move(selected));
  }

  // One copy of the buffer's whole float samples (a trailing partial sample or frame is ignored), pushed
  // frame by frame into the window sum; windows run across buffers.
  void measure(const QByteArray& bytes) {
    const std::int64_t sampleCount = bytes.size() / static_cast<qsizetype>(sizeof(float));
    samples_.resize(static_cast<size_t>(sampleCount));
    if (sampleCount > 0)
      std::memcpy(samples_.data(), bytes.constData(), static_cast<size_t>(sampleCount) * sizeof(float));
    const std::int64_t frameCount = sampleCount / C_;
    for (std::int64_t k = 0; k < frameCount;) {
      const std::int64_t taken = sum_->addInterleaved(samples_.data(), C_, k, frameCount - k);
      frames_ += taken;
      k += taken;
      if (sum_->full()) closeWindow();
    }
  }

  // Closing a window on this path: clipped to 0 to D, reported only when not empty, then the silence
  // bookkeeping at its clipped start.
  void closeWindow() {
    const Span at = detail::readerWindow(O_, frames_, sum_->frames(), R_, D_);
    const double rms = sum_->rms();
    if (at.start < at.end && level_) level_(AudioLevel{at.start, at.end, decibels(rms)});
    found_.window(rms, at.start);
    sum_->clear();
  }

  const double D_;
  const double startSeconds_;
  const std::optional<std::vector<int>>& channels_;
  const LevelCallback& level_;
  Silences found_;
  std::optional<WindowSum> sum_;  // made with the first buffer, which gives R and C
  std::int64_t frames_ = 0;
  double R_ = 0;
  int C_ = 0;
  double O_ = 0;
  bool first_ = true;
  std::vector<float> samples_;
};

}  // namespace

std::vector<Span> silences(const QUrl& url, MediaTime start, MediaTime duration, float threshold,
                           const std::optional<std::vector<int>>& channels,
                           std::optional<int> sourceChannelCount, const Cancellation& cancellation,
                           const LevelCallback& level) {
  if (cancellation) cancellation();
  const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  // Only a regular file is media: a FIFO or a device would block the reader where nothing can cancel it.
  if (!files::isReadableFile(path) || !files::isRegularFile(path)) {
    throw CutError(refusal::mediaUnreadablePrefix + lastPathComponent(url) +
                   refusal::mediaUnreadableAdvice);
  }
  if (isAudioFileExtension(url))
    return audioFileSilences(url, start, duration, threshold, channels, sourceChannelCount, cancellation, level);

  // The reader on the clip's track, limited to the range. A file that does not open says why, rather than
  // that it has no audio track.
  const MediaAsset asset(url);
  asset.requireOpened();
  const MediaTrack track = sourceAudioTrack(asset, sourceChannelCount);
  AssetReader reader(asset, track);
  reader.setTimeRange(MediaTimeRange{start, duration});
  if (!reader.startReading()) {
    if (reader.error()) rethrow(reader.error());
    throw CutError(refusal::readerCouldNotStart);
  }
  // The running state.
  ReaderAnalysis analysis(start, duration, threshold, channels, level);
  // Every sample buffer in order; a failure stops the reader before it passes out.
  try {
    while (auto buffer = reader.copyNextSampleBuffer()) {
      if (cancellation) cancellation();
      analysis.take(*buffer);
    }
  } catch (...) {
    if (reader.status() == AssetReader::Status::Reading) reader.cancelReading();
    throw;
  }
  // The last window and the end of the range.
  return analysis.finish(reader);
}

std::vector<Span> audioFileSilences(const QUrl& url, MediaTime start, MediaTime duration, float threshold,
                                    const std::optional<std::vector<int>>& channels,
                                    std::optional<int> sourceChannelCount, const Cancellation& cancellation,
                                    const LevelCallback& level) {
  // The file, its format, the range in frames and the selection.
  AudioFile file(url);
  const double R = file.processingFormat().sampleRate;
  const int C = file.processingFormat().channelCount;
  if (!(std::isfinite(R) && R > 0) || C < 1 || (sourceChannelCount && C != *sourceChannelCount))
    throw CutError(refusal::channelCountMismatch);
  const double D = duration.seconds();
  const std::int64_t startFrame = roundedFrames(R * start.seconds());
  const std::int64_t count = roundedFrames(R * D);
  if (startFrame < 0) throw CutError(refusal::rangeOutsideFile);
  // Frame k of the file lies at its first sample's presentation time plus k / R. Audio that starts after
  // the range does is measured from where it starts, `lead` frames in, as the reader measures from its
  // first time stamp: nothing before it is read, so no level and no silence lies there.
  std::int64_t first = 0;
  if (__builtin_sub_overflow(startFrame, file.presentationOffset(), &first))
    throw CutError(refusal::rangeOutsideFile);
  const std::int64_t lead = first < 0 ? -first : 0;
  first = std::max<std::int64_t>(first, 0);
  std::int64_t toRead = std::min(file.length() - first, count - lead);
  if (toRead < 1) throw CutError(refusal::rangeOutsideFile);
  const std::vector<int> selected = selection(channels, C);

  // The running state.
  WindowSum sum(windowFrames(R), selected);
  Silences found{amplitude(threshold), std::nullopt, {}};
  std::int64_t done = 0;
  AudioPCMBuffer buffer(C, kReadFrames);

  // Closing a window on this path: from the rounded start frame (and the lead), every window reported.
  const auto closeWindow = [&] {
    const Span at = detail::audioFileWindow(lead + done, sum.frames(), R, D);
    const double rms = sum.rms();
    if (level) level(AudioLevel{at.start, at.end, decibels(rms)});
    found.window(rms, at.start);
    sum.clear();
  };

  // Read and measure until the range is read. Samples that would not lie at their own time stop the
  // analysis, as on the reader path, instead of moving every later silence.
  try {
    file.setFramePosition(first);
    while (done < toRead) {
      if (cancellation) cancellation();
      file.read(buffer, std::min<std::int64_t>(toRead - done, kReadFrames));
      const float* const* data = buffer.floatChannelData();
      const std::int64_t got = buffer.frameLength();
      if (got == 0 || !data) {
        // A file measured anew while it is read (a stretch its packets promised turned out lost) may end
        // sooner than it said at first: what it holds has been read.
        const std::int64_t available = file.length() - first;
        if (!data || available >= toRead || done < available) throw CutError(refusal::readingEndedEarly);
        toRead = done;
        break;
      }
      for (std::int64_t k = 0; k < got;) {
        const std::int64_t taken = sum.addDeinterleaved(data, k, got - k);
        done += taken;
        k += taken;
        if (sum.full()) closeWindow();
      }
    }
  } catch (const AudioTimeDiscontinuity&) {
    throw CutError(refusal::timestampsDiscontinuous);
  }
  // The last, partial window; an open silence closes at the end of the range.
  if (sum.frames() >= 1) closeWindow();
  if (found.open) found.spans.push_back(Span{*found.open, std::min(double(lead + toRead) / R, D)});
  return std::move(found.spans);
}

std::vector<Span> keepRanges(const std::vector<Span>& silences, double duration, const CutSettings& settings,
                             double frame) {
  const double F = frame;
  std::vector<Span> cuts;
  for (const Span& silence : silences) {
    const double length = silence.end - silence.start;
    if (!(length >= settings.minimumSilence)) continue;
    const double cs = std::ceil((silence.start + settings.afterSpeech) / F - kFrameEdgeSlack) * F;
    const double ce = std::floor((silence.end - settings.beforeSpeech) / F + kFrameEdgeSlack) * F;
    if (cs < ce) cuts.push_back(Span{cs, ce});
  }
  const double total = std::floor(duration / F + kClipFramesSlack) * F;
  std::vector<Span> kept;
  double pos = 0;
  for (const Span& cut : cuts) {
    double a = std::min(cut.start, total);
    if (a < pos) a = pos;
    double b = std::min(cut.end, total);
    if (b < a) b = a;
    if (pos + F * 0.5 < a) kept.push_back(Span{pos, a});
    pos = b;
  }
  if (pos + F * 0.5 < total) kept.push_back(Span{pos, total});
  return kept;
}

}  // namespace morvex::AudioAnalysis
