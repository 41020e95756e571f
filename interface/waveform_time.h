#pragma once

#include <QString>

namespace morvex {

// "%d:%02d" (minutes, seconds) or, with decimals, "%02d:%05.2f"; negative or NaN input counts as 0.
// Minutes are never carried into hours.
QString waveformTime(double seconds, bool decimals = false);

}  // namespace morvex
