#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace morvex {

// Where the player's samples go: interleaved stereo float at `sampleRate`. An output lives on the
// player's output thread; the player calls it only there. It pulls samples from its source as it
// needs them and says how many frames have been heard since the last reset (what it processed minus
// what is still buffered), which is the player's time.
class AudioOutput : public QObject {
  Q_OBJECT
 public:
  // Fills up to `frames` frames and returns how many it filled (fewer at the end of the media).
  using Source = std::function<std::int64_t(float* interleaved, std::int64_t frames)>;

  static constexpr int kChannels = 2;

  explicit AudioOutput(int sampleRate = 48000) : sampleRate_(sampleRate) {}
  ~AudioOutput() override = default;

  int sampleRate() const { return sampleRate_; }

  // Called once, on the output thread, before anything else. `progressed` is called on that thread
  // whenever the heard time moved.
  virtual void attach(Source source, std::function<void()> progressed) {
    source_ = std::move(source);
    progressed_ = std::move(progressed);
  }
  virtual void resume() = 0;
  virtual void suspend() = 0;
  // Drops what is buffered; the heard count starts again from 0.
  virtual void reset() = 0;
  virtual std::int64_t heardFrames() const = 0;
  // The clock the output plays by, in nanoseconds; any thread. The player runs its time on by it
  // between the output's steps.
  virtual std::int64_t clockNanoseconds() const;

 protected:
  std::int64_t pull(float* interleaved, std::int64_t frames) { return source_ ? source_(interleaved, frames) : 0; }
  void progressed() {
    if (progressed_) progressed_();
  }

 private:
  int sampleRate_;
  Source source_;
  std::function<void()> progressed_;
};

// An output driven by hand: time passes only when `advance` is called, so tests neither wait for real
// time nor depend on a sound device. What was "heard" can be read back.
class ManualAudioOutput : public AudioOutput {
  Q_OBJECT
 public:
  explicit ManualAudioOutput(int sampleRate = 48000) : AudioOutput(sampleRate) {}

  // Any thread: lets `frames` frames of time pass on the output thread and returns once they have.
  // The clock moves on with them.
  void advance(std::int64_t frames);
  void advanceSeconds(double seconds);
  // Any thread: the clock moves on while the output takes nothing, as between a device's steps.
  void advanceClock(double seconds);
  std::int64_t clockNanoseconds() const override { return clock_.load(); }
  // Everything heard since construction, interleaved stereo (when capturing is on).
  std::vector<float> captured() const;
  void setCapturing(bool on);

  // Like a device's output, it reports the heard time as soon as it starts.
  void resume() override {
    running_ = true;
    progressed();
  }
  void suspend() override { running_ = false; }
  void reset() override { heard_ = 0; }
  std::int64_t heardFrames() const override { return heard_; }

 private:
  void step(std::int64_t frames);

  bool running_ = false;
  std::int64_t heard_ = 0;
  std::atomic<std::int64_t> clock_{0};
  mutable std::mutex lock_;
  bool capturing_ = false;
  std::vector<float> captured_;
};

// The default device's output, or, where there is none, a silent output that keeps real time.
std::unique_ptr<AudioOutput> makeDefaultAudioOutput();

}  // namespace morvex
