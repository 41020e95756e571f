#pragma once

#include "platform/core/media_time.h"

#include <QByteArray>
#include <QUrl>

#include <optional>
#include <vector>

namespace morvex {

// The four settings of a cut. Construction does not check ranges; the cut does.
struct CutSettings {
  float threshold = -32.0f;     // dBFS: a 10 ms window below it is silent
  double minimumSilence = 0.25; // seconds: the shortest silence that becomes a cut
  double beforeSpeech = 0.15;   // seconds kept before speech resumes
  double afterSpeech = 0.2;     // seconds kept after speech stops

  CutSettings() = default;
  CutSettings(float threshold, double minimumSilence = 0.25, double beforeSpeech = 0.15,
              double afterSpeech = 0.2)
      : threshold(threshold), minimumSilence(minimumSilence), beforeSpeech(beforeSpeech),
        afterSpeech(afterSpeech) {}

  friend bool operator==(const CutSettings&, const CutSettings&) = default;
};

struct Span {
  double start = 0;
  double end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The level of one analysis window.
struct AudioLevel {
  double start = 0;
  double end = 0;
  float db = 0;
  friend bool operator==(const AudioLevel&, const AudioLevel&) = default;
};

// One kept piece of source media, in edited-timeline order.
struct EditPiece {
  QUrl url;
  MediaTime start;
  MediaTime duration;
  MediaTime timelineDuration;
  std::optional<std::vector<int>> channels;   // 0-based source channels; absent means all
  std::optional<int> sourceChannelCount;      // what the clip's asset declares, when it does

  EditPiece() = default;
  EditPiece(QUrl url, MediaTime start, MediaTime duration, MediaTime timelineDuration,
            std::optional<std::vector<int>> channels = std::nullopt,
            std::optional<int> sourceChannelCount = std::nullopt)
      : url(std::move(url)), start(start), duration(duration), timelineDuration(timelineDuration),
        channels(std::move(channels)), sourceChannelCount(sourceChannelCount) {}
};

// The result of a cut. Levels, kept ranges and clip boundaries are in original time.
struct CutOutput {
  QByteArray xml;
  std::vector<EditPiece> pieces;
  double removedSeconds = 0;
  int cuts = 0;
  double duration = 0;
  double sourceDuration = 0;
  std::vector<AudioLevel> levels;
  std::vector<Span> keptRanges;
  std::vector<double> clipBoundaries;
};

}  // namespace morvex
