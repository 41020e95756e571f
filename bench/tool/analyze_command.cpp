/*
 * Runs the silence analysis on one media file and prints its silences, the number of level windows
 * and the wall time as one JSON object. Options are parsed first, and every bad number or channel
 * index raises one shared flag, so a single usage message answers them all. The range is then
 * analysed at a 48000 timescale, with levels gathered through the callback. Any Error or standard
 * exception becomes the failure's description with status 1.
 */
#include "bench/tool/commands.h"

#include "engine/audio_analysis.h"
#include "platform/core/error.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

#include <limits>
#include <vector>

namespace morvex::bench {

namespace {

std::optional<double> number(const QStringList& args, const QString& name, bool* bad) {
  const auto text = option(args, name);
  if (!text) return std::nullopt;
  bool ok = false;
  const double value = text->toDouble(&ok);
  if (!ok) *bad = true;
  return value;
}

}  // namespace

int runAnalyze(const QStringList& args) {
  const QStringList valueOptions{QStringLiteral("--start"), QStringLiteral("--duration"),
                                 QStringLiteral("--threshold"), QStringLiteral("--channels")};
  // Option values are skipped, so `--start 5 clip.mov` leaves only clip.mov as the media.
  const QStringList files = positionals(args, valueOptions);
  const char* usage = "usage: morvex-bench analyze MEDIA [--start S] [--duration D] [--threshold DB] [--channels 0,1]";
  if (files.size() != 1) return fail(QString::fromLatin1(usage));
  bool bad = false;
  const double start = number(args, QStringLiteral("--start"), &bad).value_or(0.0);
  // Without a duration the range runs to the end of any media (the readers stop at its end).
  const double duration = number(args, QStringLiteral("--duration"), &bad).value_or(1.0e7);
  const double threshold = number(args, QStringLiteral("--threshold"), &bad).value_or(-32.0);
  std::optional<std::vector<int>> channels;
  if (auto list = option(args, QStringLiteral("--channels"))) {
    channels.emplace();
    // Empty parts are dropped, so `0,,1` gives {0, 1}, while a value of only commas leaves an
    // engaged but empty selection.
    for (const QString& part : list->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
      bool ok = false;
      channels->push_back(part.trimmed().toInt(&ok));
      if (!ok) bad = true;
    }
  }
  if (bad) return fail(QString::fromLatin1(usage));

  try {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(files[0]).absoluteFilePath());
    // The levels are kept, as the cut keeps them for the waveform.
    std::vector<AudioLevel> levels;
    QElapsedTimer timer;
    timer.start();
    const std::vector<Span> spans = AudioAnalysis::silences(
        url, MediaTime::fromSeconds(start, 48000), MediaTime::fromSeconds(duration, 48000),
        static_cast<float>(threshold), channels, std::nullopt, nullptr,
        [&levels](const AudioLevel& level) { levels.push_back(level); });
    // Measures the whole analysis, decoding included, but not the JSON built below.
    const double seconds = timer.nsecsElapsed() / 1e9;
    QJsonArray silences;
    for (const Span& span : spans) silences.append(QJsonArray{span.start, span.end});
    // analysedSeconds is the end of the last level window reported, or 0 when none was.
    printJson(QJsonObject{{QStringLiteral("media"), files[0]},
                          {QStringLiteral("silences"), silences},
                          {QStringLiteral("silenceCount"), static_cast<qint64>(spans.size())},
                          {QStringLiteral("levels"), static_cast<qint64>(levels.size())},
                          {QStringLiteral("analysedSeconds"), levels.empty() ? 0.0 : levels.back().end},
                          {QStringLiteral("wallSeconds"), seconds}});
    return 0;
  } catch (const Error& e) {
    return fail(e.description());
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
}

}  // namespace morvex::bench
