#pragma once

// AMR-NB through the reference decoder. Include only from .cpp files of platform/.

#include "platform/media/detail/ffmpeg_util.h"

#include <cstdint>

namespace morvex::ffmpeg {

// Decodes AMR-NB packets (storage format: one table-of-contents byte, then the frame's bits; a packet
// may hold several frames) with libopencore-amrnb, the 3GPP reference decoder. Voice recordings use
// discontinuous transmission: in pauses the encoder writes comfort-noise (SID) frames that carry the
// background's level, then empty (NO_DATA) frames. The reference decoder makes comfort noise at the
// level of the last SID frame for both, where FFmpeg's decoder refuses SID and drops NO_DATA; every
// frame gives 20 ms, so every later frame stays at its time.
class AmrNbDecoder {
 public:
  static constexpr int kSampleRate = 8000;
  static constexpr int kFrameSamples = 160;

  AmrNbDecoder();
  ~AmrNbDecoder();
  AmrNbDecoder(const AmrNbDecoder&) = delete;
  AmrNbDecoder& operator=(const AmrNbDecoder&) = delete;

  // Starts over, as after a seek.
  void reset();
  // Decodes every whole frame of the packet into `frame` (mono 16-bit at 8 kHz, stamped with the
  // packet's time stamp). False when the packet holds no whole frame: damaged, and skipped as a damaged
  // packet of any other codec is. Throws PlatformError when no memory is left.
  bool decode(const AVPacket* packet, AVFrame* frame);

 private:
  void* state_ = nullptr;
};

}  // namespace morvex::ffmpeg
