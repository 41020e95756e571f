#pragma once

// What measuring an audio file found, kept for the process, and what every open of one goes through.
// Include only from .cpp files of platform/.

#include "platform/core/error.h"
#include "platform/media/detail/frame_timeline.h"
#include "platform/media/detail/media_file.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace morvex::media {

// What measuring a compressed file found, kept for the process under the version of the file that was
// read (see media::versionOf), so that the clips of one long recording do not each measure all of it
// again. A file written anew has another version and is measured anew.
struct FileMeasure {
  FrameTimeline timeline;
  std::int64_t length;
  // Taken from the packets, not from decoded frames: reads check it against what they decode.
  bool predicted = false;
};

// Who measured: libsndfile and FFmpeg need not deliver the same frames of one file (a file linked under
// two names is read by either), so each takes only its own measure.
enum class Reader { Sndfile, FFmpeg };

class MeasureCache {
 public:
  using Version = media::FileVersion;

  // Shared, so that the lock is held for a look-up only, not for copying a timeline of many entries.
  static std::shared_ptr<const FileMeasure> find(Reader reader, const Version& version);
  static void keep(Reader reader, const Version& version, FileMeasure measure);

 private:
  // A measure is a few numbers per gap; a project's sources fit many times over.
  static constexpr size_t kFiles = 64;

  static MeasureCache& instance();

  std::mutex mutex_;
  std::deque<std::pair<std::pair<Reader, Version>, std::shared_ptr<const FileMeasure>>> kept_;
};

// Runs the test hook (see audio_file::setAfterOpenForTesting) between opening a file and identifying it.
void afterOpen();
void setAfterOpenHook(std::function<void()> hook);

// What a reopen meets when the path no longer names the file that was measured.
PlatformError replacedFile(const QString& domain, std::int64_t code);

}  // namespace morvex::media
