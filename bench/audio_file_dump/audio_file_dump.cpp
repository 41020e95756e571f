// Prints what the audio-file path reads from each file named: its format, length and start, a digest of
// every frame read whole, digests of reads after seeks (forward, back, far), and digests of the levels
// that the analysis reports for the whole file and for a range from a later point. Two builds' outputs
// for the same files are equal exactly when both read the same frames at the same positions.
//
// usage: morvex-audio-file-dump FILE...

#include "engine/audio_analysis.h"
#include "platform/core/deliverable.h"
#include "platform/core/error.h"
#include "platform/media/audio_file.h"

#include <QFileInfo>
#include <QUrl>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace morvex {
const char kDeliverableName[] = "Morvex";
}

using namespace morvex;

namespace {

struct Digest {
  std::uint64_t h = 1469598103934665603ull;
  void add(const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211ull;
  }
};

// "COUNT WHAT DIGEST", the line printed for one reading.
std::string counted(std::int64_t count, const char* what, const Digest& d) {
  char text[64];
  std::snprintf(text, sizeof text, "%lld %s %016llx", static_cast<long long>(count), what,
                static_cast<unsigned long long>(d.h));
  return text;
}

// Reads `frames` frames from the current position; returns the digest and the frames read.
std::string readDigest(AudioFile& file, std::int64_t frames) {
  const int c = file.processingFormat().channelCount;
  AudioPCMBuffer buffer(c, 8192);
  Digest d;
  std::int64_t got = 0;
  try {
    while (got < frames) {
      file.read(buffer, std::min<std::int64_t>(8192, frames - got));
      if (buffer.frameLength() == 0) break;
      for (int ch = 0; ch < c; ++ch) d.add(buffer.floatChannelData()[ch], sizeof(float) * size_t(buffer.frameLength()));
      got += buffer.frameLength();
    }
  } catch (const Error& e) {
    return "error after " + std::to_string(got) + ": " + e.description().toStdString();
  }
  return counted(got, "frames", d);
}

std::string analysisDigest(const QUrl& url, double start, double duration) {
  Digest d;
  std::int64_t count = 0;
  try {
    const std::vector<Span> spans = AudioAnalysis::audioFileSilences(
        url, MediaTime::fromSeconds(start, 48000), MediaTime::fromSeconds(duration, 48000), -40.0f, std::nullopt,
        std::nullopt, nullptr, [&](const AudioLevel& level) {
          d.add(&level.start, sizeof level.start);
          d.add(&level.end, sizeof level.end);
          d.add(&level.db, sizeof level.db);
          ++count;
        });
    for (const Span& s : spans) {
      d.add(&s.start, sizeof s.start);
      d.add(&s.end, sizeof s.end);
    }
  } catch (const Error& e) {
    return "error after " + std::to_string(count) + " levels: " + e.description().toStdString();
  }
  return counted(count, "levels", d);
}

}  // namespace

// morvex-audio-file-dump --raw FILE AT FRAMES OUT: the first channel's frames from AT, as 32-bit floats.
int raw(char** argv) {
  AudioFile file(QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[2])).absoluteFilePath()));
  const std::int64_t at = std::atoll(argv[3]);
  const std::int64_t frames = std::atoll(argv[4]);
  file.setFramePosition(at);
  AudioPCMBuffer buffer(file.processingFormat().channelCount, frames);
  file.read(buffer, frames);
  FILE* out = std::fopen(argv[5], "wb");
  if (!out) return 1;
  std::fwrite(buffer.floatChannelData()[0], sizeof(float), size_t(buffer.frameLength()), out);
  std::fclose(out);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--raw") == 0) return raw(argv);
  for (int i = 1; i < argc; ++i) {
    const QString path = QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    const QUrl url = QUrl::fromLocalFile(path);
    std::printf("%s\n", argv[i]);
    try {
      AudioFile file(url);
      const auto format = file.processingFormat();
      const std::int64_t length = file.length();
      std::printf("  format %g Hz %d ch, length %lld, offset %lld\n", format.sampleRate, format.channelCount,
                  static_cast<long long>(length), static_cast<long long>(file.presentationOffset()));
      std::printf("  whole: %s\n", readDigest(file, length + 1).c_str());
      // Later points, far and near, then back.
      const std::int64_t rate = std::int64_t(format.sampleRate);
      for (std::int64_t at : {length / 2, length / 2 + 3 * rate + 17, length * 7 / 8, length / 3 + 1, std::int64_t(5),
                              length - 1000, length / 5 + 4321}) {
        if (at < 0 || at > length) continue;
        std::string result;
        try {
          file.setFramePosition(at);
          result = readDigest(file, 3 * rate);
        } catch (const Error& e) {
          result = "seek error: " + e.description().toStdString();
        }
        std::printf("  at %lld: %s\n", static_cast<long long>(at), result.c_str());
      }
    } catch (const Error& e) {
      std::printf("  open error: %s\n", e.description().toStdString().c_str());
    }
    std::printf("  analysis whole: %s\n", analysisDigest(url, 0, 1.0e7).c_str());
    std::printf("  analysis later: %s\n", analysisDigest(url, 2.5, 1.0e7).c_str());
    std::fflush(stdout);
  }
  return 0;
}
