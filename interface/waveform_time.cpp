#include "interface/waveform_time.h"

#include <algorithm>
#include <cmath>

namespace morvex {

QString waveformTime(double seconds, bool decimals) {
  double s = seconds >= 0 ? seconds : 0;  // NaN fails the comparison too
  s = std::min(s, 1e15);                  // keeps the conversion below defined
  const long long whole = static_cast<long long>(s);
  if (decimals) return QString::asprintf("%02lld:%05.2f", whole / 60, std::fmod(s, 60.0));
  return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

}  // namespace morvex
