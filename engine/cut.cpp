#include "engine/project.h"

#include "engine/audio_analysis.h"
#include "engine/cut_analysis.h"
#include "engine/cut_clock.h"
#include "engine/cut_count.h"
#include "engine/errors.h"
#include "engine/fcpxml_time.h"
#include "engine/last_path_component.h"
#include "engine/refusals.h"
#include "engine/resource_index.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace morvex {

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(100);
// Progress is original time over the project's duration, but over no less than this many seconds, so
// that a project of no length does not divide by zero.
constexpr double kShortestProgressDuration = 0.001;
// The highest fraction reported while the cut runs: 1.0 is sent once, when the document is written.
constexpr double kHighestRunningFraction = 0.99;
// A clip length within this part of a frame of a whole number of frames counts as whole: its seconds
// are a double quotient of exact times, which misses a whole number by far less than this.
constexpr double kWholeFramesSlack = 0.0001;
// The silence analysis reports one level per 10 ms window of source audio.
constexpr double kLevelsPerSecond = 100;
// A rate conform reads 0.1 % more source than the clip's length; reserve a little above that.
constexpr double kConformedReadHeadroom = 1.002;
// A hundred hours of levels: the most reserved up front, whatever the clips claim as their length.
constexpr double kMaximumReservedLevels = 100 * 3600 * kLevelsPerSecond;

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

// What the preparation settles before the first clip is looked at.
struct Preparation {
  MediaTime frame;
  double frameSeconds = 0;
  // The project's assets, formats and compound-clip media by id.
  ResourceIndex index;
  // The edited project: a copy whose spine is left empty; the kept pieces are written into it.
  XmlElement newProject;
  XmlElement newSequence;
  XmlElement newSpine;
  // The original spine's clips in order, compound and reference clips expanded.
  std::vector<XmlElement> clips;
  MediaTime timelineStart;
};

Preparation prepare(const Project& project, const CutSettings& settings,
                    const std::function<void()>& cancellationCheck) {
  Preparation prepared;
  cancellationCheck();
  checkSettings(settings);

  const XmlElement spine = project.sequence().firstChild(QStringLiteral("spine"));
  if (spine.isNull() || elements(spine).empty()) throw CutError(refusal::noEditableClips);

  prepared.index = ResourceIndex(project.resources());
  const auto format = prepared.index.format(attr(project.sequence(), QStringLiteral("format")));
  if (!format) throw CutError(refusal::frameRateMissing);
  prepared.frame = time(attr(*format, QStringLiteral("frameDuration")));
  prepared.frameSeconds = prepared.frame.seconds();
  if (!(prepared.frameSeconds > 0)) throw CutError(refusal::frameRateInvalid);

  // The spine's clips are left out of the copy rather than copied and dropped.
  prepared.newProject = project.project().copyEmptying(spine);
  prepared.newSequence = prepared.newProject.firstChild(QStringLiteral("sequence"));
  prepared.newSpine = prepared.newSequence.firstChild(QStringLiteral("spine"));

  Project::Expansion expansion{.cancellation = cancellationCheck, .index = &prepared.index};
  prepared.clips = project.expandedClips(elements(spine), prepared.frame, {}, expansion);

  prepared.timelineStart =
      time(prepared.clips.empty()
               ? std::optional<QString>(QStringLiteral("0s"))
               : attr(prepared.clips.front(), QStringLiteral("offset")).value_or(QStringLiteral("0s")));
  return prepared;
}

// A clip the cut accepts, as read from its element and its asset.
struct ClipSource {
  MediaTime offset;
  MediaTime start;
  MediaTime duration;
  std::pair<std::int32_t, std::int32_t> ratio;
  double r = 1;  // ratio as a double: source seconds per clip second
  // The clip's length in whole frames, as its frame count rounds.
  double wholeFrames = 0;
  XmlElement asset;
  QUrl url;
  std::optional<std::vector<int>> channels;
  MediaTime sourceStart;
};

// The analysis of one clip's source audio: its silences in source seconds from `start`. A cancellation
// passes as such; any other failure names the media file.
std::vector<Span> analysedSilences(const QUrl& url, MediaTime start, MediaTime duration, const CutSettings& settings,
                                   const std::optional<std::vector<int>>& channels,
                                   std::optional<int> sourceChannelCount,
                                   const std::function<void()>& cancellationCheck,
                                   const std::function<void(const AudioLevel&)>& levelSink) {
  try {
    if (const cut_analysis::Silences stub = cut_analysis::forTesting()) return stub(url, start, duration);
    return AudioAnalysis::silences(url, start, duration, settings.threshold, channels, sourceChannelCount,
                                   cancellationCheck, levelSink);
  } catch (const AnalysisCancelled&) {
    throw AnalysisCancelled();
  } catch (...) {
    throw MediaAudioError(lastPathComponent(url), captureError(std::current_exception()));
  }
}

// One run of the cut: the state it builds up clip by clip, and the progress it has reported.
class CutRun {
 public:
  CutRun(const Project& project, Preparation prepared, const CutSettings& settings,
         const std::shared_ptr<AnalysisControl>& control, const std::function<void()>& cancellationCheck)
      : project_(project),
        p_(std::move(prepared)),
        settings_(settings),
        control_(control),
        cancellationCheck_(cancellationCheck),
        progressScale_(std::max(project.duration(), kShortestProgressDuration)),
        expected_(p_.timelineStart),
        position_(p_.timelineStart) {
    // One level per window of source audio. Reserving the timeline's worth up front (each clip may end
    // in a partial window) spares the growth of a list that runs to millions of entries, whose every
    // step holds the old and the new list at once; a reservation only claims address space, and it is
    // capped so that an absurd clip length cannot claim much of that either.
    levels_.reserve(static_cast<size_t>(
        std::min(std::ceil(timelineSeconds() * kLevelsPerSecond * kConformedReadHeadroom) +
                     2.0 * static_cast<double>(p_.clips.size()),
                 kMaximumReservedLevels)));
  }

  std::size_t clipCount() const { return p_.clips.size(); }

  void cutClip(std::size_t index);
  CutOutput complete();

 private:
  double timelineSeconds() const;
  ClipSource checkedClip(const XmlElement& clip);
  QUrl assetURL(const XmlElement& asset);
  MediaTime appendKept(std::size_t index, const ClipSource& source, double clipStart,
                       std::optional<int> sourceChannelCount, const std::vector<Span>& keep);
  void report(double fraction, bool force);
  QByteArray writtenDocument() const;

  const Project& project_;
  Preparation p_;
  const CutSettings& settings_;
  const std::shared_ptr<AnalysisControl>& control_;
  const std::function<void()>& cancellationCheck_;
  const double progressScale_;

  MediaTime expected_;
  MediaTime position_;
  std::vector<EditPiece> pieces_;
  // What the edited spine holds for each piece beside its timeline duration in pieces_ (its offset is
  // the sum of the durations before it): the clip it is cut from and its new start. The document is
  // written from these, with no copy of a clip.
  struct KeptPiece {
    std::uint32_t clip;
    MediaTime start;
  };
  std::vector<KeptPiece> kept_;
  std::vector<AudioLevel> levels_;
  std::vector<Span> keptRanges_;
  std::vector<double> clipBoundaries_;
  // Each asset's media URL, read once: the pieces of all its clips then share one copy of it. Keyed by
  // the asset element itself, so that no copy of its id is kept.
  std::unordered_map<const void*, QUrl> urls_;
  double removedSeconds_ = 0;
  int cuts_ = 0;
  std::size_t writtenBytes_ = 0;  // a lower bound of the kept pieces' written bytes
  double lastReported_ = -1;
  std::optional<std::chrono::steady_clock::time_point> lastReportTime_;  // none: the distant past
};

// How long the clips say the timeline runs: from the first clip's offset to the last one's end, or the
// sequence's duration where the clips' own times do not read.
double CutRun::timelineSeconds() const {
  if (!p_.clips.empty()) {
    const XmlElement& last = p_.clips.back();
    const auto offset = attr(last, QStringLiteral("offset"));
    const auto duration = attr(last, QStringLiteral("duration"));
    if (offset && duration) {
      try {
        const double seconds = (time(*offset) + time(*duration) - p_.timelineStart).seconds();
        if (std::isfinite(seconds) && seconds >= 0) return seconds;
      } catch (const CutError&) {
        // The clip's own check refuses it in its turn.
      }
    }
  }
  return project_.duration();
}

void CutRun::report(double fraction, bool force) {
  double value = fraction;
  if (std::isnan(value) || value < lastReported_) value = lastReported_;
  const auto now = cut_clock::now();
  if (!force && lastReportTime_ && now - *lastReportTime_ < kReportInterval) return;
  value = std::min(value, kHighestRunningFraction);
  lastReported_ = value;
  lastReportTime_ = now;
  if (control_ && control_->onProgress) control_->onProgress(value);
}

// The checks of one clip, in order, and the source audio it plays.
ClipSource CutRun::checkedClip(const XmlElement& clip) {
  if (clip.name() != QLatin1String("asset-clip") || attr(clip, QStringLiteral("enabled")) == QStringLiteral("0") ||
      attr(clip, QStringLiteral("audioEnabled")) == QStringLiteral("0") ||
      attr(clip, QStringLiteral("srcEnable")) == QStringLiteral("video") ||
      clip.hasAttribute(QStringLiteral("audioStart")) || clip.hasAttribute(QStringLiteral("audioDuration")))
    throw CutError(refusal::unsupportedStructure);

  const std::optional<QString> ref = attr(clip, QStringLiteral("ref"));
  const std::optional<XmlElement> asset = p_.index.asset(ref);

  ClipSource source;
  source.ratio = Project::rateScale(clip, p_.frame);
  source.r = static_cast<double>(source.ratio.first) / static_cast<double>(source.ratio.second);
  Project::validateSettings(clip, asset);

  source.offset = time(attr(clip, QStringLiteral("offset")).value_or(xmlTime(expected_)));
  if (source.offset != expected_) throw CutError(refusal::gapsOrOverlaps);

  source.start = time(attr(clip, QStringLiteral("start")).value_or(QStringLiteral("0s")));
  source.duration = time(attr(clip, QStringLiteral("duration")));
  const double q = source.duration.seconds() / p_.frameSeconds;
  source.wholeFrames = std::round(q);
  constexpr double kMostFrames = std::numeric_limits<std::int32_t>::max();
  if (!(q > 0 && q < kMostFrames && std::fabs(q - source.wholeFrames) < kWholeFramesSlack))
    throw CutError(refusal::durationOffFrame);
  expected_ = source.offset + source.duration;

  // The audio it plays.
  if (!asset || attr(*asset, QStringLiteral("hasAudio")) != QStringLiteral("1"))
    throw CutError(refusal::clipWithoutAudio);
  source.asset = *asset;
  source.url = assetURL(*asset);
  source.channels = Project::selectedChannels(clip, asset);

  source.sourceStart =
      source.start - time(attr(*asset, QStringLiteral("start")).value_or(QStringLiteral("0s")));
  if (source.sourceStart.seconds() < 0) throw CutError(refusal::sourceStartInvalid);
  return source;
}

QUrl CutRun::assetURL(const XmlElement& asset) {
  if (const auto known = urls_.find(asset.identity()); known != urls_.end()) return known->second;
  return urls_.emplace(asset.identity(), project_.assetURL(asset)).first->second;
}

void CutRun::cutClip(std::size_t index) {
  const XmlElement& clip = p_.clips[index];
  const ClipSource source = checkedClip(clip);

  const double clipStart = (source.offset - p_.timelineStart).seconds();
  report(clipStart / progressScale_, true);
  clipBoundaries_.push_back(clipStart);

  // The analysis.
  const MediaTime sourceDuration = multiplyByRatio(source.duration, source.ratio.first, source.ratio.second);
  const std::optional<int> sourceChannelCount = declaredChannelCount(source.asset);
  // Levels arrive in source time from sourceStart; the waveform wants original time.
  const double r = source.r;
  const std::function<void(const AudioLevel&)> levelSink = [&](const AudioLevel& level) {
    const double end = clipStart + level.end / r;
    report(end / progressScale_, false);
    levels_.push_back(AudioLevel{clipStart + level.start / r, end, level.db});
  };
  std::vector<Span> silences = analysedSilences(source.url, source.sourceStart, sourceDuration, settings_,
                                                source.channels, sourceChannelCount, cancellationCheck_, levelSink);

  // The kept ranges, in clip time.
  for (Span& silence : silences) {
    silence.start /= r;
    silence.end /= r;
  }
  // The clip's length as the whole number of frames accepted above: the planner's own snapping
  // allows far less slack than that test, and would otherwise drop the last frame of a clip that is
  // a hair short of a whole frame and count a cut there.
  const std::vector<Span> keep =
      AudioAnalysis::keepRanges(silences, source.wholeFrames * p_.frameSeconds, settings_, p_.frameSeconds);

  const MediaTime kept = appendKept(index, source, clipStart, sourceChannelCount, keep);

  // The clip's totals.
  const double removed = source.duration.seconds() - kept.seconds();
  removedSeconds_ += removed >= 0 ? removed : 0;
  cuts_ += cutCount(keep, source.duration.seconds(), removed, p_.frameSeconds);
}

// The three attributes a piece gives new values, in the order they end up in: each moves to the end.
const QString kOffset = QStringLiteral("offset");
const QString kStart = QStringLiteral("start");
const QString kDuration = QStringLiteral("duration");

// A lower bound of the written bytes of a clip's pieces but for their offset, start and duration.
std::size_t writtenBytesBesideTimes(const XmlElement& clip) {
  std::size_t bytes = clip.writtenBytesLowerBound();
  for (const QString& name : {kOffset, kStart, kDuration})
    if (const auto value = attr(clip, name)) bytes -= static_cast<std::size_t>(name.size() + value->toUtf8().size());
  return bytes;
}

// The bytes of the three attributes of a piece, names and values.
std::size_t timesBytes(MediaTime offset, MediaTime start, MediaTime duration) {
  return static_cast<std::size_t>(kOffset.size() + xmlTime(offset).size() + kStart.size() + xmlTime(start).size() +
                                  kDuration.size() + xmlTime(duration).size());
}

// Appends the kept pieces of one clip, snapped to frames, to the edited spine and the preview's pieces;
// returns the clip time they keep.
MediaTime CutRun::appendKept(std::size_t index, const ClipSource& source, double clipStart,
                             std::optional<int> sourceChannelCount, const std::vector<Span>& keep) {
  const auto [multiplier, divisor] = source.ratio;
  std::optional<std::size_t> clipBytes;
  MediaTime kept = MediaTime::zero();
  for (const Span& range : keep) {
    cancellationCheck_();
    const std::int32_t fa = frameNumber(range.start, p_.frameSeconds);
    const std::int32_t fb = frameNumber(range.end, p_.frameSeconds);
    const MediaTime keepStart = multiply(p_.frame, fa);
    const MediaTime keepLen = multiply(p_.frame, fb - fa);
    if (!(keepLen.seconds() > 0)) continue;

    const double keptStart = clipStart + keepStart.seconds();
    keptRanges_.push_back(Span{keptStart, keptStart + keepLen.seconds()});

    const MediaTime sourceOffset = multiplyByRatio(keepStart, multiplier, divisor);
    const KeptPiece piece{static_cast<std::uint32_t>(index), source.start + sourceOffset};
    // The edited document holds at least the pieces' own bytes: past the limit it could not be
    // loaded again.
    if (!clipBytes) clipBytes = writtenBytesBesideTimes(p_.clips[index]);
    Project::countWrittenBytes(writtenBytes_, *clipBytes + timesBytes(position_, piece.start, keepLen));
    kept_.push_back(piece);

    pieces_.emplace_back(source.url, source.sourceStart + sourceOffset, multiplyByRatio(keepLen, multiplier, divisor),
                         keepLen, source.channels, sourceChannelCount);
    position_ = position_ + keepLen;
    kept = kept + keepLen;
  }
  return kept;
}

// The edited document, no larger than a document the project's load takes in: the copy of the project
// with the kept pieces in its spine, each an edited copy of its clip.
QByteArray CutRun::writtenDocument() const {
  XmlReplacedChildren spine{.parent = p_.newSpine, .count = kept_.size(), .child = {}};
  // The pieces are asked for in order, from the first again for each document written.
  MediaTime offset = p_.timelineStart;
  spine.child = [this, &offset](std::size_t i, XmlNode& element, XmlCopyEdits& edits) {
    if (i == 0) offset = p_.timelineStart;
    const KeptPiece& piece = kept_[i];
    const MediaTime duration = pieces_[i].timelineDuration;
    element = p_.clips[piece.clip];
    if (edits.removed.empty()) edits.removed = {kOffset, kStart, kDuration};
    edits.appended = {{kOffset, xmlTime(offset)}, {kStart, xmlTime(piece.start)}, {kDuration, xmlTime(duration)}};
    offset = offset + duration;
  };
  QByteArray xml = project_.serialize(p_.newProject, &spine);
  if (xml.size() > Project::kMaximumDocumentBytes) throw CutError(refusal::documentTooLarge);
  return xml;
}

CutOutput CutRun::complete() {
  if (pieces_.empty())
    throw CutError(refusal::everythingSilent);
  set(p_.newSequence, QStringLiteral("duration"), xmlTime(position_ - p_.timelineStart));
  // What only the clips' checks needed goes before the document is written, where the cut's memory
  // peaks: the pieces hold the URLs themselves.
  urls_ = {};
  p_.index = ResourceIndex();

  QByteArray xml;
  if (control_) {
    cancellationCheck_();
    xml = writtenDocument();
    cancellationCheck_();
    if (control_->onProgress) control_->onProgress(1.0);
  } else {
    xml = writtenDocument();
  }

  CutOutput output;
  output.xml = std::move(xml);
  output.pieces = std::move(pieces_);
  output.removedSeconds = removedSeconds_;
  output.cuts = cuts_;
  output.duration = (position_ - p_.timelineStart).seconds();
  output.sourceDuration = project_.duration();
  output.levels = std::move(levels_);
  output.keptRanges = std::move(keptRanges_);
  output.clipBoundaries = std::move(clipBoundaries_);
  return output;
}

}  // namespace

CutOutput Project::cut(const CutSettings& settings, const std::shared_ptr<AnalysisControl>& control,
                       const std::function<void(const QString&)>& progress) const {
  const std::function<void()> cancellationCheck = [&control] {
    if (control) control->check();
  };

  // Preparation: settings, spine, frame rate, the edited copy and the flattened clips.
  CutRun run(*this, prepare(*this, settings, cancellationCheck), settings, control, cancellationCheck);

  // Each clip in storyline order.
  const int n = static_cast<int>(run.clipCount());
  for (int i = 1; i <= n; ++i) {
    cancellationCheck();
    if (progress) progress(QStringLiteral("音声を解析中… %1 / %2").arg(i).arg(n));
    run.cutClip(static_cast<std::size_t>(i - 1));
  }

  // Completion: the edited document and the totals.
  return run.complete();
}

}  // namespace morvex
