#include "platform/player/player.h"

#include "platform/player/composition_renderer.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace morvex {

// What the two threads of a player share. The heard time and the moment it last moved are read
// together, so they sit behind one small lock that neither side holds for more than a copy.
struct PlayerShared {
  struct Heard {
    std::int64_t frame = 0;
    // When `frame` was last seen to move while the output ran; none (< 0) until it has moved since
    // the output started, was reset or was sought: before that nothing is heard yet.
    std::int64_t movedAt = -1;
  };
  Heard heard() const {
    std::lock_guard guard(lock);
    return value;
  }
  void set(Heard heard) {
    std::lock_guard guard(lock);
    value = heard;
  }
  std::atomic<bool> progressQueued{false};

 private:
  mutable std::mutex lock;
  Heard value;
};

// The output thread's half of the player: the renderer of the current item and the output. Every
// call reaches it as a queued invocation on its thread; it answers the player the same way.
class PlayerEngine : public QObject {
 public:
  PlayerEngine(AudioOutput* output, Player* player, std::shared_ptr<PlayerShared> shared)
      : output_(output), player_(player), shared_(std::move(shared)) {
    output_->setParent(this);
  }

  void start() {
    output_->attach([this](float* out, std::int64_t frames) { return source(out, frames); },
                    [this] { progressed(); });
  }

  void setItem(std::shared_ptr<const AudioComposition> composition, std::uint64_t serial) {
    output_->suspend();
    output_->reset();
    serial_ = serial;
    renderer_ = composition ? std::make_unique<CompositionRenderer>(std::move(composition), output_->sampleRate())
                            : nullptr;
    origin_ = 0;
    prefetch_.clear();
    prefetchOffset_ = 0;
    ended_ = false;
    failed_ = false;
    restartHeard(0);
    if (playing_) resumeIfPossible();
  }

  void setPlaying(bool playing) {
    playing_ = playing;
    if (playing) {
      resumeIfPossible();
    } else {
      output_->suspend();
      restartHeard(shared_->heard().frame);
    }
  }

  void seek(std::int64_t frame, std::uint64_t seekId) {
    output_->reset();
    ended_ = false;
    if (renderer_) {
      renderer_->seek(frame);
      origin_ = renderer_->position();
      // The first samples are decoded now, so that the output starts at once from the new place.
      prefetch_.assign(kPrefetch * AudioOutput::kChannels, 0.0f);
      const std::int64_t got = renderSafely(prefetch_.data(), kPrefetch);
      prefetch_.resize(static_cast<std::size_t>(got) * AudioOutput::kChannels);
      prefetchOffset_ = 0;
    }
    restartHeard(origin_);
    Player* player = player_;
    QMetaObject::invokeMethod(player, [player, seekId] { player->onSeekFinished(seekId); }, Qt::QueuedConnection);
    if (playing_) resumeIfPossible();
  }

 private:
  static constexpr std::int64_t kPrefetch = 1024;

  void resumeIfPossible() {
    if (renderer_ && !ended_) output_->resume();
  }

  // The heard time starts again from `frame`, and its next move is the first one that counts.
  void restartHeard(std::int64_t frame) {
    lastHeard_ = frame;
    shared_->set({frame, -1});
  }

  std::int64_t renderSafely(float* out, std::int64_t frames) {
    if (failed_ || !renderer_) return 0;
    try {
      return renderer_->render(out, frames);
    } catch (...) {
      failed_ = true;
      std::shared_ptr<const Error> error = captureError(std::current_exception());
      Player* player = player_;
      const std::uint64_t serial = serial_;
      QMetaObject::invokeMethod(player, [player, serial, error] { player->onFailed(serial, error); },
                                Qt::QueuedConnection);
      return 0;
    }
  }

  // Feeds the output: the prefetched samples first, then the renderer; silence past the end.
  std::int64_t source(float* out, std::int64_t frames) {
    std::int64_t filled = 0;
    const std::int64_t fromPrefetch =
        std::min<std::int64_t>(frames, static_cast<std::int64_t>(prefetch_.size() - prefetchOffset_) /
                                           AudioOutput::kChannels);
    if (fromPrefetch > 0) {
      std::copy_n(prefetch_.data() + prefetchOffset_, fromPrefetch * AudioOutput::kChannels, out);
      prefetchOffset_ += static_cast<std::size_t>(fromPrefetch) * AudioOutput::kChannels;
      filled = fromPrefetch;
    }
    if (filled < frames) filled += renderSafely(out + filled * AudioOutput::kChannels, frames - filled);
    std::fill(out + filled * AudioOutput::kChannels, out + frames * AudioOutput::kChannels, 0.0f);
    return filled;
  }

  void progressed() {
    if (!renderer_) return;
    const std::int64_t total = renderer_->totalFrames();
    const std::int64_t heard = std::min(total, origin_ + output_->heardFrames());
    if (heard != lastHeard_) {
      // The output takes its samples in steps; the moment of a step is when the heard time is exact.
      const bool running = playing_ && !ended_;
      shared_->set({heard, running ? output_->clockNanoseconds() : -1});
      lastHeard_ = heard;
    }
    Player* player = player_;
    const std::uint64_t serial = serial_;
    if (playing_ && !ended_ && heard >= total) {
      ended_ = true;
      output_->suspend();
      QMetaObject::invokeMethod(player, [player, serial] { player->onEnded(serial); }, Qt::QueuedConnection);
    }
    if (!shared_->progressQueued.exchange(true))
      QMetaObject::invokeMethod(player, [player, serial] { player->onProgress(serial); }, Qt::QueuedConnection);
  }

  AudioOutput* output_;
  Player* player_;
  std::shared_ptr<PlayerShared> shared_;
  std::unique_ptr<CompositionRenderer> renderer_;
  std::uint64_t serial_ = 0;
  std::int64_t origin_ = 0;
  std::vector<float> prefetch_;
  std::size_t prefetchOffset_ = 0;
  bool playing_ = false;
  bool ended_ = false;
  bool failed_ = false;
  std::int64_t lastHeard_ = 0;
};

Player::Player(std::unique_ptr<AudioOutput> output, QObject* parent)
    : QObject(parent), shared_(std::make_shared<PlayerShared>()) {
  if (!output) output = makeDefaultAudioOutput();
  output_ = output.release();
  sampleRate_ = output_->sampleRate();
  tick_.setTimerType(Qt::PreciseTimer);
  tick_.setSingleShot(true);
  connect(&tick_, &QTimer::timeout, this, [this] {
    if (rate_ == 0) return;
    if (!seekPending_) notifyObservers(false);
    scheduleTick();
  });
  engine_ = new PlayerEngine(output_, this, shared_);
  engine_->moveToThread(&thread_);
  thread_.setObjectName(QStringLiteral("Morvex audio output"));
  thread_.start();
  PlayerEngine* engine = engine_;
  QMetaObject::invokeMethod(engine, [engine] { engine->start(); }, Qt::QueuedConnection);
}

Player::~Player() {
  PlayerEngine* engine = engine_;
  QMetaObject::invokeMethod(engine, [engine] { delete engine; }, Qt::BlockingQueuedConnection);
  thread_.quit();
  thread_.wait();
}

void Player::replaceCurrentItem(PlayerItem* item) {
  finishPendingSeek(false);
  if (item_ == item) return;
  if (item_) item_->deleteLater();
  item_ = item;
  ++itemSerial_;
  std::shared_ptr<const AudioComposition> composition;
  if (item) {
    item->setParent(this);
    composition = item->composition();
    item->load();
  }
  shared_->set({});
  heardFloor_ = 0;
  PlayerEngine* engine = engine_;
  const std::uint64_t serial = itemSerial_;
  QMetaObject::invokeMethod(engine, [engine, composition, serial] { engine->setItem(composition, serial); },
                            Qt::QueuedConnection);
}

void Player::play() {
  rate_ = 1;
  scheduleTick();
  PlayerEngine* engine = engine_;
  QMetaObject::invokeMethod(engine, [engine] { engine->setPlaying(true); }, Qt::QueuedConnection);
}

void Player::pause() {
  rate_ = 0;
  tick_.stop();
  PlayerEngine* engine = engine_;
  QMetaObject::invokeMethod(engine, [engine] { engine->setPlaying(false); }, Qt::QueuedConnection);
}

MediaTime Player::currentTime() const {
  if (seekPending_) return seekTarget_;
  const PlayerShared::Heard heard = shared_->heard();
  std::int64_t frame = heard.frame;
  if (rate_ != 0 && heard.movedAt >= 0) {
    // Between the output's steps, time runs on by the output's clock from the last step, but never
    // further than a step can be long: a stalled output holds the playhead instead of running ahead.
    const std::int64_t since =
        std::clamp<std::int64_t>(output_->clockNanoseconds() - heard.movedAt, 0, kLongestStep * 1000000);
    const std::int64_t ahead = std::min<std::int64_t>(since * sampleRate_ / 1000000000, kLongestStep * sampleRate_ / 1000);
    frame += ahead;
  }
  // Never back: a step that comes late would otherwise pull the playhead back by what it ran on.
  frame = std::max(frame, heardFloor_);
  heardFloor_ = frame;
  return MediaTime(frame, sampleRate_);
}

void Player::finishPendingSeek(bool finished) {
  if (!seekPending_) return;
  seekPending_ = false;
  std::function<void(bool)> completion = std::move(seekCompletion_);
  seekCompletion_ = nullptr;
  if (completion) completion(finished);
}

void Player::seekToTime(MediaTime time, MediaTime, MediaTime, std::function<void(bool)> completion) {
  finishPendingSeek(false);
  ++seekId_;
  if (!item_) {
    if (completion) completion(false);
    return;
  }
  const double seconds = time.seconds();
  std::int64_t frame = std::isfinite(seconds) ? std::llround(std::max(0.0, seconds) * sampleRate_) : 0;
  seekPending_ = true;
  seekTarget_ = time;
  heardFloor_ = 0;
  seekCompletion_ = std::move(completion);
  PlayerEngine* engine = engine_;
  const std::uint64_t id = seekId_;
  QMetaObject::invokeMethod(engine, [engine, frame, id] { engine->seek(frame, id); }, Qt::QueuedConnection);
}

int Player::addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> block) {
  const int token = nextObserver_++;
  const double seconds = interval.seconds();
  observers_[token] = Observer{std::isfinite(seconds) && seconds > 0 ? seconds : 1.0 / 30, std::move(block), -1};
  return token;
}

void Player::removeTimeObserver(int token) { observers_.erase(token); }

void Player::notifyObservers(bool force) {
  if (rate_ == 0 && !force) return;
  const MediaTime now = currentTime();
  const double t = now.seconds();
  std::vector<std::function<void(MediaTime)>> due;
  for (auto& [token, observer] : observers_) {
    const auto slot = static_cast<std::int64_t>(std::floor(t / observer.interval));
    if (force || slot != observer.lastSlot) {
      observer.lastSlot = slot;
      due.push_back(observer.block);
    }
  }
  for (auto& block : due) block(now);
}

void Player::scheduleTick() {
  // Wakes just after the time crosses the next multiple of the shortest observer's interval, so that
  // reports follow the interval rather than the output's steps.
  double interval = 0;
  for (const auto& [token, observer] : observers_)
    interval = interval == 0 ? observer.interval : std::min(interval, observer.interval);
  if (interval <= 0) return;
  const double t = currentTime().seconds();
  const double next = (std::floor(t / interval) + 1) * interval;
  const double wait = std::isfinite(next - t) ? (next - t) * 1000 + 1 : interval * 1000;
  tick_.start(static_cast<int>(std::clamp(wait, 2.0, 100.0)));
}

void Player::onProgress(std::uint64_t itemSerial) {
  shared_->progressQueued.store(false);
  if (itemSerial != itemSerial_ || seekPending_) return;
  notifyObservers(false);
}

void Player::onSeekFinished(std::uint64_t seekId) {
  if (seekId != seekId_) return;
  finishPendingSeek(true);
}

void Player::onEnded(std::uint64_t itemSerial) {
  if (itemSerial != itemSerial_ || !item_) return;
  rate_ = 0;
  emit item_->didPlayToEndTime();
}

void Player::onFailed(std::uint64_t itemSerial, std::shared_ptr<const Error> error) {
  if (itemSerial != itemSerial_ || !item_) return;
  rate_ = 0;
  item_->fail(std::move(error));
}

}  // namespace morvex
