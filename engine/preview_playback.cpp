/*
 * Drives the audio preview. prepare clears the old preview, builds a composition on a background
 * job and posts the result back to the main thread. There, install hands the composition to the
 * player and watches the item's status and its end. Two UUID tokens drop stale work: clear renews
 * generation_, so a late build or status is ignored, and every seek or pause renews
 * seekGeneration_, so a superseded seek cannot start playback. Each change is reported through
 * onChange in original time, mapped by map_ from the player's edited time.
 */
#include "engine/preview_playback.h"

#include "engine/errors.h"
#include "engine/refusals.h"
#include "platform/core/background_jobs.h"
#include "platform/files/temporary_files.h"

#include <QCoreApplication>
#include <QPointer>

#include <cmath>

namespace morvex {

namespace {

// The player's interval: 1/30 s on a timescale of 600.
const MediaTime kTickInterval = MediaTime::fromSeconds(1.0 / 30.0, 600);
// A playhead within a millisecond of the end has played to the end: playing again starts over rather
// than from a position the player reaches and stops at at once.
constexpr double kAtEndSlack = 0.001;

}  // namespace

PreviewPlayback::PreviewPlayback() : PreviewPlayback(nullptr) {}

PreviewPlayback::PreviewPlayback(std::unique_ptr<AudioOutput> output)
    : player_(std::make_unique<Player>(std::move(output))) {
  // Runs every 1/30 s of player time; the playhead moves only while ready and playing, and a
  // non-finite time is skipped so position_ stays a number.
  periodic_ = player_->addPeriodicTimeObserver(kTickInterval, [this](MediaTime t) {
    const double seconds = t.seconds();
    if (!ready_ || !playing_ || !std::isfinite(seconds)) return;
    position_ = map_.originalTime(seconds);
    report();
  });
}

PreviewPlayback::~PreviewPlayback() {
  // The observer and both connections go before the pause, so no callback reaches the object while
  // it is being destroyed; the files are deleted last.
  if (periodic_) player_->removeTimeObserver(*periodic_);
  periodic_.reset();
  if (ended_) QObject::disconnect(ended_);
  QObject::disconnect(observation_);
  player_->pause();
  deleteFiles(temporaryFiles_);
  temporaryFiles_.clear();
}

void PreviewPlayback::report() {
  if (onChange) onChange(position_, playing_, ready_);
}

void PreviewPlayback::deleteFiles(const std::vector<QUrl>& created) {
  // Also forgotten by the process's owner of temporary files; failures are ignored.
  for (const QUrl& url : created) files::removeTemporaryFile(url.toLocalFile());
}

void PreviewPlayback::clear() {
  // Both tokens are renewed first, so a build still running or a seek still in flight for the old
  // preview finds a mismatch and is dropped.
  generation_ = QUuid::createUuid();
  seekGeneration_ = QUuid::createUuid();
  player_->pause();
  QObject::disconnect(observation_);
  observation_ = {};
  if (ended_) {
    QObject::disconnect(ended_);
    ended_ = {};
  }
  // The item is detached before its files are deleted, so the player is not left on files that are
  // gone.
  player_->replaceCurrentItem(nullptr);
  deleteFiles(temporaryFiles_);
  temporaryFiles_.clear();
  ready_ = false;
  playing_ = false;
  position_ = 0;
  duration_ = 0;
  if (onChange) onChange(0, false, false);
}

void PreviewPlayback::prepare(const CutOutput& output) {
  clear();
  // Taken after clear, so it matches only this preparation; any later prepare or clear makes
  // install discard this result.
  const QUuid token = generation_;
  map_ = PreviewTimeMap(output.keptRanges);
  // One output sample: at 48000 Hz the tolerance is about 0.0000208 s.
  map_.boundaryTolerance = 1.0 / player_->outputSampleRate();
  duration_ = output.duration;
  QPointer<PreviewPlayback> weak(this);
  std::vector<EditPiece> pieces = output.pieces;
  submitBackgroundJob([weak, token, pieces = std::move(pieces)]() mutable {
    std::vector<QUrl> created;
    std::shared_ptr<AudioComposition> built;
    std::shared_ptr<const Error> failure;
    try {
      built = composition(pieces, [&created](const QUrl& url) { created.push_back(url); });
    } catch (...) {
      failure = captureError(std::current_exception());
    }
    // Nothing will install a failed build, so the files it registered are deleted here on the job.
    if (failure) deleteFiles(created);
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object there is no main thread to post to, so the job deletes its own
    // files.
    if (!app) {
      deleteFiles(created);
      return;
    }
    QMetaObject::invokeMethod(
        app,
        [weak, token, created = std::move(created), built = std::move(built), failure]() mutable {
          // The error is reported only while the preview still exists and is still current; the
          // failed build's files are already gone.
          if (failure) {
            if (weak && weak->generation_ == token && weak->onError) weak->onError(*failure);
            return;
          }
          // With the preview destroyed, nothing else owns these files; a stale but living preview
          // deletes them in install.
          if (!weak) {
            deleteFiles(created);
            return;
          }
          weak->install(token, std::move(created), std::move(built));
        },
        Qt::QueuedConnection);
  });
}

void PreviewPlayback::install(QUuid token, std::vector<QUrl> created, std::shared_ptr<AudioComposition> built) {
  if (generation_ != token) {
    deleteFiles(created);
    return;
  }
  temporaryFiles_ = std::move(created);
  auto* item = new PlayerItem(std::move(built));
  // Reset so the new item's first status is taken even when it equals the last item's.
  handledStatus_.reset();
  player_->replaceCurrentItem(item);
  QPointer<PlayerItem> weakItem(item);
  auto step = [this, token, weakItem] {
    if (weakItem) statusStep(token, weakItem);
  };
  observation_ = connect(item, &PlayerItem::statusChanged, this, step, Qt::QueuedConnection);
  // The status may be set before the connection exists, so one queued step reads the initial
  // value.
  QMetaObject::invokeMethod(this, step, Qt::QueuedConnection);  // the initial value
  ended_ = connect(item, &PlayerItem::didPlayToEndTime, this, [this] { endStep(); }, Qt::QueuedConnection);
}

void PreviewPlayback::statusStep(QUuid token, PlayerItem* item) {
  if (generation_ != token) return;
  const PlayerItem::Status status = item->status();
  // The initial value and the change can both find the new status; each status is taken once, so
  // that a late duplicate cannot move the playhead back to the start.
  if (handledStatus_ == status) return;
  handledStatus_ = status;
  switch (status) {
    case PlayerItem::Status::ReadyToPlay:
      ready_ = true;
      // Edited time 0 maps to the start of the first kept range; playing_ stays as clear left it.
      position_ = map_.originalTime(0);
      if (onChange) onChange(position_, playing_, true);
      break;
    case PlayerItem::Status::Failed: {
      ready_ = false;
      playing_ = false;
      player_->pause();
      if (onChange) onChange(position_, false, false);
      if (onError) {
        if (auto error = item->error()) {
          onError(*error);
        } else {
          // The item gave no error of its own, so a generic refusal stands in.
          onError(CutError(refusal::playerPreparationFailed));
        }
      }
      break;
    }
    case PlayerItem::Status::Unknown:
      break;
  }
}

void PreviewPlayback::endStep() {
  playing_ = false;
  // With duration_ equal to the kept ranges' total, this maps to the last range's end.
  position_ = map_.originalTime(duration_);
  if (onChange) onChange(position_, false, ready_);
}

void PreviewPlayback::pause() {
  // A pending seek's completion then finds a new token and cannot resume play after this pause.
  seekGeneration_ = QUuid::createUuid();
  player_->pause();
  playing_ = false;
  report();
}

void PreviewPlayback::stop() {
  pause();
  // Goes to the first kept range's start, or 0 with no ranges, without playing.
  seek(map_.ranges.empty() ? 0 : map_.ranges.front().start, false);
}

void PreviewPlayback::seek(double original, bool play) {
  if (!ready_) return;
  seekGeneration_ = QUuid::createUuid();
  const QUuid token = seekGeneration_;
  player_->pause();
  playing_ = false;
  double target = map_.editedTime(original);
  // Written as negations so NaN also falls to 0; with duration 10, a target of 12.5 becomes 10.
  if (!(target >= 0)) target = 0;
  if (!(target < duration_)) target = duration_;
  position_ = map_.originalTime(target);
  report();
  QPointer<PreviewPlayback> weak(this);
  // A timescale of 60000 with zero tolerances asks for an exact seek.
  player_->seekToTime(MediaTime::fromSeconds(target, 60000), MediaTime::zero(), MediaTime::zero(),
                      [weak, token, play, target](bool finished) {
                        if (!weak) return;
                        // The completion is posted through the event loop, and the object is
                        // checked again there, since it may be gone by then.
                        QMetaObject::invokeMethod(
                            weak.data(),
                            [weak, token, finished, play, target] {
                              if (weak) weak->seekCompleted(token, finished, play, target);
                            },
                            Qt::QueuedConnection);
                      });
}

void PreviewPlayback::seekCompleted(QUuid token, bool finished, bool play, double target) {
  // A superseded or interrupted seek, or one after the preview was cleared, changes nothing.
  if (seekGeneration_ != token || !ready_ || !finished) return;
  // A seek clamped to the end does not start play, since nothing is left to play.
  if (play && target < duration_) {
    playing_ = true;
    player_->play();
  }
  report();
}

void PreviewPlayback::toggle() {
  if (!ready_) return;
  if (playing_) {
    pause();
    return;
  }
  double p = position_;
  // With duration 10, an edited position of 9.9995 is not below 9.999, so play restarts at the
  // first kept range.
  if (!(map_.editedTime(p) < duration_ - kAtEndSlack)) p = map_.ranges.empty() ? 0 : map_.ranges.front().start;
  seek(p, true);
}

}  // namespace morvex
