// Plays a click track through the preview on the default sound device and records that device's
// monitor with parec, then compares the playhead reports with what was heard: the interval between
// reports and the playhead's offset from the heard audio (positive: ahead of it).
//
//   pulseaudio -D; pactl load-module module-null-sink sink_name=probe; pactl set-default-sink probe
//   morvex-playhead-probe [--monitor probe.monitor] [--seconds 6]
//
// Prints one JSON object. The times of the recording come from when parec's data arrives (the
// earliest arrival bounds when a sample was heard), so the offset carries parec's own few
// milliseconds of delivery in its favour.
#include "engine/preview_playback.h"
#include "tests/support/media_fixtures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace morvex;

namespace {

constexpr int kRate = 48000;
constexpr double kClickEvery = 0.1;

struct Report {
  double wall;  // seconds on the probe's clock
  double position;
  bool playing;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t i = std::min(values.size() - 1, static_cast<std::size_t>(std::lround(p * double(values.size() - 1))));
  return values[i];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QString monitor = QStringLiteral("probe.monitor");
  double seconds = 6;
  const QStringList args = app.arguments();
  for (int i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == QLatin1String("--monitor")) monitor = args[i + 1];
    if (args[i] == QLatin1String("--seconds")) seconds = std::clamp(args[i + 1].toDouble(), 1.0, 60.0);
  }

  QTemporaryDir folder;
  const QString wav = folder.filePath(QStringLiteral("clicks.wav"));
  const auto frames = static_cast<std::int64_t>((seconds + 1) * kRate);
  const auto every = static_cast<std::int64_t>(kClickEvery * kRate);
  test::writeSoundFile(wav, test::SoundContainer::Wav, test::SampleEncoding::Float32,
                       test::AudioContent{kRate, 2, frames, [every](int, std::int64_t frame) {
                                            return frame > 0 && frame % every == 0 ? 0.8f : 0.0f;
                                          }});

  QElapsedTimer clock;
  clock.start();
  auto now = [&] { return double(clock.nsecsElapsed()) / 1e9; };

  // The recording: samples of the left channel and when each block arrived.
  std::vector<float> heard;
  std::vector<std::pair<double, std::int64_t>> arrivals;  // (wall, frames so far)
  QByteArray pending;
  QProcess parec;
  QObject::connect(&parec, &QProcess::readyReadStandardOutput, [&] {
    const double at = now();
    pending += parec.readAllStandardOutput();
    const qsizetype whole = pending.size() / 8 * 8;
    const auto* values = reinterpret_cast<const float*>(pending.constData());
    for (qsizetype i = 0; i < whole / 4; i += 2) heard.push_back(values[i]);
    pending.remove(0, whole);
    arrivals.emplace_back(at, static_cast<std::int64_t>(heard.size()));
  });
  parec.start(QStringLiteral("parec"), {QStringLiteral("-d"), monitor, QStringLiteral("--raw"),
                                        QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                                        QStringLiteral("--channels=2"), QStringLiteral("--latency-msec=5")});
  if (!parec.waitForStarted(5000)) {
    std::fprintf(stderr, "parec did not start\n");
    return 1;
  }

  std::vector<Report> reports;
  PreviewPlayback playback;
  playback.onChange = [&](double position, bool playing, bool) { reports.push_back({now(), position, playing}); };
  playback.onError = [&](const Error& error) {
    std::fprintf(stderr, "%s\n", qPrintable(error.description()));
    app.exit(1);
  };
  CutOutput output;
  const MediaTime length = MediaTime::fromSeconds(seconds + 1, kRate);
  output.pieces = {EditPiece(QUrl::fromLocalFile(wav), MediaTime::zero(), length, length, std::nullopt, 2)};
  output.keptRanges = {{0, seconds + 1}};
  output.duration = seconds + 1;
  output.sourceDuration = seconds + 1;

  QTimer::singleShot(500, [&] { playback.prepare(output); });  // the recording runs first
  bool started = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!started && playback.ready()) {
      started = true;
      playback.seek(0, true);
      QTimer::singleShot(static_cast<int>(seconds * 1000), [&] {
        playback.pause();
        QTimer::singleShot(300, [&] { app.exit(0); });
      });
    }
  });
  poll.start(5);
  const int status = app.exec();
  parec.kill();
  parec.waitForFinished();
  if (status != 0) return status;

  // When each recorded frame was heard, at the latest: the earliest arrival that holds it, less the
  // frames after it in that block.
  std::vector<double> suffixMin(arrivals.size());
  double best = INFINITY;
  for (std::size_t i = arrivals.size(); i-- > 0;) {
    best = std::min(best, arrivals[i].first - double(arrivals[i].second) / kRate);
    suffixMin[i] = best;
  }
  auto heardAt = [&](std::int64_t frame) -> double {
    const auto it = std::lower_bound(arrivals.begin(), arrivals.end(), frame,
                                     [](const auto& a, std::int64_t f) { return a.second < f; });
    if (it == arrivals.end()) return NAN;
    return double(frame) / kRate + suffixMin[static_cast<std::size_t>(it - arrivals.begin())];
  };
  // The clicks: the k-th one heard is the edited time k * 0.1 s.
  std::vector<std::pair<double, double>> clicks;  // (wall heard, edited time)
  for (std::size_t i = 1; i < heard.size(); ++i) {
    if (std::fabs(heard[i]) > 0.4f && std::fabs(heard[i - 1]) <= 0.4f)
      clicks.emplace_back(heardAt(static_cast<std::int64_t>(i)), double(clicks.size() + 1) * kClickEvery);
  }
  if (clicks.size() < 5) {
    std::fprintf(stderr, "only %zu clicks recorded: is %s the default sink's monitor?\n", clicks.size(), qPrintable(monitor));
    return 1;
  }

  // Intervals while the playhead moves; the wait for the device to start comes first and apart.
  std::vector<double> intervals, offsets;
  double previous = NAN, previousPosition = NAN, startup = NAN;
  for (const Report& report : reports) {
    if (!report.playing) {
      previous = NAN;
      continue;
    }
    if (!std::isnan(previous)) {
      if (report.position > previousPosition || !std::isnan(startup)) {
        if (std::isnan(startup)) {
          startup = (report.wall - previous) * 1000;
        } else {
          intervals.push_back((report.wall - previous) * 1000);
        }
      }
    }
    previous = report.wall;
    previousPosition = report.position;
    const auto after = std::lower_bound(clicks.begin(), clicks.end(), report.wall,
                                        [](const auto& c, double w) { return c.first < w; });
    if (after == clicks.begin() || after == clicks.end()) continue;
    const auto before = after - 1;
    const double heardTime = before->second + (report.wall - before->first) * (after->second - before->second) /
                                                  (after->first - before->first);
    offsets.push_back((report.position - heardTime) * 1000);
  }
  const auto within = std::count_if(intervals.begin(), intervals.end(), [](double v) { return std::fabs(v - 1000.0 / 30) <= 5; });
  std::printf(
      "{\"reports\": %zu, \"clicks\": %zu, \"startup_ms\": %.1f, \"interval_ms\": {\"median\": %.2f, \"p5\": %.2f, \"p95\": %.2f, "
      "\"max\": %.2f, \"within_5ms_of_33.3\": %.3f}, \"offset_ms\": {\"median\": %.2f, \"p5\": %.2f, \"p95\": %.2f, "
      "\"max\": %.2f}}\n",
      reports.size(), clicks.size(), startup, percentile(intervals, 0.5), percentile(intervals, 0.05),
      percentile(intervals, 0.95), percentile(intervals, 1.0),
      intervals.empty() ? 0.0 : double(within) / double(intervals.size()), percentile(offsets, 0.5),
      percentile(offsets, 0.05), percentile(offsets, 0.95), percentile(offsets, 1.0));
  return 0;
}
