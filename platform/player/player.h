#pragma once

// moc cannot parse <compare> (which media_time.h needs); it does not need these headers.
#ifndef Q_MOC_RUN
#include "platform/core/media_time.h"
#include "platform/player/audio_output.h"
#include "platform/player/player_item.h"
#endif

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>

namespace morvex {

class PlayerEngine;
struct PlayerShared;

// Plays one item at a time. Lives on the main thread; all its calls and callbacks happen there.
// Decoding and output run on a thread of the player's own with its own event loop, so nothing here
// waits for either. The player's time is what has been heard.
class Player : public QObject {
  Q_OBJECT
 public:
  // Takes the output to play through; none means the default device (or the silent real-time output
  // where there is no device).
  explicit Player(std::unique_ptr<AudioOutput> output = nullptr, QObject* parent = nullptr);
  ~Player() override;

  // The item becomes a child of the player; the previous one is deleted. Null removes the item.
  void replaceCurrentItem(PlayerItem* item);

  void play();
  void pause();
  double rate() const { return rate_; }

  // What has been heard of the current item (the target of a seek still under way). While playing,
  // it runs on smoothly between the output's steps by the output's clock.
  MediaTime currentTime() const;

  // Seeks exactly (the tolerances are accepted for the platform's signature; every seek is exact).
  // The completion runs on the main thread with true once the output starts from there, or false
  // when a later seek, a new item or the player's end interrupted it.
  void seekToTime(MediaTime time, MediaTime toleranceBefore, MediaTime toleranceAfter,
                  std::function<void(bool)> completion);

  // Calls `block` on the main thread with the current time whenever the player's time crosses a
  // multiple of `interval` while playing, and when playback starts or stops. Returns a token.
  int addPeriodicTimeObserver(MediaTime interval, std::function<void(MediaTime)> block);
  void removeTimeObserver(int token);

  // The rate at which the output plays, and so the step of every time the player reports.
  int outputSampleRate() const { return sampleRate_; }

  // The output's thread; tests use it to know where the output lives.
  AudioOutput* output() const { return output_; }

 private:
  friend class PlayerEngine;

  struct Observer {
    double interval;
    std::function<void(MediaTime)> block;
    std::int64_t lastSlot;
  };

  void onProgress(std::uint64_t itemSerial);
  void onSeekFinished(std::uint64_t seekId);
  void onEnded(std::uint64_t itemSerial);
  void onFailed(std::uint64_t itemSerial, std::shared_ptr<const Error> error);
  void notifyObservers(bool force);
  void finishPendingSeek(bool finished);
  void scheduleTick();

  QThread thread_;
  QTimer tick_;
  PlayerEngine* engine_ = nullptr;
  AudioOutput* output_ = nullptr;
  QPointer<PlayerItem> item_;
  std::uint64_t itemSerial_ = 0;
  double rate_ = 0;
  std::uint64_t seekId_ = 0;
  bool seekPending_ = false;
  MediaTime seekTarget_;
  std::function<void(bool)> seekCompletion_;
  std::map<int, Observer> observers_;
  int nextObserver_ = 1;
  int sampleRate_ = 48000;
  // The longest step of an output, in milliseconds: how far the time runs on past the last step.
  static constexpr std::int64_t kLongestStep = 50;
  // The least time that may be reported next: the time never goes back between seeks.
  mutable std::int64_t heardFloor_ = 0;
  // Written by the output thread, read here.
  std::shared_ptr<PlayerShared> shared_;
};

}  // namespace morvex
