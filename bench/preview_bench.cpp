// Preview figures: building a large composition, the channel-filtered copy of a long file beside
// ffmpeg writing the same CAF, from a seek to the first rendered sample, and the processor time of
// playing in real time.
#include "bench/preview_pieces.h"
#include "engine/preview_playback.h"
#include "platform/core/background_jobs.h"
#include "platform/player/composition_renderer.h"
#include "platform/player/player.h"
#include "tests/support/event_loop.h"
#include "tests/support/media_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <random>

namespace morvex {
namespace {

QTemporaryDir& folder() {
  static QTemporaryDir dir;
  return dir;
}

QUrl sourceFile(const QString& name, double seconds, int channels = 2, int rate = 48000) {
  const QString path = folder().filePath(name);
  if (!QFile::exists(path)) {
    test::writeSoundFile(path, test::SoundContainer::Wav, test::SampleEncoding::Int16,
                         test::AudioContent{rate, channels, static_cast<std::int64_t>(seconds * rate),
                                            test::sine(220, 0.3, rate)});
  }
  return QUrl::fromLocalFile(path);
}

// `count` pieces over three ten-minute sources (see preview_pieces.h); the other preview figures use 2,000.
std::vector<EditPiece> manyPieces(int count = 2000) {
  const QUrl sources[] = {sourceFile("s1.wav", 600), sourceFile("s2.wav", 600), sourceFile("s3.wav", 600)};
  return bench::manyPieces(sources, count);
}

// One composition of `pieces` an iteration, its temporary files removed after each.
void composeEachIteration(benchmark::State& state, const std::vector<EditPiece>& pieces) {
  test::ScopedTemporaryFolder temporary;
  for (auto _ : state) {
    std::vector<QUrl> created;
    auto composition = PreviewPlayback::composition(pieces, [&](const QUrl& url) { created.push_back(url); });
    benchmark::DoNotOptimize(composition);
    state.counters["segments"] = static_cast<double>(composition->track()->segments().size());
    for (const QUrl& url : created) QFile::remove(url.toLocalFile());
  }
}

// The time of one composition of as many pieces as the argument.
void BM_CompositionOfPieces(benchmark::State& state) {
  const std::vector<EditPiece> pieces = manyPieces(static_cast<int>(state.range(0)));
  composeEachIteration(state, pieces);
}
BENCHMARK(BM_CompositionOfPieces)->Unit(benchmark::kMillisecond)->Arg(2000)->Arg(20000)->Arg(200000)->Iterations(5);

// The same over sources of different rates, whose pieces' times have different timescales: the second
// argument 0 mixes 48 kHz and 44.1 kHz, 1 also 192 kHz (see preview_pieces.h).
void BM_CompositionOfMixedPieces(benchmark::State& state) {
  const bool wide = state.range(1) != 0;
  const QUrl sources[] = {sourceFile("s1.wav", 600), sourceFile("m2.wav", 600, 2, 44100),
                          wide ? sourceFile("w3.wav", 600, 1, 192000) : sourceFile("s3.wav", 600)};
  const std::vector<EditPiece> pieces = bench::manyPieces(sources, static_cast<int>(state.range(0)),
                                                          wide ? bench::kWideMixedRates : bench::kMixedRates);
  composeEachIteration(state, pieces);
}
BENCHMARK(BM_CompositionOfMixedPieces)
    ->Unit(benchmark::kMillisecond)
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Args({200000, 0})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Iterations(5);

double seconds(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

void BM_FilteredCopyOfOneHourBesideFfmpeg(benchmark::State& state) {
  const QUrl wav = sourceFile("hour.wav", 3600);
  test::ScopedTemporaryFolder temporary;
  const QString reference = folder().filePath(QStringLiteral("reference.caf"));
  for (auto _ : state) {
    QElapsedTimer ffmpeg;
    ffmpeg.start();
    const int status = QProcess::execute(QStringLiteral("ffmpeg"),
                                         {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                          QStringLiteral("-y"), QStringLiteral("-i"), wav.toLocalFile(),
                                          QStringLiteral("-c:a"), QStringLiteral("pcm_f32le"), reference});
    const double ffmpegSeconds = seconds(ffmpeg);
    QFile::remove(reference);
    QElapsedTimer ours;
    ours.start();
    std::vector<QUrl> created;
    auto copy = PreviewPlayback::filteredPreview(std::make_shared<MediaAsset>(wav), {1}, 2,
                                                 [&](const QUrl& url) { created.push_back(url); });
    const double oursSeconds = seconds(ours);
    for (const QUrl& url : created) QFile::remove(url.toLocalFile());
    state.SetIterationTime(oursSeconds);
    std::fprintf(stderr, "filtered copy %.2f s, ffmpeg %.2f s, ratio %.2f\n", oursSeconds, ffmpegSeconds,
                 oursSeconds / ffmpegSeconds);
    state.counters["ours_s"] = oursSeconds;
    state.counters["ffmpeg_s"] = status == 0 ? ffmpegSeconds : -1;
    state.counters["ratio"] = status == 0 ? oursSeconds / ffmpegSeconds : -1;
  }
}
BENCHMARK(BM_FilteredCopyOfOneHourBesideFfmpeg)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

// From a seek anywhere in the 2,000-piece composition to its first rendered block (1,024 frames).
void BM_SeekToFirstRenderedSample(benchmark::State& state) {
  test::ScopedTemporaryFolder temporary;
  std::vector<QUrl> created;
  std::shared_ptr<const AudioComposition> composition =
      PreviewPlayback::composition(manyPieces(), [&](const QUrl& url) { created.push_back(url); });
  CompositionRenderer renderer(composition);
  std::mt19937 random(3);
  std::vector<float> block(1024 * 2);
  double worst = 0;
  for (auto _ : state) {
    const std::int64_t frame = static_cast<std::int64_t>(random() % static_cast<unsigned>(renderer.totalFrames()));
    QElapsedTimer t;
    t.start();
    renderer.seek(frame);
    benchmark::DoNotOptimize(renderer.render(block.data(), 1024));
    worst = std::max(worst, seconds(t));
  }
  state.counters["worst_ms"] = worst * 1000;
  for (const QUrl& url : created) QFile::remove(url.toLocalFile());
}
BENCHMARK(BM_SeekToFirstRenderedSample)->Unit(benchmark::kMillisecond)->Iterations(200);

// The same through the player: from seekToTime to its completion on the main thread (the output
// thread seeks and decodes the first block before it reports).
void BM_PlayerSeekToCompletion(benchmark::State& state) {
  test::ensureApplication();
  test::ScopedTemporaryFolder temporary;
  std::vector<QUrl> created;
  auto composition = PreviewPlayback::composition(manyPieces(), [&](const QUrl& url) { created.push_back(url); });
  const double total = composition->duration().seconds();
  Player player(std::make_unique<ManualAudioOutput>());
  auto* item = new PlayerItem(composition);
  player.replaceCurrentItem(item);
  test::waitUntil([&] { return item->status() != PlayerItem::Status::Unknown; });
  std::mt19937 random(5);
  double worst = 0;
  for (auto _ : state) {
    const double target = (random() % 100000) / 100000.0 * total;
    bool done = false;
    QElapsedTimer t;
    t.start();
    player.seekToTime(MediaTime::fromSeconds(target, 60000), MediaTime::zero(), MediaTime::zero(),
                      [&](bool) { done = true; });
    test::waitUntil([&] { return done; });
    worst = std::max(worst, seconds(t));
  }
  state.counters["worst_ms"] = worst * 1000;
  player.replaceCurrentItem(nullptr);
  for (const QUrl& url : created) QFile::remove(url.toLocalFile());
}
BENCHMARK(BM_PlayerSeekToCompletion)->Unit(benchmark::kMillisecond)->Iterations(100);

double processSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Plays the preview of the 2,000 pieces in real time through the default output (the device, or
// the silent real-time output where there is none) and reports the process's processor time as a
// share of one core.
void BM_PlayingInRealTime(benchmark::State& state) {
  test::ensureApplication();
  test::ScopedTemporaryFolder temporary;
  CutOutput output;
  output.pieces = manyPieces();
  double edited = 0;
  for (const EditPiece& p : output.pieces) edited += p.timelineDuration.seconds();
  output.keptRanges = {{0, edited}};
  output.duration = edited;
  PreviewPlayback playback;
  playback.prepare(output);
  test::waitUntil([&] { return playback.ready(); });
  for (auto _ : state) {
    playback.seek(100);
    test::waitUntil([&] { return playback.playing(); });
    const double cpu0 = processSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;  // sleeps between events, as the application's loop does
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const double share = (processSeconds() - cpu0) / seconds(wall);
    state.SetIterationTime(seconds(wall));
    state.counters["cpu_percent"] = share * 100;
    state.counters["heard_s"] = playback.player().currentTime().seconds() - 100;
    playback.pause();
  }
}
BENCHMARK(BM_PlayingInRealTime)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace morvex

BENCHMARK_MAIN();
