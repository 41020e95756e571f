#include "platform/media/media_limits.h"

// Every test program runs with the media limits the deliverables set at start.
namespace {
const bool kMediaLimited = [] {
  morvex::limitMediaAllocations();
  return true;
}();
}  // namespace
