#pragma once

// The pieces the preview benchmarks compose: 0.5 to 3 s each, cycling over three sources of ten minutes
// or more, with the conform ratio 1001/1000 on every fifth one and a few reaching past the end of their
// source (so silence is filled too). The first pieces of a longer list are those of a shorter one.
#include "engine/types.h"

#include <random>
#include <vector>

namespace morvex::bench {

inline std::vector<EditPiece> manyPieces(const QUrl (&sources)[3], int count) {
  std::mt19937 random(7);
  std::vector<EditPiece> pieces;
  pieces.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const double length = 0.5 + (random() % 2500) / 1000.0;
    const double start = (random() % 598000) / 1000.0;
    const MediaTime duration = MediaTime::fromSeconds(length, 48000);
    const MediaTime timeline = i % 5 == 0 ? multiplyByRatio(duration, 1001, 1000) : duration;
    pieces.emplace_back(sources[i % 3], MediaTime::fromSeconds(start, 48000), duration, timeline);
  }
  return pieces;
}

}  // namespace morvex::bench
