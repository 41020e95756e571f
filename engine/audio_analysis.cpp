#include "engine/audio_analysis.h"

#include "engine/errors.h"
#include "engine/source_audio_track.h"
#include "platform/files/file_access.h"
#include "platform/files/regular_file.h"
#include "platform/media/asset_reader.h"
#include "platform/media/audio_file.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvex::AudioAnalysis {

namespace {

const QString kChannelMismatch = QStringLiteral("実際の音声チャンネル数とXMLの指定が一致しません。");
const QString kNonFinite = QStringLiteral("音声に不正な数値が含まれています。");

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
  const double product = rate * 0.01;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(product));
}

float decibels(double rms) { return static_cast<float>(20.0 * std::log10(std::max(rms, 0.000001))); }

// The selected channels, each checked against the decoded channel count.
std::vector<int> selection(const std::optional<std::vector<int>>& channels, int channelCount) {
  std::vector<int> selected;
  if (channels) {
    selected = *channels;
    for (int index : selected)
      if (index < 0 || index >= channelCount) throw CutError(kChannelMismatch);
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

// A sample that is NaN or infinite fails the analysis. The test is folded into a flag so that the loops
// stay free of branches; the caller throws before the window that holds the sample is closed, so nothing
// measured after it is ever reported.
inline double square(float sample, bool& bad) {
  bad |= !(std::fabs(sample) <= std::numeric_limits<float>::max());
  const double x = sample;
  return x * x;
}

// Sum of frame values over `count` frames from frame `first`: interleaved samples at base[0][k * stride + c],
// or one array per channel at base[c][k]. Fast paths for the common selections keep the loop tight.
double frameValues(const float* const* base, std::int64_t first, std::int64_t count, int stride,
                   const std::vector<int>& selected, bool interleaved) {
  if (selected.empty()) return 0.0;  // nothing selected: every frame measures 0, nothing is tested
  double sum = 0;
  bool bad = false;
  if (interleaved) {
    const float* data = base[0] + first * stride;
    if (selected.size() == 1) {
      const int a = selected[0];
      for (std::int64_t k = 0; k < count; ++k) sum += square(data[k * stride + a], bad);
    } else if (selected.size() == 2) {
      const int a = selected[0], b = selected[1];
      for (std::int64_t k = 0; k < count; ++k) {
        const double x = square(data[k * stride + a], bad);
        const double y = square(data[k * stride + b], bad);
        sum += x > y ? x : y;
      }
    } else {
      for (std::int64_t k = 0; k < count; ++k) {
        double best = 0;
        for (int c : selected) best = std::max(best, square(data[k * stride + c], bad));
        sum += best;
      }
    }
  } else {
    if (selected.size() == 1) {
      const float* a = base[selected[0]] + first;
      for (std::int64_t k = 0; k < count; ++k) sum += square(a[k], bad);
    } else if (selected.size() == 2) {
      const float* a = base[selected[0]] + first;
      const float* b = base[selected[1]] + first;
      for (std::int64_t k = 0; k < count; ++k) {
        const double x = square(a[k], bad);
        const double y = square(b[k], bad);
        sum += x > y ? x : y;
      }
    } else {
      for (std::int64_t k = 0; k < count; ++k) {
        double best = 0;
        for (int c : selected) best = std::max(best, square(base[c][first + k], bad));
        sum += best;
      }
    }
  }
  if (bad) throw CutError(kNonFinite);
  return sum;
}

}  // namespace

std::vector<Span> silences(const QUrl& url, MediaTime start, MediaTime duration, float threshold,
                           const std::optional<std::vector<int>>& channels,
                           std::optional<int> sourceChannelCount, const Cancellation& cancellation,
                           const LevelCallback& level) {
  if (cancellation) cancellation();
  const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
  // Only a regular file is media: a FIFO or a device would block the reader where nothing can cancel it.
  if (!files::isReadableFile(path) || !files::isRegularFile(path)) {
    throw CutError(QStringLiteral("素材を読めません：") + lastPathComponent(url) +
                   QStringLiteral("。「素材フォルダへのアクセス」で素材の入ったフォルダを選んでください。"));
  }
  if (isAudioFileExtension(url))
    return audioFileSilences(url, start, duration, threshold, channels, sourceChannelCount, cancellation, level);

  const MediaAsset asset(url);
  const MediaTrack track = sourceAudioTrack(asset, sourceChannelCount);
  AssetReader reader(asset, track);
  reader.setTimeRange(MediaTimeRange{start, duration});
  if (!reader.startReading()) {
    if (reader.error()) rethrow(reader.error());
    throw CutError(QStringLiteral("音声の読み込みを開始できません。"));
  }

  const double D = duration.seconds();
  const double startSeconds = start.seconds();
  Silences found{std::pow(10.0, static_cast<double>(threshold) / 20.0), std::nullopt, {}};
  double sum = 0;
  std::int64_t n = 0;
  std::int64_t frames = 0;
  double R = 0;
  int C = 0;
  double O = 0;
  std::int64_t window = 1;
  bool first = true;
  std::vector<int> selected;
  std::vector<float> samples;

  auto closeWindow = [&] {
    double ws = O + double(frames - n) / R;
    if (!(ws < D)) ws = D;
    if (ws < 0) ws = 0;
    double we = O + double(frames) / R;
    if (!(we < D)) we = D;
    const double rms = std::sqrt(sum / double(n));
    if (ws < we && level) level(AudioLevel{ws, we, decibels(rms)});
    found.window(rms, ws);
    sum = 0;
    n = 0;
  };

  try {
    while (auto buffer = reader.copyNextSampleBuffer()) {
      if (cancellation) cancellation();
      if (!buffer->formatDescription || !buffer->formatDescription->audio || !buffer->data)
        throw CutError(QStringLiteral("音声形式を読み取れません。"));
      const double rate = buffer->formatDescription->audio->sampleRate;
      const int channelsPerFrame = buffer->formatDescription->audio->channelsPerFrame;
      if (!(std::isfinite(rate) && rate > 0) || channelsPerFrame < 1)
        throw CutError(QStringLiteral("音声形式が不正です。"));
      if (!first && (rate != R || channelsPerFrame != C))
        throw CutError(QStringLiteral("途中で音声形式が変わる素材には未対応です。"));
      R = rate;
      C = channelsPerFrame;
      selected = selection(channels, C);
      const double stamp = buffer->presentationTimeStamp.seconds();
      if (first) {
        O = stamp - startSeconds;
        if (!std::isfinite(O) || O < -0.05 || !(O < D))
          throw CutError(QStringLiteral("音声の開始時間を読み取れませんでした。"));
        first = false;
      }
      if (!(std::abs(stamp - (double(frames) / R + (O + startSeconds))) < 0.02))
        throw CutError(QStringLiteral("音声の時間情報に不連続があります。安全のため解析を停止しました。"));
      window = windowFrames(R);

      // One copy of the buffer's whole float samples; a trailing partial sample or frame is ignored.
      const QByteArray& bytes = *buffer->data;
      const std::int64_t sampleCount = bytes.size() / static_cast<qsizetype>(sizeof(float));
      samples.resize(static_cast<size_t>(sampleCount));
      if (sampleCount > 0) std::memcpy(samples.data(), bytes.constData(), static_cast<size_t>(sampleCount) * sizeof(float));
      const std::int64_t frameCount = sampleCount / C;
      const float* base[1] = {samples.data()};
      for (std::int64_t k = 0; k < frameCount;) {
        const std::int64_t take = std::min(window - n, frameCount - k);
        sum += frameValues(base, k, take, C, selected, true);
        n += take;
        frames += take;
        k += take;
        if (n >= window) closeWindow();
      }
    }
  } catch (...) {
    if (reader.status() == AssetReader::Status::Reading) reader.cancelReading();
    throw;
  }

  if (n >= 1 && R > 0) closeWindow();
  if (reader.status() == AssetReader::Status::Completed) {
    if (first) throw CutError(QStringLiteral("指定区間の音声を読み込めませんでした。"));
    const double E = std::min(O + double(frames) / R, D);
    if (found.open && *found.open < E) found.spans.push_back(Span{*found.open, E});
    return std::move(found.spans);
  }
  if (reader.error()) rethrow(reader.error());
  throw CutError(QStringLiteral("音声の解析が途中で終了しました。"));
}

std::vector<Span> audioFileSilences(const QUrl& url, MediaTime start, MediaTime duration, float threshold,
                                    const std::optional<std::vector<int>>& channels,
                                    std::optional<int> sourceChannelCount, const Cancellation& cancellation,
                                    const LevelCallback& level) {
  AudioFile file(url);
  const double R = file.processingFormat().sampleRate;
  const int C = file.processingFormat().channelCount;
  if (!(std::isfinite(R) && R > 0) || C < 1 || (sourceChannelCount && C != *sourceChannelCount))
    throw CutError(kChannelMismatch);
  const double D = duration.seconds();
  const std::int64_t startFrame = roundedFrames(R * start.seconds());
  const std::int64_t count = roundedFrames(R * D);
  const std::int64_t toRead = std::min(file.length() - startFrame, count);
  if (startFrame < 0 || toRead < 1) throw CutError(QStringLiteral("音声の指定範囲を読み込めません。"));
  const std::vector<int> selected = selection(channels, C);

  file.setFramePosition(startFrame);
  const std::int64_t window = windowFrames(R);
  Silences found{std::pow(10.0, static_cast<double>(threshold) / 20.0), std::nullopt, {}};
  double sum = 0;
  std::int64_t n = 0;
  std::int64_t done = 0;
  AudioPCMBuffer buffer(C, 8192);

  auto report = [&](std::int64_t frameCount) {
    const double ws = double(done - frameCount) / R;
    const double rms = std::sqrt(sum / double(frameCount));
    if (level) level(AudioLevel{ws, std::min(double(done) / R, D), decibels(rms)});
    found.window(rms, ws);
    sum = 0;
    n = 0;
  };

  while (done < toRead) {
    if (cancellation) cancellation();
    file.read(buffer, std::min<std::int64_t>(toRead - done, 8192));
    const float* const* data = buffer.floatChannelData();
    const std::int64_t got = buffer.frameLength();
    if (got == 0 || !data) throw CutError(QStringLiteral("音声の読み込みが途中で終了しました。"));
    for (std::int64_t k = 0; k < got;) {
      const std::int64_t take = std::min(window - n, got - k);
      sum += frameValues(data, k, take, 1, selected, false);
      n += take;
      done += take;
      k += take;
      if (n == window) report(window);
    }
  }
  if (n >= 1) report(n);
  if (found.open) found.spans.push_back(Span{*found.open, std::min(double(toRead) / R, D)});
  return std::move(found.spans);
}

std::vector<Span> keepRanges(const std::vector<Span>& silences, double duration, const CutSettings& settings,
                             double frame) {
  const double F = frame;
  std::vector<Span> cuts;
  for (const Span& silence : silences) {
    const double length = silence.end - silence.start;
    if (!(length >= settings.minimumSilence)) continue;
    const double cs = std::ceil((silence.start + settings.afterSpeech) / F - 0.00000001) * F;
    const double ce = std::floor((silence.end - settings.beforeSpeech) / F + 0.00000001) * F;
    if (cs < ce) cuts.push_back(Span{cs, ce});
  }
  const double total = std::floor(duration / F + 0.000001) * F;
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
