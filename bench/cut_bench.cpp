// The cut against the analysis it is built on, and the writing of a large edited document.
//
// CutHourProject: a one-hour project of 60 one-minute clips taken from 3 generated sources (20 minutes
// of speech-like audio each). Every iteration times the silence analysis of each clip's range on its
// own, then the whole cut of the project (in alternating order), in the same process and on the same warm
// files; the counter "ratio" is cut / sum of analyses, in processor time.
//
// WriteEdited2000: Project::serialize of an edited project whose spine holds 2,000 kept pieces.
// CutTwoThousandPieces: the whole cut of one clip whose silences leave 2,000 pieces, against its
// analysis; "overhead" is what the cut spends beyond the analysis (pieces, copies, document).

#include "engine/audio_analysis.h"
#include "engine/project.h"
#include "platform/core/deliverable.h"
#include "tests/support/fcpxml_builder.h"
#include "tests/support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>

namespace {

using namespace morvex;

constexpr int kRate = 48000;

// Processor time of this (single-threaded) process: other work on a busy machine does not count, so the
// ratio of the two sides stays meaningful when the wall clock would not.
struct Stopwatch {
  std::clock_t cpu = std::clock();
  double cpuSeconds() const { return static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC; }
};

QByteArray projectXml(const QStringList& assets, const QStringList& spine, const QString& duration) {
  return test::FcpxmlDocument{
      .resources = QStringList{test::formatXml("r1", "1/25s", "FFVideoFormat1080p25")} + assets,
      .event = "Bench",
      .projectAttributes = R"(name="Hour")",
      .sequenceAttributes = R"(format="r1" duration=")" + duration + R"(" tcStart="0s" tcFormat="NDF")",
      .spine = spine}
      .xml();
}

struct ClipRange {
  QUrl url;
  MediaTime start;
  MediaTime duration;
};

struct Fixture {
  std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
  std::shared_ptr<const Project> project;
  std::vector<ClipRange> clips;
};

void writeSpeech(const QString& path, double seconds, const test::SpeechPattern& pattern) {
  test::AudioContent content;
  content.sampleRate = kRate;
  content.channels = 1;
  content.frames = static_cast<std::int64_t>(seconds * kRate);
  content.generator = test::speechLike(pattern, kRate);
  test::writeSoundFile(path, test::SoundContainer::Wav, test::SampleEncoding::Int16, content);
}

const Fixture& hourProject() {
  static const Fixture fixture = [] {
    Fixture f;
    QStringList assets;
    std::vector<QString> paths;
    for (int s = 0; s < 3; ++s) {
      test::SpeechPattern pattern;
      pattern.seed = static_cast<unsigned>(s + 1);
      const QString path = f.dir->filePath(QStringLiteral("source%1.wav").arg(s));
      writeSpeech(path, 1200, pattern);
      paths.push_back(path);
      assets << test::assetXml(QStringLiteral("a%1").arg(s), path, 1, QStringLiteral("1200s"));
    }
    QStringList spine;
    for (int i = 0; i < 60; ++i) {
      const int source = i % 3;
      const int start = (i / 3) * 60;
      spine << QStringLiteral(R"(<asset-clip ref="a%1" offset="%2s" name="Clip %3" start="%4s" duration="60s" audioRole="dialogue"><adjust-volume amount="-2dB"/></asset-clip>)")
                   .arg(source)
                   .arg(i * 60)
                   .arg(i + 1)
                   .arg(start);
      f.clips.push_back({QUrl::fromLocalFile(paths[static_cast<size_t>(source)]), MediaTime(start, 1), MediaTime(60, 1)});
    }
    f.project = Project::fromData(projectXml(assets, spine, QStringLiteral("3600s")), std::nullopt);
    return f;
  }();
  return fixture;
}

double analyseClips(const std::vector<ClipRange>& clips, float threshold, size_t* levelCount) {
  const Stopwatch watch;
  size_t levels = 0;
  const std::function<void()> cancellation = [] {};
  const std::function<void(const AudioLevel&)> level = [&levels](const AudioLevel&) { ++levels; };
  for (const ClipRange& c : clips) {
    auto spans = AudioAnalysis::silences(c.url, c.start, c.duration, threshold, std::nullopt, 1, cancellation, level);
    benchmark::DoNotOptimize(spans);
  }
  *levelCount = levels;
  return watch.cpuSeconds();
}

double timedCut(const Project& project, size_t* pieces) {
  auto control = std::make_shared<AnalysisControl>();
  double last = 0;
  control->onProgress = [&last](double v) { last = v; };
  const Stopwatch watch;
  const CutOutput out = project.cut(CutSettings(), control, [](const QString&) {});
  const double seconds = watch.cpuSeconds();
  *pieces = out.pieces.size();
  benchmark::DoNotOptimize(last);
  return seconds;
}

void CutHourProject(benchmark::State& state) {
  const Fixture& f = hourProject();
  double analysisTotal = 0, cutTotal = 0;
  size_t levels = 0, pieces = 0;
  // One untimed run of each side first: the page cache, the allocator and the processor settle.
  analyseClips(f.clips, CutSettings().threshold, &levels);
  timedCut(*f.project, &pieces);
  bool cutFirst = false;
  for (auto _ : state) {
    // Alternate the order so that neither side always runs on the warmer caches.
    double analysis = 0, cut = 0;
    if (cutFirst) cut = timedCut(*f.project, &pieces);
    analysis = analyseClips(f.clips, CutSettings().threshold, &levels);
    if (!cutFirst) cut = timedCut(*f.project, &pieces);
    cutFirst = !cutFirst;
    analysisTotal += analysis;
    cutTotal += cut;
    state.SetIterationTime(cut);
  }
  state.counters["analysisSeconds"] = analysisTotal / static_cast<double>(state.iterations());
  state.counters["cutSeconds"] = cutTotal / static_cast<double>(state.iterations());
  state.counters["ratio"] = cutTotal / analysisTotal;
  state.counters["levels"] = static_cast<double>(levels);
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(CutHourProject)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

// One clip of speech whose pauses leave 2,000 kept pieces.
const Fixture& twoThousandPieces() {
  static const Fixture fixture = [] {
    Fixture f;
    test::SpeechPattern pattern;
    pattern.bursts = {1.0};
    pattern.pauses = {0.8};
    const double seconds = 2000 * 1.8;
    const QString path = f.dir->filePath(QStringLiteral("pieces.wav"));
    writeSpeech(path, seconds, pattern);
    const QString spine = QStringLiteral(
        R"(<asset-clip ref="a0" offset="0s" name="Talk" duration="%1s" audioRole="dialogue"><adjust-volume amount="-2dB"/></asset-clip>)")
                              .arg(seconds);
    f.project = Project::fromData(
        projectXml({test::assetXml("a0", path, 1, QStringLiteral("%1s").arg(seconds))}, {spine}, QStringLiteral("%1s").arg(seconds)),
        std::nullopt);
    f.clips.push_back({QUrl::fromLocalFile(path), MediaTime::zero(), MediaTime(static_cast<std::int64_t>(seconds), 1)});
    return f;
  }();
  return fixture;
}

void CutTwoThousandPieces(benchmark::State& state) {
  const Fixture& f = twoThousandPieces();
  double analysisTotal = 0, cutTotal = 0;
  size_t levels = 0, pieces = 0;
  analyseClips(f.clips, CutSettings().threshold, &levels);
  timedCut(*f.project, &pieces);
  for (auto _ : state) {
    analysisTotal += analyseClips(f.clips, CutSettings().threshold, &levels);
    const double cut = timedCut(*f.project, &pieces);
    cutTotal += cut;
    state.SetIterationTime(cut);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["analysisSeconds"] = analysisTotal / n;
  state.counters["cutSeconds"] = cutTotal / n;
  state.counters["overheadSeconds"] = (cutTotal - analysisTotal) / n;
  state.counters["pieces"] = static_cast<double>(pieces);
}
BENCHMARK(CutTwoThousandPieces)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The edited document of 2,000 pieces, written by the project's writer.
void WriteEdited2000(benchmark::State& state) {
  QStringList spine;
  for (int i = 0; i < 2000; ++i)
    spine << QStringLiteral(R"(<asset-clip ref="a0" name="Talk" audioRole="dialogue" offset="%1/25s" start="%2/25s" duration="25/25s"><adjust-volume amount="-2dB"/></asset-clip>)")
                 .arg(i * 25)
                 .arg(i * 45);
  const auto project = Project::fromData(
      projectXml({test::assetXml("a0", QStringLiteral("/media/talk.wav"))}, spine, QStringLiteral("2000s")),
      std::nullopt);
  size_t bytes = 0;
  for (auto _ : state) {
    const QByteArray xml = project->serialize();
    bytes = static_cast<size_t>(xml.size());
    benchmark::DoNotOptimize(xml.constData());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  // Naming the deliverable here also pulls its definition in from the support library.
  state.SetLabel(deliverableName().toStdString());
}
BENCHMARK(WriteEdited2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
