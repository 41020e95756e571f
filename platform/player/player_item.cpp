/*
 * Sets a player item's status by checking its sources off the main thread. load runs checkSources
 * in a background job on a copied composition pointer, then queues the result to the application
 * object, where a still existing, still Unknown item becomes Failed with the error or ReadyToPlay.
 * fail marks the item failed later, when the player meets a decoding error.
 */
#include "platform/player/player_item.h"

#include "platform/core/background_jobs.h"
#include "platform/media/asset_reader.h"

#include <QCoreApplication>
#include <QPointer>

#include <set>

namespace morvex {

namespace {

// Opens and decodes the first buffer of every distinct source track; the first failure is the item's.
std::shared_ptr<const Error> checkSources(const AudioComposition& composition) {
  const CompositionTrack* track = composition.track();
  if (!track) return nullptr;
  std::set<std::pair<const MediaAsset*, int>> seen;
  for (const CompositionSegment& segment : track->runs()) {
    // Empty segments are skipped, and so is any asset and stream pair already checked, so a source
    // used by many segments is opened once.
    if (segment.isEmpty() || !seen.insert({segment.asset.get(), segment.track.streamIndex}).second) continue;
    try {
      AssetReader reader(*segment.asset, segment.track);
      // A source fails when reading cannot start, or when no first buffer comes back and the
      // reader's status is Failed.
      if (!reader.startReading() || (!reader.copyNextSampleBuffer() &&
                                     reader.status() == AssetReader::Status::Failed)) {
        if (auto e = reader.error()) return e;
        return std::make_shared<PlatformError>(QStringLiteral("FFmpeg"), -1,
                                               QStringLiteral("The source cannot be decoded."));
      }
    } catch (...) {
      return captureError(std::current_exception());
    }
  }
  return nullptr;
}

}  // namespace

PlayerItem::PlayerItem(std::shared_ptr<const AudioComposition> composition, QObject* parent)
    : QObject(parent), composition_(std::move(composition)) {}

PlayerItem::~PlayerItem() = default;

void PlayerItem::load() {
  // loading_ is never cleared, so the check runs at most once per item.
  if (loading_ || status_ != Status::Unknown) return;
  loading_ = true;
  QPointer<PlayerItem> self(this);
  std::shared_ptr<const AudioComposition> composition = composition_;
  submitBackgroundJob([self, composition] {
    std::shared_ptr<const Error> error = composition ? checkSources(*composition) : nullptr;
    // `self` is only read on the main thread, inside the queued call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, error] {
          // The result is dropped when the item was deleted while the job ran, or already has a
          // status, such as one set by fail.
          if (!self || self->status_ != Status::Unknown) return;
          if (error) {
            self->status_ = Status::Failed;
            self->error_ = error;
          } else {
            self->status_ = Status::ReadyToPlay;
          }
          emit self->statusChanged();
        },
        Qt::QueuedConnection);
  });
}

void PlayerItem::fail(std::shared_ptr<const Error> error) {
  // A second failure keeps the first error and emits no second signal.
  if (status_ == Status::Failed) return;
  status_ = Status::Failed;
  error_ = std::move(error);
  emit statusChanged();
}

}  // namespace morvex
