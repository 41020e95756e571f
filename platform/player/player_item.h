#pragma once

// moc cannot parse <compare> (which media_time.h needs); it does not need these headers.
#ifndef Q_MOC_RUN
#include "platform/core/error.h"
#include "platform/player/audio_composition.h"
#endif

#include <QObject>

#include <memory>

namespace morvex {

// What a player plays: a composition, with a status that becomes ready once every source of it can
// be opened and decoded, or failed with the source's error. Lives on the main thread; its signals are
// emitted there.
class PlayerItem : public QObject {
  Q_OBJECT
 public:
  enum class Status { Unknown, ReadyToPlay, Failed };

  explicit PlayerItem(std::shared_ptr<const AudioComposition> composition, QObject* parent = nullptr);
  ~PlayerItem() override;

  const std::shared_ptr<const AudioComposition>& composition() const { return composition_; }
  Status status() const { return status_; }
  // Why the item failed; null otherwise.
  std::shared_ptr<const Error> error() const { return error_; }
  MediaTime duration() const { return composition_ ? composition_->duration() : MediaTime::zero(); }

  // Checks the sources on a background job; the status follows when it is done. Called by the player
  // when the item becomes its current item; repeated calls do nothing.
  void load();
  // The player met a failure while decoding: the item fails with it.
  void fail(std::shared_ptr<const Error> error);

 signals:
  void statusChanged();
  void didPlayToEndTime();

 private:
  std::shared_ptr<const AudioComposition> composition_;
  Status status_ = Status::Unknown;
  std::shared_ptr<const Error> error_;
  bool loading_ = false;
};

}  // namespace morvex
