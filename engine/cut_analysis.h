#pragma once

#include "engine/types.h"
#include "platform/core/media_time.h"

#include <QUrl>

#include <vector>

namespace morvex::cut_analysis {

// The silence analysis the cut runs for each clip: its source URL, start and duration in, silences in
// source seconds from that start out. Benchmarks replace it to time what the cut does around the
// analysis; nothing else should.
using Silences = std::vector<Span> (*)(const QUrl& url, MediaTime start, MediaTime duration);

// nullptr restores the real analysis. Set it before a cut starts, not during one.
void setForTesting(Silences silences);
Silences forTesting();

}  // namespace morvex::cut_analysis
