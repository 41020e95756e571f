// Media files as a hostile user might hand them over: something other than a regular file, a header
// that asks for gigabytes, a list posing as media that names other files or URLs, an MP3 whose encoder
// delay the two reading paths must treat alike.

#include "platform/media/asset_reader.h"
#include "platform/media/audio_file.h"
#include "platform/media/media_asset.h"
#include "platform/media/media_limits.h"
#include "platform/player/audio_composition.h"
#include "platform/player/composition_renderer.h"
#include "tests/support/media_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavutil/error.h>
}

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvex {
namespace {

// Runs `open`; should it still be waiting after a generous time (a FIFO opened for reading blocks until
// a writer comes), a watchdog opens and closes the FIFO's other end so that it returns, and the test
// fails instead of hanging.
bool returnsWithoutAWriter(const QByteArray& fifo, const std::function<void()>& open) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  std::atomic<bool> rescued = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (changed.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) return;
    // Still inside open(): be the writer it waits for, with nothing to say.
    while (!done) {
      const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        rescued = true;
        ::close(fd);
      }
      changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; });
    }
  });
  open();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  changed.notify_all();
  watchdog.join();
  return !rescued;
}

TEST(HostileMedia, ANonRegularFileIsRefusedWithoutWaiting) {
  QTemporaryDir dir;
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("fifo")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << std::strerror(errno);
  // Every extension, so that both the libsndfile and the FFmpeg way of opening are tried.
  for (const char* name : {"pipe.wav", "pipe.aiff", "pipe.m4a", "pipe.mp3", "pipe.mov"}) {
    const QString link = dir.filePath(QString::fromLatin1(name));
    ASSERT_TRUE(QFile::link(QString::fromUtf8(fifo), link));
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));

  for (const char* name : {"fifo", "pipe.wav", "pipe.aiff", "pipe.m4a", "pipe.mp3", "pipe.mov", "folder.wav"}) {
    SCOPED_TRACE(name);
    const QUrl url = QUrl::fromLocalFile(dir.filePath(QString::fromLatin1(name)));
    const char* const waited = "still waiting in open() after 10 s";
    const bool asset = returnsWithoutAWriter(fifo, [&] {
      const MediaAsset opened(url);
      EXPECT_TRUE(opened.audioTracks().empty());
      EXPECT_FALSE(opened.inspectionError().isEmpty());
    });
    EXPECT_TRUE(asset) << "MediaAsset " << waited;
    const bool reader = returnsWithoutAWriter(fifo, [&] {
      // A reader on a track the caller believes in: the file itself is refused.
      const MediaAsset named(url);
      MediaTrack track;
      track.streamIndex = 0;
      EXPECT_THROW(AssetReader(named, track), PlatformError);
    });
    EXPECT_TRUE(reader) << "AssetReader " << waited;
    const bool audioFile = returnsWithoutAWriter(fifo, [&] {
      try {
        AudioFile file(url);
        ADD_FAILURE() << "opened";
      } catch (const PlatformError& e) {
        EXPECT_NE(e.code(), 0);
        EXPECT_FALSE(e.description().isEmpty());
      }
    });
    EXPECT_TRUE(audioFile) << "AudioFile " << waited;
  }
}

TEST(HostileMedia, ASymbolicLinkToARegularFileStillOpens) {
  QTemporaryDir dir;
  const QString real = dir.filePath(QStringLiteral("real.wav"));
  test::writeSoundFile(real, test::SoundContainer::Wav, test::SampleEncoding::Int16,
                       {8000, 1, 800, test::constant(0.25f)});
  for (const char* name : {"link.wav", "link.mov"}) {
    SCOPED_TRACE(name);
    const QString link = dir.filePath(QString::fromLatin1(name));
    ASSERT_TRUE(QFile::link(real, link));
    const MediaAsset asset(QUrl::fromLocalFile(link));
    ASSERT_EQ(asset.audioTracks().size(), 1u) << asset.inspectionError().toStdString();
    AssetReader reader(asset, asset.audioTracks()[0]);
    ASSERT_TRUE(reader.startReading());
    EXPECT_TRUE(reader.copyNextSampleBuffer().has_value());
    AudioFile file(QUrl::fromLocalFile(link));
    EXPECT_EQ(file.length(), 800);
  }
}

QByteArray le32(std::uint32_t v) {
  QByteArray b(4, '\0');
  for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
  return b;
}
QByteArray le16(std::uint16_t v) { return le32(v).left(2); }

// A mono 16-bit WAV written by hand, so that its header may say what no writer would; `chunks` go
// between the format and the data.
QByteArray wav(std::uint32_t rate, const QByteArray& samples, const QByteArray& chunks = {}) {
  const QByteArray fmt = le16(1) + le16(1) + le32(rate) + le32(rate * 2u) + le16(2) + le16(16);
  QByteArray body = "WAVE";
  body += "fmt " + le32(static_cast<std::uint32_t>(fmt.size())) + fmt + chunks;
  body += "data" + le32(static_cast<std::uint32_t>(samples.size())) + samples;
  return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A WAV that libsndfile refuses (its INFO tag hides the data chunk) and whose tag claims 1.7 GB:
// FFmpeg's WAV demuxer would allocate and clear all of it before failing.
QByteArray wavWithAHugeTag() {
  const std::uint32_t tagSize = 0x66666666;
  return wav(8000, QByteArray(4000, '\0'),
             "LIST" + le32(4 + 8 + tagSize) + "INFO" + "INAM" + le32(tagSize) + QByteArray(16, 'x'));
}

void writeBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  ASSERT_EQ(file.write(bytes), bytes.size());
}

long peakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(HostileMedia, AHeaderThatAsksForGigabytesFailsWithoutTakingThem) {
  // The start-up limit is in force in this process as in the deliverables.
  EXPECT_FALSE(test::ffmpegAllocates(kMaximumMediaAllocation + 1));

  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("tag.wav"));
  writeBytes(path, wavWithAHugeTag());
  const long before = peakResidentKilobytes();
  try {
    AudioFile file(QUrl::fromLocalFile(path));
    ADD_FAILURE() << "opened";
  } catch (const PlatformError& e) {
    // Neither reader could: the libsndfile refusal is the one reported.
    EXPECT_EQ(e.domain(), QStringLiteral("libsndfile"));
  }
  const MediaAsset asset(QUrl::fromLocalFile(path));
  EXPECT_TRUE(asset.audioTracks().empty());
  // 1.7 GB cleared would show in the peak; the limit leaves it at what reading a small file takes.
  EXPECT_LT(peakResidentKilobytes() - before, 256L * 1024);
}

// A rate of 2 GHz is positive and finite, so it is read; the distances between frames are reckoned in
// 64 bits (2 × the rate does not fit in 32). The WAV goes the FFmpeg way under another extension.
TEST(HostileMedia, AnExtremeSampleRateReadsAndSeeks) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("fast.m4a"));
  QByteArray samples;
  for (int i = 0; i < 4000; ++i) samples += le16(static_cast<std::uint16_t>(i * 8));
  writeBytes(path, wav(2'000'000'000u, samples));
  AudioFile file(QUrl::fromLocalFile(path));
  EXPECT_EQ(file.processingFormat().sampleRate, 2e9);
  ASSERT_EQ(file.length(), 4000);
  AudioPCMBuffer buffer(1, 100);
  for (const std::int64_t at : {std::int64_t(3000), std::int64_t(10), std::int64_t(3999)}) {
    file.setFramePosition(at);
    file.read(buffer, 100);
    ASSERT_GE(buffer.frameLength(), 1) << at;
    EXPECT_FLOAT_EQ(buffer.floatChannelData()[0][0], float(at * 8) / 32768.0f) << at;
  }
}

// The limit holds for the whole process: the preview of a long compressed source (its index grows with
// its length) still plays to its end.
TEST(HostileMedia, ALongSourceStillPreviewsUnderTheAllocationLimit) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("long.m4a"));
  const int rate = 8000;
  const std::int64_t minutes = 5;
  test::writeMovie(path, {{{{rate, 1, minutes * 60 * rate, test::sine(440, 0.5, rate)}, test::AudioCodec::Aac}}});
  auto asset = std::make_shared<MediaAsset>(QUrl::fromLocalFile(path));
  ASSERT_EQ(asset->audioTracks().size(), 1u) << asset->inspectionError().toStdString();
  auto composition = std::make_shared<AudioComposition>();
  CompositionTrack* track = composition->addMutableTrack();
  const MediaTime lastSecond(minutes * 60 - 1, 1);
  track->insertTimeRange({lastSecond, MediaTime(1, 2)}, asset, asset->audioTracks().front(), MediaTime::zero());
  CompositionRenderer renderer(composition);
  const std::vector<float> out = renderer.renderRange(MediaTime::zero(), MediaTime(1, 2));
  ASSERT_FALSE(out.empty());
  double sum = 0;
  for (float v : out) sum += double(v) * v;
  // The sine's level (0.5 peak, about -9 dBFS), not silence.
  EXPECT_NEAR(std::sqrt(sum / double(out.size())), 0.5 / std::sqrt(2.0), 0.05);
}


// An HTTP server on 127.0.0.1, run by the test itself: it answers every connection with 404 and counts
// them, so that a test can tell whether anything tried to reach it.
class LocalHttpServer {
 public:
  LocalHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(stop_, O_CLOEXEC) != 0)
      throw std::runtime_error(std::string("local server: ") + std::strerror(errno));
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stop();
    for (int fd : {listener_, stop_[0], stop_[1]})
      if (fd >= 0) ::close(fd);
  }

  int port() const { return port_; }

  // Answers every connection already made (a client's connect has completed, and the connection waits in
  // the queue, before the client's own call returns), stops, and says how many there were.
  int stop() {
    if (thread_.joinable()) {
      const char byte = 0;
      if (::write(stop_[1], &byte, 1) != 1) ADD_FAILURE() << "could not stop the local server";
      thread_.join();
    }
    return connections_;
  }

 private:
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Waiting connections go before the stop, so that none is left uncounted.
      if (fds[0].revents & POLLIN) {
        answer(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        continue;
      }
      if (fds[1].revents) return;
    }
  }

  void answer(int fd) {
    if (fd < 0) return;
    ++connections_;
    // Whatever the request says (a client that sends nothing is given up on after 5 s).
    timeval patience{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    QByteArray request;
    char chunk[1024];
    while (!request.contains("\r\n\r\n")) {
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      request.append(chunk, got);
    }
    static const char reply[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::send(fd, reply, sizeof reply - 1, MSG_NOSIGNAL);
    ::close(fd);
  }

  int listener_ = -1;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

QString fileURL(const QString& path) { return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded); }

// An HLS playlist of one segment, as a demuxer of playlists would take it.
QByteArray playlist(const QString& segment) {
  return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXTINF:10.0,\n" + segment.toUtf8() +
         "\n#EXT-X-ENDLIST\n";
}

// A file that poses as media under any extension but is a list of other inputs: reading it must read
// nothing but its own bytes, and fail as any unreadable media file does.
TEST(HostileMedia, AListPosingAsMediaOpensNothingElse) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("elsewhere")));
  // Real media outside every check (a transport stream, as a playlist's segments are), and beside the
  // list; a FIFO that would block whoever opens it.
  const test::AudioContent tone{8000, 1, 16000, test::sine(440, 0.5, 8000)};
  const QString outside = dir.filePath(QStringLiteral("elsewhere/seg.ts"));
  test::writeMovie(outside, {{{tone, test::AudioCodec::Aac}}});
  const QString beside = dir.filePath(QStringLiteral("beside.wav"));
  test::writeSoundFile(beside, test::SoundContainer::Wav, test::SampleEncoding::Int16, tone);
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("elsewhere/pipe.ts")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << std::strerror(errno);
  LocalHttpServer server;

  struct Case {
    const char* label;
    const char* stem;
    QByteArray content;
  };
  const Case cases[] = {
      {"a playlist naming a file outside", "abs", playlist(fileURL(outside))},
      {"a playlist naming a URL", "http",
       playlist(QStringLiteral("http://127.0.0.1:%1/seg.ts").arg(server.port()))},
      {"a playlist naming a FIFO", "fifo", playlist(fileURL(QFile::decodeName(fifo)))},
      {"an ffconcat list naming the file beside it", "concat", "ffconcat version 1.0\nfile beside.wav\n"},
  };
  char invalid[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(AVERROR_INVALIDDATA, invalid, sizeof invalid);
  for (const Case& c : cases) {
    // libsndfile's extensions first go to libsndfile; its own refusal is the one reported.
    for (const char* extension : {"mov", "mp4", "m4a", "mp3", "wav", "caf", "aif"}) {
      SCOPED_TRACE(std::string(c.label) + " as ." + extension);
      const QString path = dir.filePath(QString::fromLatin1(c.stem) + QLatin1Char('.') + QLatin1String(extension));
      writeBytes(path, c.content);
      const QUrl url = QUrl::fromLocalFile(path);
      const bool sndfile = std::strcmp(extension, "wav") == 0 || std::strcmp(extension, "caf") == 0 ||
                           std::strcmp(extension, "aif") == 0;
      const bool returned = returnsWithoutAWriter(fifo, [&] {
        const MediaAsset asset(url);
        EXPECT_TRUE(asset.audioTracks().empty());
        EXPECT_EQ(asset.inspectionError(), QString::fromUtf8(invalid));
        MediaTrack track;
        track.streamIndex = 0;
        try {
          AssetReader reader(asset, track);
          ADD_FAILURE() << "the reader opened it";
        } catch (const PlatformError& e) {
          EXPECT_EQ(e.domain(), QStringLiteral("FFmpeg"));
          EXPECT_EQ(e.code(), AVERROR_INVALIDDATA);
        }
        try {
          AudioFile file(url);
          ADD_FAILURE() << "opened as an audio file, " << file.length() << " frames";
        } catch (const PlatformError& e) {
          EXPECT_EQ(e.domain(), sndfile ? QStringLiteral("libsndfile") : QStringLiteral("FFmpeg"));
          if (!sndfile) {
            EXPECT_EQ(e.code(), AVERROR_INVALIDDATA);
          }
        }
      });
      EXPECT_TRUE(returned) << "still waiting for the FIFO's writer after 10 s";
    }
  }
  EXPECT_EQ(server.stop(), 0) << "connections made to the local server";
}

struct Samples {
  std::vector<std::int64_t> starts;  // each buffer's first frame on the file's timeline
  std::vector<std::int64_t> counts;  // and its number of frames
  std::vector<float> frames;         // channel 0, all buffers in order
};

Samples readAsset(const QString& path, std::optional<MediaTimeRange> range = std::nullopt) {
  Samples out;
  const MediaAsset asset(QUrl::fromLocalFile(path));
  EXPECT_EQ(asset.audioTracks().size(), 1u) << asset.inspectionError().toStdString();
  if (asset.audioTracks().empty()) return out;
  EXPECT_EQ(asset.audioTracks()[0].timeRange.start, MediaTime::zero());
  AssetReader reader(asset, asset.audioTracks()[0]);
  if (range) reader.setTimeRange(*range);
  EXPECT_TRUE(reader.startReading());
  while (auto buffer = reader.copyNextSampleBuffer()) {
    const auto audio = *buffer->formatDescription->audio;
    const MediaTime stamp = buffer->presentationTimeStamp;
    out.starts.push_back(stamp.value * static_cast<std::int64_t>(audio.sampleRate) / stamp.timescale);
    const auto* f = reinterpret_cast<const float*>(buffer->data->constData());
    const qsizetype n = buffer->data->size() / 4 / audio.channelsPerFrame;
    for (qsizetype j = 0; j < n; ++j) out.frames.push_back(f[j * audio.channelsPerFrame]);
    out.counts.push_back(n);
  }
  EXPECT_EQ(reader.status(), AssetReader::Status::Completed);
  return out;
}

std::vector<float> readAudioFile(const QString& path, std::int64_t from = 0) {
  AudioFile file(QUrl::fromLocalFile(path));
  file.setFramePosition(from);
  AudioPCMBuffer buffer(file.processingFormat().channelCount, 8192);
  std::vector<float> out;
  for (;;) {
    file.read(buffer, 8192);
    if (buffer.frameLength() == 0) break;
    out.insert(out.end(), buffer.floatChannelData()[0], buffer.floatChannelData()[0] + buffer.frameLength());
  }
  return out;
}

std::int64_t firstLoud(const std::vector<float>& s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (std::abs(s[i]) > 0.1f) return static_cast<std::int64_t>(i);
  return -1;
}

TEST(HostileMedia, BothPathsPlaceAnMp3OnTheSameTimeline) {
  if (!test::canWriteMp3()) GTEST_SKIP() << "this FFmpeg has no libmp3lame encoder to write the fixture";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("onset.mp3"));
  const int rate = 44100;
  const std::int64_t onset = 30000;
  test::writeMp3(path, {rate, 2, 2 * rate, [=](int, std::int64_t frame) {
                          return frame < onset ? 0.0f
                                               : static_cast<float>(0.5 * std::sin(2 * M_PI * 440.0 * double(frame) / rate));
                        }});

  // The whole file: the first sample at 0, then the same samples at the same positions on both paths
  // (one decoder, started at the top either way), and the burst where it was written.
  const Samples asset = readAsset(path);
  const std::vector<float> file = readAudioFile(path);
  ASSERT_FALSE(asset.starts.empty());
  EXPECT_EQ(asset.starts.front(), 0);
  ASSERT_EQ(asset.frames.size(), file.size());
  size_t next = 0;
  for (size_t b = 0; b < asset.starts.size(); ++b)
    for (std::int64_t j = 0; j < asset.counts[b]; ++j, ++next) {
      const std::int64_t position = asset.starts[b] + j;
      ASSERT_TRUE(position >= 0 && position < std::int64_t(file.size())) << "position " << position;
      ASSERT_EQ(asset.frames[next], file[size_t(position)]) << "position " << position;
    }
  EXPECT_NEAR(double(firstLoud(file)), double(onset), 64.0);

  // A range that starts before the burst: both paths put the burst at the same offset from its start.
  const std::int64_t from = rate / 2;
  const Samples ranged = readAsset(path, MediaTimeRange{MediaTime(from, rate), MediaTime(rate, rate)});
  ASSERT_FALSE(ranged.starts.empty());
  EXPECT_EQ(ranged.starts.front(), from);
  const std::vector<float> fileRanged = readAudioFile(path, from);
  EXPECT_NEAR(double(firstLoud(ranged.frames)), double(onset - from), 2.0);
  EXPECT_NEAR(double(firstLoud(fileRanged)), double(onset - from), 2.0);
}

}  // namespace
}  // namespace morvex
