// Loading and saving an FCPXML document just under the 99,999,999-byte limit: many events of browser
// clips, many assets with their media reps and metadata, and one project of thousands of clips.
// bench/project_load.sh measures the same through morvex-bench beside xmllint.
#include "engine/project.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QUrl>

namespace {

// The exact size of the finished document: the padding comment at the end brings the total to this
// many bytes.
constexpr qsizetype kLimit = 99'999'999;

QByteArray largeDocument() {
  QByteArray doc;
  // The finished document is exactly kLimit bytes, so this one reservation covers every append
  // below.
  doc.reserve(kLimit);
  doc += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n  <resources>\n"
         "    <format id=\"r1\" name=\"FFVideoFormat1080p2997\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\"/>\n";
  // Asset ids run a0 to a59999; each uid is the index left-padded with zeros to 32 characters.
  constexpr int kAssets = 60000;
  for (int i = 0; i < kAssets; ++i) {
    const QByteArray n = QByteArray::number(i);
    doc += "    <asset id=\"a" + n + "\" name=\"Interview take " + n + "\" uid=\"" + n.rightJustified(32, '0') +
           "\" start=\"0s\" duration=\"3600/1s\" hasVideo=\"1\" format=\"r1\" hasAudio=\"1\" audioSources=\"1\" "
           "audioChannels=\"2\" audioRate=\"48000\">\n      <media-rep kind=\"original-media\" src=\"file:///Volumes/Media/Card%20" +
           QByteArray::number(i % 40) + "/A" + n + ".mov\"/>\n      <metadata>\n        <md key=\"com.apple.proapps.studio.reel\" value=\"" +
           QByteArray::number(i % 99) + "\"/>\n      </metadata>\n    </asset>\n";
  }
  doc += "  </resources>\n  <library>\n    <event name=\"Edit\">\n      <project name=\"Large\" uid=\"U\" modDate=\"2024\">\n"
         "        <sequence format=\"r1\" duration=\"200200000/30000s\" tcStart=\"0s\">\n          <spine>\n";
  // Clips abut: clip i starts at i*10010/30000 s and lasts 10010/30000 s, so the last of the
  // 20,000 ends at 200,200,000/30000 s, the sequence duration written above.
  for (int i = 0; i < 20000; ++i) {
    const QByteArray n = QByteArray::number(i);
    doc += "            <asset-clip ref=\"a" + QByteArray::number(i % kAssets) + "\" offset=\"" + QByteArray::number(i * 10010) +
           "/30000s\" name=\"Clip " + n + "\" duration=\"10010/30000s\" format=\"r1\" audioRole=\"dialogue\">\n"
           "              <adjust-volume amount=\"-3dB\"/>\n            </asset-clip>\n";
  }
  doc += "          </spine>\n        </sequence>\n      </project>\n    </event>\n";
  const QByteArray tail = "  </library>\n</fcpxml>\n";
  // Events of 50 browser clips are added until the next would leave no room for the tail and the 7
  // bytes of "<!--" and "-->".
  for (int e = 0;; ++e) {
    QByteArray event = "    <event name=\"Day " + QByteArray::number(e) + "\">\n";
    for (int k = 0; k < 50; ++k)
      event += "      <asset-clip ref=\"a" + QByteArray::number((e * 50 + k) % kAssets) + "\" name=\"Browser clip " +
               QByteArray::number(k) + "\" duration=\"3600/1s\" start=\"0s\" format=\"r1\" audioRole=\"dialogue\">\n"
               "        <keyword start=\"0s\" duration=\"10s\" value=\"Interview\"/>\n      </asset-clip>\n";
    event += "    </event>\n";
    if (doc.size() + event.size() + tail.size() + 7 > kLimit) break;
    doc += event;
  }
  // Pads with spaces inside one comment so that the total is exactly kLimit. The check above
  // leaves the count non-negative once any event has been added.
  doc += "<!--" + QByteArray(kLimit - doc.size() - tail.size() - 7, ' ') + "-->";
  doc += tail;
  return doc;
}

// Built on first use and kept for the process, so its construction falls outside every timed loop.
const QByteArray& document() {
  static const QByteArray doc = largeDocument();
  return doc;
}

void BM_LoadLargeProject(benchmark::State& state) {
  const QByteArray& doc = document();
  for (auto _ : state) {
    auto project = morvex::Project::fromData(doc, QUrl::fromLocalFile(QStringLiteral("/Users/a/Edit/")));
    benchmark::DoNotOptimize(project);
  }
  // Reports throughput over the whole document for each parse.
  state.SetBytesProcessed(state.iterations() * doc.size());
}
BENCHMARK(BM_LoadLargeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SourceMediaURLs(benchmark::State& state) {
  // Parsed once before the loop, so only the URL collection is timed.
  auto project = morvex::Project::fromData(document(), std::nullopt);
  for (auto _ : state) benchmark::DoNotOptimize(project->sourceMediaURLs());
}
BENCHMARK(BM_SourceMediaURLs)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SerializeLargeProject(benchmark::State& state) {
  auto project = morvex::Project::fromData(document(), std::nullopt);
  // Only serialization of the already parsed project is timed, not its parse.
  for (auto _ : state) benchmark::DoNotOptimize(project->serialize());
}
BENCHMARK(BM_SerializeLargeProject)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
