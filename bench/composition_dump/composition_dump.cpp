// Prints the preview composition of the benchmark's pieces, every stored segment with its times as
// value/timescale, so that two builds' compositions can be compared with diff:
//   morvex-composition-dump <pieces> [mixed|wide] > out.txt
// With "mixed" the second source is of 44.1 kHz, with "wide" the third is also of 192 kHz (mono, to
// keep it small); each source's pieces have times in its own timescale.
#include "bench/preview_pieces.h"
#include "engine/preview_playback.h"
#include "tests/support/media_fixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using namespace morvex;

constexpr int kSameRates[3] = {48000, 48000, 48000};

QString timeText(MediaTime t) {
  if (!t.isNumeric()) return QStringLiteral("non-numeric(%1)").arg(static_cast<int>(t.kind));
  return QStringLiteral("%1/%2").arg(t.value).arg(t.timescale);
}

// The silence file's name is made afresh by each run: it is named by its role.
QString assetName(const CompositionSegment& segment) {
  if (segment.isEmpty()) return QStringLiteral("-");
  const QString name = segment.asset->url() ? QFileInfo(segment.asset->url()->toLocalFile()).fileName() : QString();
  return name.startsWith(QLatin1String("Morvex-silence-")) ? QStringLiteral("silence") : name;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  const char* mode = argc > 2 ? argv[2] : "";
  const int(&rates)[3] = std::strcmp(mode, "mixed") == 0 ? bench::kMixedRates
                         : std::strcmp(mode, "wide") == 0 ? bench::kWideMixedRates
                                                           : kSameRates;
  QTemporaryDir folder;
  QUrl sources[3];
  for (int i = 0; i < 3; ++i) {
    const QString path = folder.filePath(QStringLiteral("s%1.wav").arg(i + 1));
    test::writeSoundFile(path, test::SoundContainer::Wav, test::SampleEncoding::Int16,
                         test::AudioContent{rates[i], rates[i] > 48000 ? 1 : 2, 600 * rates[i], test::sine(220, 0.3, rates[i])});
    sources[i] = QUrl::fromLocalFile(path);
  }
  std::vector<QUrl> created;
  const auto composition = PreviewPlayback::composition(bench::manyPieces(sources, count, rates),
                                                        [&](const QUrl& url) { created.push_back(url); });
  const CompositionTrack& track = *composition->track();
  std::printf("pieces %d runs %zu duration %s\n", count, track.runs().size(),
              qPrintable(timeText(composition->duration())));
  for (const CompositionSegment& s : track.runs()) {
    std::printf("%s %d %s %s %s %s %lld\n", qPrintable(assetName(s)), s.track.streamIndex,
                qPrintable(timeText(s.source.start)), qPrintable(timeText(s.source.duration)),
                qPrintable(timeText(s.target.start)), qPrintable(timeText(s.target.duration)),
                static_cast<long long>(s.repeats));
  }
  for (const QUrl& url : created) QFile::remove(url.toLocalFile());
  return 0;
}
