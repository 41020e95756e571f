// Writes the demo project's media: speech-like recordings with clear pauses over quiet room noise.
//   make_demo_media FOLDER                      Interview.wav (30 s stereo) and Street.wav (12 s mono)
//   make_demo_media --speech FILE SECONDS CHANNELS [RATE]   one such recording of any length
// The output is the same on every run (a fixed pseudo-random sequence).

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace {

// A small deterministic generator (xorshift) so that every build writes the same files.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  double uniform() { return double(next() >> 11) / double(1ULL << 53); }  // 0...1
  double between(double a, double b) { return a + (b - a) * uniform(); }
};

// One phrase: a few syllables of a voiced sound, then a pause.
struct Phrase {
  double start, length, pause;
  int syllables;
  double pitch;
  double loudness;
};

class Speech {
 public:
  Speech(double seconds, int rate, std::uint64_t seed) : rate_(rate), random_{seed} {
    double t = 0.4;  // a little room tone first
    while (t < seconds) {
      Phrase p;
      p.syllables = 2 + static_cast<int>(random_.uniform() * 7);
      p.length = p.syllables * random_.between(0.14, 0.24);
      p.pause = random_.between(0.3, 1.5);
      p.pitch = random_.between(105, 190);
      p.loudness = random_.between(0.25, 0.5);
      p.start = t;
      phrases_.push_back(p);
      t += p.length + p.pause;
    }
  }

  // Voiced value at frame k for a channel (channels differ a little, like two microphones).
  float sample(std::int64_t k, int channel) {
    const double t = double(k) / rate_;
    while (current_ < phrases_.size() && t >= phrases_[current_].start + phrases_[current_].length) ++current_;
    double value = 0;
    if (current_ < phrases_.size() && t >= phrases_[current_].start) {
      const Phrase& p = phrases_[current_];
      const double u = (t - p.start) / p.length;
      const double syllable = std::sin(std::numbers::pi * p.syllables * u);
      // Syllables swell and fade; the phrase as a whole fades in and out.
      const double envelope = std::pow(std::sin(std::numbers::pi * u), 0.3) * syllable * syllable;
      const double pitch = p.pitch * (1 + 0.06 * std::sin(2 * std::numbers::pi * 2.5 * t) - 0.08 * u);
      phase_ += 2 * std::numbers::pi * pitch / rate_ / channels_;
      double voice = 0;
      for (int h = 1; h <= 6; ++h) voice += std::sin(h * phase_) / (h * 1.3);
      value = p.loudness * envelope * voice / 1.9 * (channel == 0 ? 1.0 : 0.85);
    }
    // Room noise of about -70 dBFS RMS: uniform noise of amplitude 10^(-70/20) × sqrt(3).
    const double noise = 0.000548 * (random_.uniform() * 2 - 1);
    return static_cast<float>(value + noise);
  }

  void setChannels(int channels) { channels_ = channels; }

 private:
  int rate_;
  Random random_;
  std::vector<Phrase> phrases_;
  size_t current_ = 0;
  double phase_ = 0;
  int channels_ = 1;
};

bool write(const std::string& path, double seconds, int channels, int rate, std::uint64_t seed) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
    return false;
  }
  Speech speech(seconds, rate, seed);
  speech.setChannels(channels);
  const std::int64_t frames = std::llround(seconds * rate);
  std::vector<float> block(static_cast<size_t>(8192 * channels));
  bool ok = true;
  for (std::int64_t done = 0; done < frames && ok;) {
    const std::int64_t n = std::min<std::int64_t>(8192, frames - done);
    for (std::int64_t j = 0; j < n; ++j)
      for (int c = 0; c < channels; ++c) block[static_cast<size_t>(j * channels + c)] = speech.sample(done + j, c);
    ok = sf_writef_float(file, block.data(), n) == n;
    done += n;
  }
  if (!ok) std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(file));
  return sf_close(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string(argv[1]) == "--speech") {
    const int rate = argc >= 6 ? std::atoi(argv[5]) : 48000;
    return write(argv[2], std::atof(argv[3]), std::atoi(argv[4]), rate, 0x5EED1234ULL) ? 0 : 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_media FOLDER\n       make_demo_media --speech FILE SECONDS CHANNELS [RATE]\n");
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const bool ok = write((folder / "Interview.wav").string(), 30, 2, 48000, 0x1A2B3C4DULL) &&
                  write((folder / "Street.wav").string(), 12, 1, 48000, 0x5E6F7A8BULL);
  return ok ? 0 : 1;
}
