#pragma once

// moc cannot parse <compare> (which media_time.h needs); it does not need these headers.
#ifndef Q_MOC_RUN
#include "engine/preview_time_map.h"
#include "engine/types.h"
#include "platform/core/error.h"
#include "platform/media/media_asset.h"
#include "platform/player/audio_composition.h"
#include "platform/player/audio_output.h"
#include "platform/player/player.h"
#endif

#include <QObject>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace morvex {

// The audio preview of a finished cut: builds a composition of the kept pieces on a background job,
// plays it with one player and reports the playhead in original time. Lives on the main thread; every
// operation and callback runs there. Owns the temporary audio files of its current preview and deletes
// them when it is cleared, replaced or released.
class PreviewPlayback final : public QObject {
  Q_OBJECT
 public:
  using RegisterTemporaryFile = std::function<void(const QUrl&)>;

  PreviewPlayback();
  // Plays through the given output (tests pass a manual one).
  explicit PreviewPlayback(std::unique_ptr<AudioOutput> output);
  ~PreviewPlayback() override;

  // (position in original seconds, playing, ready)
  std::function<void(double, bool, bool)> onChange;
  std::function<void(const Error&)> onError;

  bool ready() const { return ready_; }
  bool playing() const { return playing_; }
  double position() const { return position_; }
  const PreviewTimeMap& map() const { return map_; }
  Player& player() { return *player_; }

  void clear();
  void prepare(const CutOutput& output);
  void pause();
  void stop();
  void seek(double original, bool play = true);
  void toggle();

  // The pieces laid end to end on the edited timeline, each retimed to its timeline duration, with
  // silence where its source has no audio. Every temporary file is registered before it is created.
  static std::shared_ptr<AudioComposition> composition(const std::vector<EditPiece>& pieces,
                                                       const RegisterTemporaryFile& registerTemporaryFile = {});
  // The source, or a copy of it in which only the selected channels carry sound.
  static std::shared_ptr<const MediaAsset> filteredPreview(std::shared_ptr<const MediaAsset> source,
                                                           const std::vector<int>& channels,
                                                           std::optional<int> sourceChannelCount,
                                                           const RegisterTemporaryFile& registerTemporaryFile = {});

 private:
  void install(QUuid token, std::vector<QUrl> created, std::shared_ptr<AudioComposition> composition);
  void statusStep(QUuid token, PlayerItem* item);
  void endStep();
  void seekCompleted(QUuid token, bool finished, bool play, double target);
  void report();
  static void deleteFiles(const std::vector<QUrl>& files);

  std::unique_ptr<Player> player_;
  PreviewTimeMap map_;
  QUuid generation_ = QUuid::createUuid();
  QUuid seekGeneration_ = QUuid::createUuid();
  std::optional<int> periodic_;
  QMetaObject::Connection ended_;
  QMetaObject::Connection observation_;
  std::optional<PlayerItem::Status> handledStatus_;
  bool ready_ = false;
  bool playing_ = false;
  double position_ = 0;
  double duration_ = 0;
  std::vector<QUrl> temporaryFiles_;
};

}  // namespace morvex
