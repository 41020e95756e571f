/*
 * Implements three outputs. ManualAudioOutput moves time only when told and can capture what it
 * pulls. SilentAudioOutput keeps real time with an elapsed timer and, on a 10 ms timer, pulls
 * samples 50 ms ahead and discards them. SinkAudioOutput pushes samples into a QAudioSink, falling
 * back to 16-bit integers when the device rejects float. It derives heard frames from the frames
 * written minus those the sink still buffers. makeDefaultAudioOutput picks the sink when a default
 * device exists, else the silent output.
 */
#include "platform/player/audio_output.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QElapsedTimer>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace morvex {

// On the owner thread step runs directly, since a blocking queued call to one's own thread would
// deadlock. From any other thread, the caller waits until step has run on the owner thread.
void ManualAudioOutput::advance(std::int64_t frames) {
  if (QThread::currentThread() == thread()) {
    step(frames);
  } else {
    QMetaObject::invokeMethod(this, [this, frames] { step(frames); }, Qt::BlockingQueuedConnection);
  }
}

// steady_clock is monotonic, so the player's time never runs backwards.
std::int64_t AudioOutput::clockNanoseconds() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void ManualAudioOutput::advanceClock(double seconds) {
  // Zero or negative durations are ignored.
  if (seconds > 0) clock_ += static_cast<std::int64_t>(std::llround(seconds * 1e9));
}

void ManualAudioOutput::advanceSeconds(double seconds) {
  // Rounded to whole frames: 0.5 s at 48000 Hz is 24000 frames.
  advance(static_cast<std::int64_t>(std::llround(seconds * sampleRate())));
}

void ManualAudioOutput::step(std::int64_t frames) {
  // The clock moves even while suspended, multiplying before dividing: 480 frames at 48000 Hz adds
  // 10,000,000 ns.
  if (frames > 0) clock_ += frames * 1000000000 / sampleRate();
  if (!running_ || frames <= 0) return;
  std::vector<float> block(static_cast<std::size_t>(frames) * kChannels, 0.0f);
  // The block starts zeroed, so whatever the source leaves unfilled is captured and counted as
  // silence.
  const std::int64_t got = pull(block.data(), frames);
  (void)got;  // past the end, time passes over silence
  {
    std::lock_guard guard(lock_);
    // Guarded because captured and setCapturing may run on other threads.
    if (capturing_) captured_.insert(captured_.end(), block.begin(), block.end());
  }
  heard_ += frames;
  progressed();
}

std::vector<float> ManualAudioOutput::captured() const {
  std::lock_guard guard(lock_);
  return captured_;
}

void ManualAudioOutput::setCapturing(bool on) {
  std::lock_guard guard(lock_);
  capturing_ = on;
}

namespace {

// Timer period for both device-less and device outputs.
constexpr int kTickMs = 10;

// No device: nothing is played, but time passes as it would, and samples are pulled a little ahead so
// that decoding failures and the end of the media are met on time.
class SilentAudioOutput : public AudioOutput {
 public:
  // The timer is created here, so resume and suspend need attach to have run first.
  void attach(Source source, std::function<void()> progressed) override {
    AudioOutput::attach(std::move(source), std::move(progressed));
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
  }
  void resume() override {
    if (running_) return;
    running_ = true;
    // Elapsed time restarts from zero; base_ carries the frames heard before.
    clock_.start();
    timer_->start();
  }
  void suspend() override {
    if (!running_) return;
    // Frozen before running_ drops, since heardFrames reads the elapsed clock only while running.
    base_ = heardFrames();
    running_ = false;
    timer_->stop();
  }
  void reset() override {
    base_ = 0;
    pulled_ = 0;
    // While stopped, clearing base_ is enough; while running the elapsed clock must restart too.
    if (running_) clock_.start();
  }
  std::int64_t heardFrames() const override {
    if (!running_) return base_;
    // For example, base 1000 and 0.5 s elapsed at 48000 Hz give 1000 + 24000 = 25000 frames.
    return base_ + clock_.nsecsElapsed() * sampleRate() / 1000000000;
  }

 private:
  void tick() {
    // Pulls up to heard time plus 2400 frames at 48000 Hz. pulled_ keeps each source frame from
    // being pulled twice, and the samples are discarded.
    const std::int64_t wanted = heardFrames() + sampleRate() / 20;  // 50 ms ahead
    if (wanted > pulled_) {
      const std::int64_t frames = wanted - pulled_;
      scratch_.resize(static_cast<std::size_t>(frames) * kChannels);
      pull(scratch_.data(), frames);
      pulled_ = wanted;
    }
    progressed();
  }

  QTimer* timer_ = nullptr;
  QElapsedTimer clock_;
  bool running_ = false;
  std::int64_t base_ = 0;
  std::int64_t pulled_ = 0;
  std::vector<float> scratch_;
};

// QtMultimedia's sink on a device, fed in push mode from a short timer with a small buffer, so that
// a seek (which resets the sink) is heard at once.
class SinkAudioOutput : public AudioOutput {
 public:
  explicit SinkAudioOutput(QAudioDevice device) : device_(std::move(device)) {}

  void attach(Source source, std::function<void()> progressed) override {
    AudioOutput::attach(std::move(source), std::move(progressed));
    QAudioFormat format;
    format.setSampleRate(sampleRate());
    format.setChannelCount(kChannels);
    format.setSampleFormat(QAudioFormat::Float);
    // A device without float support gets Int16 samples, converted in feed.
    if (!device_.isFormatSupported(format)) format.setSampleFormat(QAudioFormat::Int16);
    asInt16_ = format.sampleFormat() == QAudioFormat::Int16;
    bytesPerFrame_ = format.bytesPerFrame();
    sink_ = new QAudioSink(device_, format, this);
    // At 48000 Hz this is 4800 frames: 38400 bytes for float stereo.
    sink_->setBufferSize(static_cast<qsizetype>(sampleRate() / 10) * bytesPerFrame_);  // 100 ms
    timer_ = new QTimer(this);
    timer_->setInterval(kTickMs);
    connect(timer_, &QTimer::timeout, this, [this] { feed(); });
  }
  void resume() override {
    running_ = true;
    if (!io_) {
      // The first resume starts push mode; later ones resume the suspended sink and keep its io
      // device.
      io_ = sink_->start();
    } else {
      sink_->resume();
    }
    timer_->start();
    // Fills the buffer immediately instead of waiting a tick.
    feed();
  }
  void suspend() override {
    running_ = false;
    timer_->stop();
    if (io_) sink_->suspend();
    progressed();
  }
  void reset() override {
    // stop drops the buffered audio; the sink restarts only if it was running, otherwise on the
    // next resume.
    sink_->stop();
    io_ = nullptr;
    written_ = 0;
    heardAtStop_ = 0;
    if (running_) {
      io_ = sink_->start();
      feed();
    }
  }
  std::int64_t heardFrames() const override {
    if (!io_) return heardAtStop_;
    // Bytes still queued are buffer size minus free space. With 9600 frames written, a 38400-byte
    // buffer and 19200 bytes free, 2400 frames are buffered and 7200 heard.
    const qsizetype buffered = std::max<qsizetype>(0, sink_->bufferSize() - sink_->bytesFree());
    return std::max<std::int64_t>(0, written_ - buffered / bytesPerFrame_);
  }

 private:
  void feed() {
    if (!running_ || !io_) return;
    // Only as many whole frames as fit in the free space are pulled.
    const qsizetype free = sink_->bytesFree();
    const std::int64_t frames = free / bytesPerFrame_;
    if (frames > 0) {
      floats_.resize(static_cast<std::size_t>(frames) * kChannels);
      pull(floats_.data(), frames);  // past the end the block is silence
      qint64 bytes = 0;
      if (asInt16_) {
        ints_.resize(floats_.size());
        for (std::size_t i = 0; i < floats_.size(); ++i)
          ints_[i] = static_cast<qint16>(std::lround(std::clamp(floats_[i], -1.0f, 1.0f) * 32767.0f));
        bytes = io_->write(reinterpret_cast<const char*>(ints_.data()), frames * bytesPerFrame_);
      } else {
        bytes = io_->write(reinterpret_cast<const char*>(floats_.data()), frames * bytesPerFrame_);
      }
      // Counts only whole frames the device accepted.
      if (bytes > 0) written_ += bytes / bytesPerFrame_;
    }
    progressed();
  }

  QAudioDevice device_;
  QAudioSink* sink_ = nullptr;
  QIODevice* io_ = nullptr;
  QTimer* timer_ = nullptr;
  bool running_ = false;
  bool asInt16_ = false;
  // Two float channels per frame, the value before attach picks the format.
  int bytesPerFrame_ = 8;
  std::int64_t written_ = 0;
  std::int64_t heardAtStop_ = 0;
  std::vector<float> floats_;
  std::vector<qint16> ints_;
};

}  // namespace

// A null default device means none is present.
std::unique_ptr<AudioOutput> makeDefaultAudioOutput() {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  if (device.isNull()) return std::make_unique<SilentAudioOutput>();
  return std::make_unique<SinkAudioOutput>(device);
}

}  // namespace morvex
