#pragma once

#include "platform/media/media_asset.h"

#include <optional>

namespace morvex {

// The asset's one fitting audio track: every track without a channel count, else the single track
// whose formats all have that many channels. Anything but exactly one throws AudioTrackSelectionError;
// no track is ever guessed.
MediaTrack sourceAudioTrack(const MediaAsset& asset, std::optional<int> channelCount);

}  // namespace morvex
