// The compound-clip expansion of the cut over nested windows, timed on its own: compound M1 holds N clips
// of one frame; compound M2 holds W ref-clips that each show M1's first frame; the project's spine holds
// K ref-clips that each show all of M2, so the top level takes W × K pieces. The asset has no audio, so
// the cut refuses the first clip right after the expansion, with the sentence of a clip without audio.
//
// NestedWindowsByMedia/N: W = 300, K = 100 and M1 of N clips: the cost grows with the document.
// NestedWindowsByPieces/K: N = 100,000, W = 300 and K ref-clips at the top: the cost grows with the
// pieces (W × K).
// The counters give the document's bytes, the pieces and the processor time per thousand of both.

#include "engine/errors.h"
#include "engine/project.h"
#include "tests/support/fcpxml_builder.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

using namespace morvex;

const QString kWithoutAudio = QStringLiteral("音声のないクリップがあります。自動カットには音声付き素材が必要です。");

QByteArray nestedWindows(int n, int w, int k) {
  QString m1, m2;
  m1.reserve(n * 70);
  for (int i = 0; i < n; ++i)
    m1 += QStringLiteral(R"(<asset-clip ref="a1" offset="%1/25s" start="%1/25s" duration="1/25s"/>)").arg(i);
  for (int i = 0; i < w; ++i) m2 += QStringLiteral(R"(<ref-clip ref="m1" offset="%1/25s" duration="1/25s"/>)").arg(i);
  QStringList spine;
  for (int i = 0; i < k; ++i)
    spine << QStringLiteral(R"(<ref-clip name="Ref %1" ref="m2" offset="%2/25s" duration="%3/25s"/>)")
                 .arg(i)
                 .arg(i * w)
                 .arg(w);
  const auto media = [](const QString& id, int frames, const QString& clips) {
    return QStringLiteral(R"(<media id="%1"><sequence format="r1" duration="%2/25s"><spine>%3</spine></sequence></media>)")
        .arg(id)
        .arg(frames)
        .arg(clips);
  };
  return test::FcpxmlDocument{
      .resources = {test::formatXml("r1", "1/25s", "FFVideoFormat1080p25"),
                    QStringLiteral(R"(<asset id="a1" start="0s" duration="100000s" hasVideo="1" src="file:///media/v.mov"/>)"),
                    media(QStringLiteral("m1"), n, m1), media(QStringLiteral("m2"), w, m2)},
      .event = "Bench",
      .projectAttributes = R"(name="Nested")",
      .sequenceAttributes = QStringLiteral(R"(format="r1" duration="%1/25s" tcStart="0s")").arg(w * k),
      .spine = spine}
      .xml();
}

void run(benchmark::State& state, int n, int w, int k) {
  const QByteArray bytes = nestedWindows(n, w, k);
  const auto project = Project::fromData(bytes, std::nullopt);
  double cpu = 0;
  for (auto _ : state) {
    const std::clock_t start = std::clock();
    QString outcome;
    try {
      project->cut(CutSettings(), nullptr, nullptr);
    } catch (const Error& e) {
      outcome = e.description();
    }
    cpu += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
    if (outcome != kWithoutAudio) {
      state.SkipWithError(("not the refusal of the clip without audio: " + outcome.toStdString()).c_str());
      return;
    }
  }
  const double units = static_cast<double>(bytes.size()) + static_cast<double>(w) * k;
  state.counters["documentBytes"] = static_cast<double>(bytes.size());
  state.counters["pieces"] = static_cast<double>(w) * k;
  state.counters["cpuSeconds"] = cpu / static_cast<double>(state.iterations());
  state.counters["usPerThousand"] = cpu / static_cast<double>(state.iterations()) / units * 1e9;
}

void NestedWindowsByMedia(benchmark::State& state) { run(state, static_cast<int>(state.range(0)), 300, 100); }
BENCHMARK(NestedWindowsByMedia)->Arg(25'000)->Arg(50'000)->Arg(100'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void NestedWindowsByPieces(benchmark::State& state) { run(state, 100'000, 300, static_cast<int>(state.range(0))); }
BENCHMARK(NestedWindowsByPieces)->Arg(25)->Arg(50)->Arg(100)->Arg(200)->Arg(300)->Unit(benchmark::kMillisecond);

// The shapes the expansion that checks every media once per ref-clip takes seconds over: W × K ref-clips
// of M2 each walk all of M1.
void NestedWindowsSmall(benchmark::State& state) {
  run(state, 100'000, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(NestedWindowsSmall)->Args({10, 1})->Args({100, 1})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
