#include "engine/project.h"

#include "engine/audio_analysis.h"
#include "engine/cut_clock.h"
#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/refusals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace morvex {

namespace cut_clock {

namespace {
std::atomic<Now> testClock{nullptr};
}

void setForTesting(Now now) { testClock.store(now); }

std::chrono::steady_clock::time_point now() {
  const Now hook = testClock.load(std::memory_order_relaxed);
  return hook ? hook() : std::chrono::steady_clock::now();
}

}  // namespace cut_clock

namespace {


constexpr auto kReportInterval = std::chrono::milliseconds(100);

bool finiteWithin(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

void checkSettings(const CutSettings& settings) {
  const float threshold = settings.threshold;
  const bool thresholdOK = std::isfinite(threshold) && threshold >= -100.0f && threshold <= 0.0f;
  if (!thresholdOK || !finiteWithin(settings.minimumSilence, 0, 10) || !finiteWithin(settings.beforeSpeech, 0, 10) ||
      !finiteWithin(settings.afterSpeech, 0, 10))
    throw CutError(refusal::invalidSettings);
}

// The first child of `parent` named `name` whose "id" equals `id`, both compared as optional texts.
std::optional<XmlElement> findById(const std::optional<XmlElement>& parent, const QString& name,
                                   const std::optional<QString>& id) {
  if (!parent) return std::nullopt;
  for (const XmlElement& child : elements(*parent))
    if (child.name() == name && attr(child, QStringLiteral("id")) == id) return child;
  return std::nullopt;
}

// The asset's declared channel count: an optional sign and digits, absent otherwise.
std::optional<int> declaredChannelCount(const XmlElement& asset) {
  const auto text = attr(asset, QStringLiteral("audioChannels"));
  if (!text) return std::nullopt;
  // Read in 64 bits: a count beyond 32 bits is still a declared count, and one that no decoded file can
  // match, so it saturates to a value the channel comparison refuses instead of reading as absent.
  const auto value = parseDecimalInteger64(*text);
  if (!value) return std::nullopt;
  return static_cast<int>(std::clamp<std::int64_t>(*value, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// Seconds to a frame number, halves away from zero; the callers have bounded the value to 32 bits.
std::int32_t frameNumber(double seconds, double frameSeconds) {
  const double frames = std::round(seconds / frameSeconds);
  constexpr double top = std::numeric_limits<std::int32_t>::max();
  constexpr double bottom = std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(std::clamp(std::isnan(frames) ? 0.0 : frames, bottom, top));
}

}  // namespace

CutOutput Project::cut(const CutSettings& settings, const std::shared_ptr<AnalysisControl>& control,
                       const std::function<void(const QString&)>& progress) const {
  const auto checkpoint = [&control] {
    if (control) control->check();
  };
  const std::function<void()> cancellationCheck = [&control] {
    if (control) control->check();
  };

  // Preparation.
  checkpoint();
  checkSettings(settings);

  const XmlElement spine = sequence_.firstChild(QStringLiteral("spine"));
  if (spine.isNull() || elements(spine).empty()) throw CutError(refusal::noEditableClips);

  const auto format = findById(resources_, QStringLiteral("format"), attr(sequence_, QStringLiteral("format")));
  if (!format) throw CutError(refusal::frameRateMissing);
  const MediaTime frame = time(attr(*format, QStringLiteral("frameDuration")));
  const double frameSeconds = frame.seconds();
  if (!(frameSeconds > 0)) throw CutError(refusal::frameRateInvalid);

  std::vector<XmlElement> assets;
  if (resources_)
    for (const XmlElement& child : elements(*resources_))
      if (child.name() == QLatin1String("asset")) assets.push_back(child);

  // The edited project is a copy whose spine is emptied and then filled with the kept pieces.
  const XmlElement newProject = project_.copy();
  XmlElement newSequence = newProject.firstChild(QStringLiteral("sequence"));
  XmlElement newSpine = newSequence.firstChild(QStringLiteral("spine"));
  newSpine.removeAllChildren();

  Expansion expansion{0, cancellationCheck};
  const std::vector<XmlElement> clips = expandedClips(elements(spine), frame, {}, expansion);

  const MediaTime timelineStart =
      time(clips.empty() ? std::optional<QString>(QStringLiteral("0s"))
                         : attr(clips.front(), QStringLiteral("offset")).value_or(QStringLiteral("0s")));
  MediaTime expected = timelineStart;
  MediaTime position = timelineStart;
  std::vector<EditPiece> pieces;
  std::vector<AudioLevel> levels;
  std::vector<Span> keptRanges;
  std::vector<double> clipBoundaries;
  double removedSeconds = 0;
  int cuts = 0;
  double lastReported = -1;
  std::optional<std::chrono::steady_clock::time_point> lastReportTime;  // none: the distant past

  // One level per 10 ms of source audio. Reserving the project's worth up front (a rate conform reads
  // 0.1 % more, each clip may end in a partial window) spares the repeated growth of a list that runs to
  // hundreds of thousands of entries; a reservation only claims address space, and it is capped so that
  // an absurd sequence duration cannot claim much of that either.
  constexpr double kMaximumReservedLevels = 10 * 3600 * 100;
  levels.reserve(static_cast<size_t>(
      std::min(std::ceil(duration_ * 100 * 1.002) + 2.0 * static_cast<double>(clips.size()), kMaximumReservedLevels)));

  const double progressScale = std::max(duration_, 0.001);
  const auto report = [&](double fraction, bool force) {
    double value = fraction;
    if (std::isnan(value) || value < lastReported) value = lastReported;
    const auto now = cut_clock::now();
    if (!force && lastReportTime && now - *lastReportTime < kReportInterval) return;
    value = std::min(value, 0.99);
    lastReported = value;
    lastReportTime = now;
    if (control && control->onProgress) control->onProgress(value);
  };

  const int n = static_cast<int>(clips.size());
  for (int i = 1; i <= n; ++i) {
    const XmlElement& clip = clips[static_cast<size_t>(i - 1)];
    checkpoint();
    if (progress) progress(QStringLiteral("音声を解析中… %1 / %2").arg(i).arg(n));

    if (clip.name() != QLatin1String("asset-clip") || attr(clip, QStringLiteral("enabled")) == QStringLiteral("0") ||
        attr(clip, QStringLiteral("audioEnabled")) == QStringLiteral("0") ||
        attr(clip, QStringLiteral("srcEnable")) == QStringLiteral("video") ||
        clip.hasAttribute(QStringLiteral("audioStart")) || clip.hasAttribute(QStringLiteral("audioDuration")))
      throw CutError(refusal::unsupportedStructure);

    std::optional<XmlElement> asset;
    for (const XmlElement& candidate : assets)
      if (attr(candidate, QStringLiteral("id")) == attr(clip, QStringLiteral("ref"))) {
        asset = candidate;
        break;
      }

    const auto ratio = rateScale(clip, frame);
    const double r = static_cast<double>(ratio.first) / static_cast<double>(ratio.second);
    validateSettings(clip, asset);

    const MediaTime offset = time(attr(clip, QStringLiteral("offset")).value_or(xmlTime(expected)));
    if (offset != expected) throw CutError(refusal::gapsOrOverlaps);

    const MediaTime start = time(attr(clip, QStringLiteral("start")).value_or(QStringLiteral("0s")));
    const MediaTime duration = time(attr(clip, QStringLiteral("duration")));
    const double q = duration.seconds() / frameSeconds;
    const double wholeFrames = std::round(q);
    if (!(q > 0 && q < 2147483647.0 && std::fabs(q - wholeFrames) < 0.0001))
      throw CutError(refusal::durationOffFrame);
    expected = offset + duration;

    if (!asset || attr(*asset, QStringLiteral("hasAudio")) != QStringLiteral("1"))
      throw CutError(refusal::clipWithoutAudio);
    const QUrl url = assetURL(*asset);
    const std::optional<std::vector<int>> channels = selectedChannels(clip, asset);

    const MediaTime sourceStart = start - time(attr(*asset, QStringLiteral("start")).value_or(QStringLiteral("0s")));
    if (sourceStart.seconds() < 0) throw CutError(refusal::sourceStartInvalid);

    const double clipStart = (offset - timelineStart).seconds();
    report(clipStart / progressScale, true);
    clipBoundaries.push_back(clipStart);

    const MediaTime sourceDuration = multiplyByRatio(duration, ratio.first, ratio.second);
    const std::optional<int> sourceChannelCount = declaredChannelCount(*asset);

    // Levels arrive in source time from sourceStart; the waveform wants original time.
    const std::function<void(const AudioLevel&)> levelSink = [&](const AudioLevel& level) {
      const double end = clipStart + level.end / r;
      report(end / progressScale, false);
      levels.push_back(AudioLevel{clipStart + level.start / r, end, level.db});
    };

    std::vector<Span> silences;
    try {
      silences = AudioAnalysis::silences(url, sourceStart, sourceDuration, settings.threshold, channels,
                                         sourceChannelCount, cancellationCheck, levelSink);
    } catch (const AnalysisCancelled&) {
      throw AnalysisCancelled();
    } catch (...) {
      throw MediaAudioError(lastPathComponent(url), captureError(std::current_exception()));
    }

    for (Span& silence : silences) {
      silence.start /= r;
      silence.end /= r;
    }
    // The clip's length as the whole number of frames accepted above: the planner's own snapping
    // allows far less slack than that test, and would otherwise drop the last frame of a clip that is
    // a hair short of a whole frame and count a cut there.
    const std::vector<Span> keep = AudioAnalysis::keepRanges(silences, wholeFrames * frameSeconds, settings, frameSeconds);

    MediaTime kept = MediaTime::zero();
    for (const Span& range : keep) {
      checkpoint();
      const std::int32_t fa = frameNumber(range.start, frameSeconds);
      const std::int32_t fb = frameNumber(range.end, frameSeconds);
      const MediaTime keepStart = multiply(frame, fa);
      const MediaTime keepLen = multiply(frame, fb - fa);
      if (!(keepLen.seconds() > 0)) continue;

      const double keptStart = clipStart + keepStart.seconds();
      keptRanges.push_back(Span{keptStart, keptStart + keepLen.seconds()});

      const MediaTime sourceOffset = multiplyByRatio(keepStart, ratio.first, ratio.second);
      XmlElement piece = newSpine.appendCopy(clip);
      set(piece, QStringLiteral("offset"), xmlTime(position));
      set(piece, QStringLiteral("start"), xmlTime(start + sourceOffset));
      set(piece, QStringLiteral("duration"), xmlTime(keepLen));

      pieces.emplace_back(url, sourceStart + sourceOffset, multiplyByRatio(keepLen, ratio.first, ratio.second),
                          keepLen, channels, sourceChannelCount);
      position = position + keepLen;
      kept = kept + keepLen;
    }

    const double removed = duration.seconds() - kept.seconds();
    removedSeconds += removed >= 0 ? removed : 0;
    if (removed > frameSeconds * 0.5) {
      const size_t k = keep.size();
      int gaps = 0;
      if (k > 0) gaps = static_cast<int>(k - 1) + (keep.front().start > 0 ? 1 : 0);
      const double lastEnd = k > 0 ? keep.back().end : 0;
      if (lastEnd < duration.seconds() - frameSeconds * 0.5) gaps += 1;
      cuts += std::max(gaps, 1);
    }
  }

  // Completion.
  if (pieces.empty())
    throw CutError(refusal::everythingSilent);
  set(newSequence, QStringLiteral("duration"), xmlTime(position - timelineStart));

  QByteArray xml;
  if (control) {
    checkpoint();
    xml = serialize(newProject);
    checkpoint();
    if (control->onProgress) control->onProgress(1.0);
  } else {
    xml = serialize(newProject);
  }

  CutOutput output;
  output.xml = std::move(xml);
  output.pieces = std::move(pieces);
  output.removedSeconds = removedSeconds;
  output.cuts = cuts;
  output.duration = (position - timelineStart).seconds();
  output.sourceDuration = duration_;
  output.levels = std::move(levels);
  output.keptRanges = std::move(keptRanges);
  output.clipBoundaries = std::move(clipBoundaries);
  return output;
}

}  // namespace morvex
