#include "platform/media/detail/amr_nb_decoder.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <opencore-amrnb/interf_dec.h>
}

#include <cerrno>
#include <cstring>
#include <vector>

namespace morvex::ffmpeg {

namespace {

// Bytes of a frame after its table-of-contents byte, by frame type (bits 3 to 6 of that byte): the eight
// speech modes, SID, three SID types of other codecs and two reserved ones (no bits), NO_DATA (none).
constexpr int kFrameBytes[16] = {12, 13, 15, 17, 19, 20, 26, 31, 5, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

AmrNbDecoder::AmrNbDecoder() : state_(Decoder_Interface_init()) {
  if (!state_) throw error(AVERROR(ENOMEM));
}

AmrNbDecoder::~AmrNbDecoder() { Decoder_Interface_exit(state_); }

void AmrNbDecoder::reset() {
  void* fresh = Decoder_Interface_init();
  if (!fresh) throw error(AVERROR(ENOMEM));
  Decoder_Interface_exit(state_);
  state_ = fresh;
}

bool AmrNbDecoder::decode(const AVPacket* packet, AVFrame* frame) {
  // The whole frames of the packet; a frame cut short ends it.
  std::vector<const std::uint8_t*> frames;
  for (int at = 0; at < packet->size;) {
    const std::uint8_t* toc = packet->data + at;
    const int size = 1 + kFrameBytes[(*toc >> 3) & 0x0F];
    if (at + size > packet->size) break;
    frames.push_back(toc);
    at += size;
  }
  if (frames.empty()) return false;
  av_frame_unref(frame);
  frame->format = AV_SAMPLE_FMT_S16;
  frame->sample_rate = kSampleRate;
  frame->nb_samples = static_cast<int>(frames.size()) * kFrameSamples;
  const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  check(av_channel_layout_copy(&frame->ch_layout, &mono));
  check(av_frame_get_buffer(frame, 0));
  auto* out = reinterpret_cast<short*>(frame->data[0]);
  // The decoder reads a frame's bits from a buffer of the largest frame's size.
  std::uint8_t bits[32];
  for (const std::uint8_t* toc : frames) {
    const int size = 1 + kFrameBytes[(*toc >> 3) & 0x0F];
    std::memset(bits, 0, sizeof bits);
    std::memcpy(bits, toc, static_cast<size_t>(size));
    Decoder_Interface_Decode(state_, bits, out, 0);
    out += kFrameSamples;
  }
  frame->pts = packet->pts;
  frame->best_effort_timestamp = packet->pts;
  return true;
}

}  // namespace morvex::ffmpeg
