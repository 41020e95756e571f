#pragma once

// Media files written at test time: uncompressed sound files through libsndfile, QuickTime/MPEG-4 and
// MP3 through libavformat/libavcodec. Every writer throws std::runtime_error when it cannot write.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace morvex::test {

// The value of one sample, by channel and frame index (nominally -1...1).
using SampleGenerator = std::function<float(int channel, std::int64_t frame)>;

struct AudioContent {
  int sampleRate = 48000;
  int channels = 2;
  std::int64_t frames = 48000;
  SampleGenerator generator;  // null: digital silence
};

enum class SampleEncoding { Int16, Int24, Int32, Float32, ImaAdpcm, MsAdpcm };
enum class SoundContainer { Wav, Aiff, Caf };

// A WAV, AIFF or CAF file of linear PCM.
void writeSoundFile(const QString& path, SoundContainer container, SampleEncoding encoding,
                    const AudioContent& content);

// Pcm16 is big-endian (QuickTime's, AU's); Pcm16Le little-endian (MXF's).
enum class AudioCodec { Aac, Pcm16, Pcm24, Pcm32, Float32, Pcm16Le, Ac3, Eac3, Alac, Flac };

struct AudioTrackSpec {
  AudioContent content;
  AudioCodec codec = AudioCodec::Aac;
  double startSeconds = 0;  // where the track begins on the file's timeline
  int bitRate = 0;          // AAC, AC-3, E-AC-3: 0 chooses 64 kbit/s per channel
  // A gap in the time stamps: the encoder's input from frame `gapAtFrame` on is stamped `gapFrames`
  // later than its count (the samples themselves follow without a break). 0 frames: no gap.
  std::int64_t gapAtFrame = 0;
  std::int64_t gapFrames = 0;
  // Every time stamp rounded to a millisecond, as a remux through Matroska or FLV leaves them.
  bool millisecondStamps = false;
};

struct MovieSpec {
  std::vector<AudioTrackSpec> audioTracks;
  double videoSeconds = 0;  // > 0 adds a small video track of that length, first in the file
  bool fastStart = false;   // index at the front of the file (so a truncated copy still opens)
};

// A QuickTime (.mov), MPEG-4 (.mp4), MPEG-4 audio (.m4a), MPEG transport stream (.ts, .mts), Core
// Audio (.caf), FLAC (.flac), Sun AU (.au), MXF (.mxf) or raw ADTS (.aac) file; the container follows
// the extension.
// MXF needs its video first (written as MPEG-2 at 25 frames per second); the others take MPEG-4 video.
void writeMovie(const QString& path, const MovieSpec& spec);

// An MP3 stream (libmp3lame, constant bit rate; a negative `bitRate` is a variable one of that quality,
// 1 best to 9): an .mp3 file with the encoder-delay tag (none without `header`, so that nothing states
// its length), or, for a .wav path, the stream in a WAV container (without the tag, so the encoder's
// delay stays in).
void writeMp3(const QString& path, const AudioContent& content, int bitRate = 128000, bool header = true);

// AMR-NB at 12.2 kbit/s from 8 kHz mono content, with libopencore-amrnb's encoder and discontinuous
// transmission on, as phones record voice: pauses become SID and NO_DATA frames. An .amr file (the
// storage format) or, for a .3gp path, a 3GPP file. Returns how many frames of each type were written
// (index: the frame type, 0 to 15).
std::vector<int> writeAmrNb(const QString& path, const AudioContent& content);
// Whether this FFmpeg has the encoder writeMp3 needs.
bool canWriteMp3();

// Whether FFmpeg hands out one allocation of `bytes` in this process (a start-up cap may refuse it).
bool ffmpegAllocates(std::size_t bytes);

// Sample generators.
SampleGenerator sine(double frequency, double amplitude, int sampleRate);
SampleGenerator constant(float value);

// Speech-like content: voiced bursts (a fundamental with a few harmonics under a syllable envelope)
// separated by pauses, over quiet noise. Bursts and pauses are given in seconds, in order; the
// pattern starts with a burst and repeats when the content is longer.
struct SpeechPattern {
  std::vector<double> bursts{0.8, 1.2, 0.5};
  std::vector<double> pauses{0.6, 0.35, 1.1};
  double amplitude = 0.5;
  double noiseAmplitude = 0.0003;  // about -70 dBFS
  double fundamental = 140;
  unsigned seed = 1;
};
SampleGenerator speechLike(const SpeechPattern& pattern, int sampleRate);

// Overwrites with zeros the bytes of every packet of the first audio stream whose presentation time lies
// in [fromSeconds, toSeconds), found through the container's packet table, as damage on a disk would;
// returns how many packets were zeroed.
int zeroPackets(const QString& path, double fromSeconds, double toSeconds);

// Truncates a file to the first `keepBytes` bytes.
void truncateFile(const QString& path, std::int64_t keepBytes);

}  // namespace morvex::test
