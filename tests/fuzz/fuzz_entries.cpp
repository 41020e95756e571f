/*
 * Fuzz entry points that turn raw bytes into a project document, a pair of FCPXML time texts or a
 * media file, and drive the engine through them. Each step runs inside guarded, which treats an
 * Error as an ordinary refusal and reports any other escaping exception as a finding.
 * projectRoundTrip loads, serialises and reloads a project, compares name and duration, then runs
 * checkClips on both copies. timeText reads, writes and rereads times and exercises their
 * arithmetic. mediaBytes writes the bytes to a file in a per-process temporary folder and reads it
 * through both the asset reader and the audio-file reader, each capped at kMaximumFrames.
 */
#include "tests/fuzz/fuzz_entries.h"

#include "engine/fcpxml_time.h"
#include "engine/project.h"
#include "engine/xml.h"
#include "platform/core/error.h"
#include "platform/core/media_time.h"
#include "platform/media/asset_reader.h"
#include "platform/media/audio_file.h"
#include "platform/media/media_asset.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <typeinfo>

#include <sys/stat.h>
#include <unistd.h>

namespace morvex::fuzz {

namespace {

// Runs one step: an Error is an ordinary refusal; anything else escaping is a finding.
Finding guarded(const char* step, const std::function<void()>& body) {
  try {
    body();
    return std::nullopt;
  } catch (const Error&) {
    return std::nullopt;
  } catch (const std::exception& e) {
    // The dynamic type name tells which exception escaped, since what() alone may not.
    return std::string(step) + ": " + typeid(e).name() + " escaped: " + e.what();
  } catch (...) {
    return std::string(step) + ": a non-standard exception escaped";
  }
}

// Finds the resource whose element name is format and whose id equals the sequence's format
// attribute, returning the first such match. It yields nothing when the attribute, the resources
// or a match is absent.
std::optional<XmlElement> formatOf(const Project& project) {
  const auto id = attr(project.sequence(), QStringLiteral("format"));
  if (!id || !project.resources()) return std::nullopt;
  for (const XmlElement& child : elements(*project.resources()))
    if (child.name() == QLatin1String("format") && attr(child, QStringLiteral("id")) == id) return child;
  return std::nullopt;
}

// The checks that the cut applies to each clip, each on its own so that one refusal hides no other.
Finding checkClips(const Project& project) {
  Finding found;
  // Only the first finding is kept, but every later step still runs, so a refusal in one step does
  // not stop the others from being exercised.
  const auto note = [&found](Finding f) {
    if (f && !found) found = std::move(f);
  };
  std::vector<XmlElement> assets;
  if (project.resources())
    for (const XmlElement& child : elements(*project.resources()))
      if (child.name() == QLatin1String("asset")) assets.push_back(child);
  // The frame stays at 1/30 when the sequence names no format or reading its frameDuration throws
  // an Error.
  MediaTime frame = MediaTime(1, 30);
  note(guarded("frame", [&] {
    if (auto format = formatOf(project)) frame = time(attr(*format, QStringLiteral("frameDuration")));
  }));
  const XmlElement spine = project.sequence().firstChild(QStringLiteral("spine"));
  // Without a spine there are no clips, so only the frame step can have left a finding.
  if (spine.isNull()) return found;
  // The unexpanded spine children stand in whenever expansion is skipped or refused.
  std::vector<XmlElement> clips = elements(spine);
  note(guarded("expandedClips", [&] {
    // Expansion needs a positive numeric frame. A frame read as 0/1 leaves the clips unexpanded.
    if (frame.isNumeric() && frame.value > 0) clips = project.expandedClips(elements(spine), frame);
  }));
  for (const XmlElement& clip : clips) {
    std::optional<XmlElement> asset;
    for (const XmlElement& candidate : assets)
      if (attr(candidate, QStringLiteral("id")) == attr(clip, QStringLiteral("ref"))) asset = candidate;
    note(guarded("rateScale", [&] { Project::rateScale(clip, frame); }));
    note(guarded("validateSettings", [&] { Project::validateSettings(clip, asset); }));
    note(guarded("selectedChannels", [&] { Project::selectedChannels(clip, asset); }));
    note(guarded("normalizedSourceClip", [&] { Project::normalizedSourceClip(clip, assets, frame); }));
    note(guarded("clip times", [&] {
      for (const char* name : {"offset", "start", "duration"})
        if (auto text = attr(clip, QString::fromLatin1(name))) time(text);
    }));
    if (asset) note(guarded("assetURL", [&] { project.assetURL(*asset); }));
  }
  note(guarded("sourceMediaURLs", [&] { project.sourceMediaURLs(); }));
  return found;
}

// NaN never equals itself, so two NaN durations are counted as the same.
bool sameDuration(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::string temporaryDirectory() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    // A non-empty TMPDIR is used, else /tmp. The process id keeps parallel fuzz processes out of
    // each other's folder.
    std::string path = std::string(base && *base ? base : "/tmp") + "/morvex-fuzz-" + std::to_string(::getpid());
    ::mkdir(path.c_str(), 0700);
    // Each input's file is removed after it is read; the folder goes when the process ends (its name
    // kept apart from this static, which is gone by then).
    static const char* folder = strdup(path.c_str());
    // rmdir removes only an empty folder, which holds once mediaBytes has removed its input.
    std::atexit([] { ::rmdir(folder); });
    return path;
  }();
  return dir;
}

// Limits a read so that a long (or endlessly looping) input does not look like a hang.
constexpr std::int64_t kMaximumFrames = 4 * 48000;

// Frames are counted as bytes / 4 / channels, treating samples as 32-bit floats. For example, 8192
// bytes of stereo make 1024 frames, and reading is cancelled once the count passes 192000.
void readAsset(const MediaAsset& asset, const MediaTrack& track, std::optional<MediaTimeRange> range) {
  AssetReader reader(asset, track);
  if (range) reader.setTimeRange(*range);
  // A reader that will not start has nothing to read. This is not a finding.
  if (!reader.startReading()) return;
  std::int64_t frames = 0;
  while (auto buffer = reader.copyNextSampleBuffer()) {
    if (buffer->data && buffer->formatDescription && buffer->formatDescription->audio) {
      // The floor of one keeps a zero channel count from dividing by zero.
      const int channels = std::max(buffer->formatDescription->audio->channelsPerFrame, 1);
      frames += buffer->data->size() / 4 / channels;
      // Touch every sample: a buffer shorter than it claims shows up under the address sanitiser.
      volatile float sum = 0;
      const auto* samples = reinterpret_cast<const float*>(buffer->data->constData());
      for (qsizetype i = 0; i < buffer->data->size() / 4; ++i) sum = sum + samples[i];
    }
    if (frames > kMaximumFrames) {
      reader.cancelReading();
      break;
    }
  }
}

void readAudioFile(const QUrl& url) {
  AudioFile file(url);
  const auto format = file.processingFormat();
  // Memory for the buffer alone grows with the channel count; a few hundred is plenty to explore.
  if (format.channelCount < 1 || format.channelCount > 256) return;
  AudioPCMBuffer buffer(format.channelCount, 8192);
  const auto readSome = [&] {
    std::int64_t done = 0;
    while (done < kMaximumFrames) {
      file.read(buffer, 8192);
      // An empty read ends the loop, whether the file ended or the read failed.
      if (buffer.frameLength() == 0) break;
      volatile float sum = 0;
      for (int ch = 0; ch < format.channelCount; ++ch)
        for (std::int64_t j = 0; j < buffer.frameLength(); ++j) sum = sum + buffer.floatChannelData()[ch][j];
      done += buffer.frameLength();
    }
  };
  readSome();
  const std::int64_t length = file.length();
  // Reads again after seeking to the middle, to 100 frames before the end, to frame 1 and to frame
  // 0. A file shorter than 100 frames gives a negative position, which is passed on as is.
  for (const std::int64_t at : {length / 2, length - 100, std::int64_t{1}, std::int64_t{0}}) {
    file.setFramePosition(at);
    readSome();
  }
}

}  // namespace

Finding projectRoundTrip(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // A fixed local folder, so relative references resolve the same way wherever the fuzzer runs.
  const QUrl base = QUrl::fromLocalFile(QStringLiteral("/nonexistent/morvex-fuzz/"));
  std::shared_ptr<const Project> first;
  // A load refused with an Error, or one that returns no project without throwing, ends the input
  // with no finding.
  if (auto f = guarded("load", [&] { first = Project::fromData(bytes, base); }); f || !first) return f;
  QByteArray written;
  bool serialized = false;
  if (auto f = guarded("serialize", [&] {
        written = first->serialize();
        serialized = true;
      }))
    return f;
  // A serialise refused with an Error leaves nothing to reload, so only the clip checks run.
  if (!serialized) return checkClips(*first);
  // What we write must read back, as the same project.
  std::shared_ptr<const Project> second;
  // Unlike guarded, a refusal here is a finding: output that cannot be reloaded is a fault.
  try {
    second = Project::fromData(written, base);
  } catch (const Error& e) {
    return "the serialised document does not load again: " + e.description().toStdString();
  } catch (const std::exception& e) {
    return std::string("reload: exception escaped: ") + e.what();
  }
  // The output names the project as edited.
  if (second->name() != first->outputName()) return "the name changed in the round trip";
  if (!sameDuration(second->duration(), first->duration())) return "the duration changed in the round trip";
  if (auto f = checkClips(*first)) return f;
  return checkClips(*second);
}

// For example, "1001/30000s\n5s" gives a = "1001/30000s" and b = "5s". With no newline, b defaults
// to "1s".
Finding timeText(const std::uint8_t* data, std::size_t size) {
  const QString all = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const qsizetype newline = all.indexOf(QLatin1Char('\n'));
  const QString a = newline < 0 ? all : all.left(newline);
  const QString b = newline < 0 ? QStringLiteral("1s") : all.mid(newline + 1);
  Finding found;
  std::optional<MediaTime> times[2];
  int i = 0;
  for (const QString& text : {a, b}) {
    std::optional<MediaTime>& slot = times[i++];
    if (auto f = guarded("time", [&] { slot = time(text); })) return f;
    // An empty result has nothing to round-trip, so that text is skipped.
    if (!slot) continue;
    const QString written = xmlTime(*slot);
    MediaTime again;
    try {
      again = time(written);
    } catch (const Error&) {
      return "a time we write does not read back: " + written.toStdString();
    }
    // The value, the timescale and the rewritten text must all survive the round trip.
    if (again.value != slot->value || again.timescale != slot->timescale || xmlTime(again) != written)
      return "the time changed in the round trip: " + text.toStdString();
    if (!std::isfinite(slot->seconds())) return "a time read as a non-finite number of seconds";
  }
  // The arithmetic runs only when both texts were read.
  if (times[0] && times[1]) {
    const MediaTime x = *times[0];
    const MediaTime y = *times[1];
    // The arithmetic saturates or rounds, never wraps: the sanitisers watch it.
    (void)(x + y);
    (void)(x - y);
    (void)(-x);
    (void)(x < y);
    (void)(x == y);
    (void)maximum(x, y);
    (void)multiply(x, static_cast<std::int32_t>(y.value));
    // The zero check keeps the ratio's denominator from being zero.
    if (y.value != 0) (void)multiplyByRatio(x, y.timescale, static_cast<std::int32_t>(y.value));
    (void)MediaTime::fromSeconds(x.seconds(), y.timescale);
  }
  return found;
}

Finding mediaBytes(const std::uint8_t* data, std::size_t size) {
  // data[0] % 10 picks the extension. For example, byte 12 gives index 2, "aif".
  static const char* const extensions[] = {"wav", "caf", "aif", "aiff", "mp3", "m4a", "mov", "mp4", "aac", "flac"};
  constexpr std::size_t count = sizeof extensions / sizeof extensions[0];
  // An empty input names no extension, so there is nothing to write.
  if (size < 1) return std::nullopt;
  const std::string path = temporaryDirectory() + "/input." + extensions[data[0] % count];
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (!out) return std::nullopt;  // no room to write: nothing to learn
  }
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  Finding found;
  const auto note = [&found](Finding f) {
    if (f && !found) found = std::move(f);
  };
  note(guarded("asset", [&] {
    const MediaAsset asset(url);
    int tracks = 0;
    for (const MediaTrack& track : asset.audioTracks()) {
      // At most four audio tracks are read per input, to bound the time spent.
      if (++tracks > 4) break;
      note(guarded("asset reader", [&] { readAsset(asset, track, std::nullopt); }));
      note(guarded("asset reader range", [&] {
        readAsset(asset, track, MediaTimeRange{MediaTime(1, 2), MediaTime(1, 1)});
      }));
    }
  }));
  note(guarded("audio file", [&] { readAudioFile(url); }));
  // Every input reuses the same path. The file is truncated on write and removed here.
  std::remove(path.c_str());
  return found;
}

}  // namespace morvex::fuzz
