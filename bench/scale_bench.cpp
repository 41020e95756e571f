// The cut at the scale of exported projects, without the analysis: the silence analysis is replaced
// by one that finds no silence, and what is timed runs from the start of the cut to that analysis of
// the last clip: the preparation, the compound expansion and the clip checks (with the kept pieces of
// every clip before it), not the writing of the edited document.
//
// CutOwnAssets/N: N one-second clips, each with an asset of its own (as exports have them), all naming
// one media file, against N clips over four shared assets in the same iteration.
// CutOwnCompounds/N: N ref-clips, each to a compound clip of its own, against N ref-clips to one shared
// compound clip in the same iteration.
// The counter "ratio" is own / shared, in processor time; the manual time is the "own" side.

#include "engine/cut_analysis.h"
#include "engine/project.h"
#include "platform/core/deliverable.h"
#include "tests/support/fcpxml_builder.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

using namespace morvex;

struct Stopwatch {
  std::clock_t cpu = std::clock();
  double cpuSeconds() const { return static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC; }
};

// When the analysis was last asked for.
std::clock_t lastAnalysis = 0;

std::vector<Span> noSilence(const QUrl&, MediaTime, MediaTime) {
  lastAnalysis = std::clock();
  return {};
}

QString asset(const QString& id) {
  return test::assetXml(id, QStringLiteral("/media/talk.wav"), 1, QStringLiteral("100000s"));
}

std::shared_ptr<const Project> project(const QStringList& resources, const QStringList& spine, int seconds) {
  return Project::fromData(
      test::FcpxmlDocument{
          .resources = QStringList{test::formatXml("r1", "1/25s", "FFVideoFormat1080p25")} + resources,
          .event = "Bench",
          .projectAttributes = R"(name="Scale")",
          .sequenceAttributes = QStringLiteral(R"(format="r1" duration="%1s" tcStart="0s" tcFormat="NDF")").arg(seconds),
          .spine = spine}
          .xml(),
      std::nullopt);
}

QString clip(const QString& ref, int offset) {
  return QStringLiteral(R"(<asset-clip ref="%1" offset="%2s" name="Clip %2" start="%3s" duration="1s" audioRole="dialogue"/>)")
      .arg(ref)
      .arg(offset)
      .arg(offset % 1000);
}

std::shared_ptr<const Project> clipsOverAssets(int clips, int assets) {
  QStringList resources, spine;
  for (int a = 0; a < assets; ++a) resources << asset(QStringLiteral("a%1").arg(a));
  for (int i = 0; i < clips; ++i) spine << clip(QStringLiteral("a%1").arg(i % assets), i);
  return project(resources, spine, clips);
}

QString compound(const QString& id) {
  return QStringLiteral(R"(<media id="%1" name="Compound"><sequence format="r1" duration="2s"><spine>%2%3</spine></sequence></media>)")
      .arg(id, clip(QStringLiteral("a0"), 0), clip(QStringLiteral("a0"), 1));
}

std::shared_ptr<const Project> refClipsOverCompounds(int refClips, int compounds) {
  QStringList resources{asset(QStringLiteral("a0"))}, spine;
  for (int m = 0; m < compounds; ++m) resources << compound(QStringLiteral("m%1").arg(m));
  for (int i = 0; i < refClips; ++i)
    spine << QStringLiteral(R"(<ref-clip ref="m%1" offset="%2s" name="Ref %2" start="1s" duration="1s"/>)")
                 .arg(i % compounds)
                 .arg(i);
  return project(resources, spine, refClips);
}

double timedCut(const Project& p, std::size_t* pieces) {
  const Stopwatch watch;
  const CutOutput out = p.cut(CutSettings(), nullptr, nullptr);
  *pieces = out.pieces.size();
  return static_cast<double>(lastAnalysis - watch.cpu) / CLOCKS_PER_SEC;
}

void compare(benchmark::State& state, const Project& own, const Project& shared) {
  cut_analysis::setForTesting(&noSilence);
  double ownTotal = 0, sharedTotal = 0;
  std::size_t ownPieces = 0, sharedPieces = 0;
  for (auto _ : state) {
    const double o = timedCut(own, &ownPieces);
    sharedTotal += timedCut(shared, &sharedPieces);
    ownTotal += o;
    state.SetIterationTime(o);
  }
  cut_analysis::setForTesting(nullptr);
  const double n = static_cast<double>(state.iterations());
  state.counters["ownSeconds"] = ownTotal / n;
  state.counters["sharedSeconds"] = sharedTotal / n;
  state.counters["ratio"] = ownTotal / sharedTotal;
  state.counters["pieces"] = static_cast<double>(ownPieces);
  if (ownPieces != sharedPieces) state.SkipWithError("the two sides keep different pieces");
}

void CutOwnAssets(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  compare(state, *clipsOverAssets(n, n), *clipsOverAssets(n, 4));
}
BENCHMARK(CutOwnAssets)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void CutOwnCompounds(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  compare(state, *refClipsOverCompounds(n, n), *refClipsOverCompounds(n, 1));
  state.SetLabel(deliverableName().toStdString());
}
BENCHMARK(CutOwnCompounds)->Arg(1000)->Arg(3000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
