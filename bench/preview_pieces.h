#pragma once

// The pieces the preview benchmarks compose: 0.5 to 3 s each, cycling over three sources of ten minutes
// or more, with the conform ratio 1001/1000 on every fifth one and a few reaching past the end of their
// source (so silence is filled too). The first pieces of a longer list are those of a shorter one.
#include "engine/types.h"

#include <random>
#include <vector>

namespace morvex::bench {

// `rates` gives each source's sample rate, the timescale of its pieces' times.
inline std::vector<EditPiece> manyPieces(const QUrl (&sources)[3], int count, const int (&rates)[3]) {
  std::mt19937 random(7);
  std::vector<EditPiece> pieces;
  pieces.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const int rate = rates[i % 3];
    const double length = 0.5 + (random() % 2500) / 1000.0;
    const double start = (random() % 598000) / 1000.0;
    const MediaTime duration = MediaTime::fromSeconds(length, rate);
    const MediaTime timeline = i % 5 == 0 ? multiplyByRatio(duration, 1001, 1000) : duration;
    pieces.emplace_back(sources[i % 3], MediaTime::fromSeconds(start, rate), duration, timeline);
  }
  return pieces;
}

inline std::vector<EditPiece> manyPieces(const QUrl (&sources)[3], int count) {
  return manyPieces(sources, count, {48000, 48000, 48000});
}

// The same over a 48 kHz, a 44.1 kHz and a 48 kHz source, as a project mixing both rates has; and over
// a 48 kHz, a 44.1 kHz and a 192 kHz one, whose timescales have no common multiple within 32 bits once
// conformed.
inline constexpr int kMixedRates[3] = {48000, 44100, 48000};
inline constexpr int kWideMixedRates[3] = {48000, 44100, 192000};

}  // namespace morvex::bench
