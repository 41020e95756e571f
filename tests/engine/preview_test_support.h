/*
 * Writes float-sample test media and gives tests their folders: floatWav and floatMovie write into
 * the fixture's own media folder and return local file URLs for edit pieces. The temporary folder
 * is where the tests look for preview files that builds leave behind.
 */
#pragma once

#include "engine/types.h"
#include "platform/core/media_time.h"
#include "tests/support/event_loop.h"
#include "tests/support/media_fixtures.h"

#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace morvex::test {

// Gives a time with timescale 48000, so secs(2.5) is 120000/48000.
inline MediaTime secs(double s) { return MediaTime::fromSeconds(s, 48000); }

// Media and temporary folders of one preview test.
class PreviewFixture : public ::testing::Test {
 protected:
  void SetUp() override { ensureApplication(); }

  QUrl floatWav(const QString& name, int channels, std::int64_t frames, SampleGenerator generator, int rate = 48000) {
    const QString path = media.filePath(name);
    writeSoundFile(path, SoundContainer::Wav, SampleEncoding::Float32, AudioContent{rate, channels, frames, generator});
    return QUrl::fromLocalFile(path);
  }
  // The movie's track is always 48000 Hz; startSeconds delays its audio on the movie timeline,
  // leaving the stretch before it without sound.
  QUrl floatMovie(const QString& name, int channels, std::int64_t frames, SampleGenerator generator,
                  double startSeconds = 0) {
    MovieSpec spec;
    AudioTrackSpec track;
    track.content = AudioContent{48000, channels, frames, generator};
    track.codec = AudioCodec::Float32;
    track.startSeconds = startSeconds;
    spec.audioTracks.push_back(track);
    const QString path = media.filePath(name);
    writeMovie(path, spec);
    return QUrl::fromLocalFile(path);
  }

  QTemporaryDir media;
  ScopedTemporaryFolder temporary;
};

}  // namespace morvex::test
