/*
 * Renders an AudioComposition's track as interleaved stereo float at a fixed rate. The constructor
 * turns each run's target start into a frame index, adding totalFrames_ as a final sentinel.
 * render walks position_ through runs and their repeats, writing silence for empty segments and
 * otherwise pulling from a Stream. The Stream decodes the run's source with an AssetReader, mixes
 * it to stereo and resamples it with swresample. A Stream is reused only while render asks for
 * exactly the frame it delivers next in the same run and repeat; otherwise one is opened at the
 * matching source position. seek drops the Stream, and renderRange is seek plus render.
 */
#include "platform/player/composition_renderer.h"

#include "platform/media/asset_reader.h"
#include "platform/media/detail/ffmpeg_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace morvex {

namespace {

// 128-bit products keep value times sample rate from overflowing in frameForTime.
__extension__ typedef __int128 i128;

// Non-finite seconds give frame 0; 1.5 s at 44100 Hz gives 66150.
std::int64_t roundedFrames(double seconds, double rate) {
  if (!std::isfinite(seconds)) return 0;
  return static_cast<std::int64_t>(std::llround(seconds * rate));
}

// Input and output are both stereo float, so the converter only changes rate; a negative FFmpeg
// status throws through check.
ffmpeg::Resampler makeResampler(int inRate, int outRate) {
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  SwrContext* raw = nullptr;
  ffmpeg::check(swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, outRate, &stereo, AV_SAMPLE_FMT_FLT,
                                    inRate, 0, nullptr));
  ffmpeg::Resampler swr(raw);
  ffmpeg::check(swr_init(swr.get()));
  return swr;
}

}  // namespace

// The decoding state of the segment being played: its reader, the source frames still expected and
// the stereo frames already converted to the output rate.
struct CompositionRenderer::Stream {
  std::size_t segment = 0;
  std::int64_t repeat = 0;
  std::int64_t nextFrame = 0;  // timeline frame that `pull` delivers next
  std::unique_ptr<AssetReader> reader;
  double rate = 0;
  int channels = 0;
  std::int64_t sourceNext = 0;  // source frame expected next
  std::int64_t sourceEnd = 0;   // first source frame past the segment
  bool sourceDone = false;
  bool flushed = false;
  ffmpeg::Resampler swr;
  std::vector<float> ready;  // stereo at the output rate
  std::size_t readyOffset = 0;
  std::vector<float> mix;

  std::int64_t readyFrames() const {
    return static_cast<std::int64_t>((ready.size() - readyOffset) / kChannels);
  }

  // Once everything has been consumed the buffer is emptied, so it does not grow without bound.
  // Without a resampler frames are copied as they are. A null input with 0 frames drains the
  // resampler's delayed output.
  void append(const float* stereo, std::int64_t frames) {
    if (readyOffset > 0 && readyOffset == ready.size()) {
      ready.clear();
      readyOffset = 0;
    }
    if (!swr) {
      ready.insert(ready.end(), stereo, stereo + frames * kChannels);
      return;
    }
    // swr_get_out_samples gives an upper bound; the buffer is trimmed to what swr_convert
    // produced.
    const int capacity = swr_get_out_samples(swr.get(), static_cast<int>(frames));
    if (capacity <= 0) return;
    const std::size_t base = ready.size();
    ready.resize(base + static_cast<std::size_t>(capacity) * kChannels);
    auto* outPtr = reinterpret_cast<uint8_t*>(ready.data() + base);
    const auto* inPtr = reinterpret_cast<const uint8_t*>(stereo);
    const int produced = swr_convert(swr.get(), &outPtr, capacity, stereo ? &inPtr : nullptr,
                                     static_cast<int>(frames));
    ffmpeg::check(produced);
    ready.resize(base + static_cast<std::size_t>(produced) * kChannels);
  }

  // Decodes until some converted frames are ready or the source is done.
  void produce() {
    // Loops until converted frames exist or nothing more can come.
    while (readyFrames() == 0) {
      if (sourceDone) {
        // After the source ends the resampler is flushed exactly once; flushed keeps the loop from
        // flushing forever.
        if (swr && !flushed) {
          flushed = true;
          append(nullptr, 0);
          continue;
        }
        return;
      }
      std::optional<SampleBuffer> buffer = reader->copyNextSampleBuffer();
      if (!buffer) {
        // No buffer means failure when the reader says so, otherwise the end of reading.
        if (reader->status() == AssetReader::Status::Failed) {
          std::shared_ptr<const Error> e = reader->error();
          if (e) throw PlatformError(e->domain(), e->code(), e->description());
          throw PlatformError(QStringLiteral("FFmpeg"), AVERROR_UNKNOWN, ffmpeg::errorText(AVERROR_UNKNOWN));
        }
        sourceDone = true;
        continue;
      }
      if (!buffer->data) continue;
      // A buffer's own channel count wins over the one from the track's format description.
      int n = channels;
      if (buffer->formatDescription && buffer->formatDescription->audio &&
          buffer->formatDescription->audio->channelsPerFrame > 0)
        n = buffer->formatDescription->audio->channelsPerFrame;
      if (n <= 0) continue;
      const auto* samples = reinterpret_cast<const float*>(buffer->data->constData());
      // For example, 4096 bytes of stereo float hold 4096 / (4 × 2) = 512 frames.
      std::int64_t frames = buffer->data->size() / (static_cast<qsizetype>(sizeof(float)) * n);
      // Timestamps become frames at the source rate; a buffer without one is assumed to follow on
      // directly.
      std::int64_t first = buffer->presentationTimeStamp.isNumeric()
                               ? roundedFrames(buffer->presentationTimeStamp.seconds(), rate)
                               : sourceNext;
      // A buffer that begins after what is expected leaves a hole: silence, as the source has none.
      if (first > sourceNext) {
        // The hole is clipped to the segment end: with 100 expected, a buffer at 150 and an end at
        // 120, 20 silent frames are added.
        const std::int64_t hole = std::min(first, sourceEnd) - sourceNext;
        if (hole > 0) {
          mix.assign(static_cast<std::size_t>(hole) * kChannels, 0.0f);
          append(mix.data(), hole);
          sourceNext += hole;
        }
      }
      // Frames before the position asked for (the reader lands on a packet boundary) are dropped.
      std::int64_t skip = std::max<std::int64_t>(0, sourceNext - first);
      // Clipped to what remains of the segment; zero or less when the buffer lies wholly before
      // the expected frame.
      std::int64_t usable = std::min(frames - skip, sourceEnd - sourceNext);
      if (usable > 0) {
        mix.resize(static_cast<std::size_t>(usable) * kChannels);
        mixToStereo(samples + skip * n, n, usable, mix.data());
        append(mix.data(), usable);
        sourceNext += usable;
      }
      if (sourceNext >= sourceEnd) sourceDone = true;
    }
  }

  // Fills `frames` frames; silence once the source has nothing more.
  void pull(float* out, std::int64_t frames) {
    std::int64_t filled = 0;
    while (filled < frames) {
      produce();
      const std::int64_t available = readyFrames();
      if (available == 0) {
        // Nothing more to convert: the rest of the request becomes silence.
        std::fill(out + filled * kChannels, out + frames * kChannels, 0.0f);
        break;
      }
      const std::int64_t n = std::min(available, frames - filled);
      std::memcpy(out + filled * kChannels, ready.data() + readyOffset,
                  static_cast<std::size_t>(n) * kChannels * sizeof(float));
      readyOffset += static_cast<std::size_t>(n) * kChannels;
      filled += n;
    }
    // Counts every delivered frame, silence included, so render's continuity check stays true
    // after the source ends.
    nextFrame += frames;
  }
};

CompositionRenderer::CompositionRenderer(std::shared_ptr<const AudioComposition> composition, int sampleRate)
    : composition_(std::move(composition)), sampleRate_(sampleRate) {
  if (const CompositionTrack* track = composition_ ? composition_->track() : nullptr) {
    // One start frame per run, in run order, which segmentAt's binary search relies on.
    for (const CompositionSegment& segment : track->runs()) segmentStarts_.push_back(frameForTime(segment.target.start));
    totalFrames_ = frameForTime(track->timeRange().duration);
  }
  // The sentinel is added even without a track, so segmentStarts_ is never empty.
  segmentStarts_.push_back(totalFrames_);
}

CompositionRenderer::~CompositionRenderer() = default;

// Positive infinity maps to the total length and other non-numeric times to 0.
std::int64_t CompositionRenderer::frameForTime(MediaTime t) const {
  if (!t.isNumeric()) return t.kind == MediaTime::Kind::PositiveInfinity ? totalFrames_ : 0;
  const i128 n = static_cast<i128>(t.value) * sampleRate_;
  const i128 d = t.timescale;
  i128 q = n / d;
  const i128 r = n % d;
  // Rounds half away from zero: value 1, timescale 96000 at 48000 Hz gives n 48000, q 0, r 48000,
  // and 2r ≥ d lifts q to 1.
  if (2 * (r < 0 ? -r : r) >= d) q += n < 0 ? -1 : 1;
  return static_cast<std::int64_t>(q);
}

void CompositionRenderer::seek(std::int64_t frame) {
  // Dropping the stream makes the next render reopen it at the new position.
  position_ = std::clamp<std::int64_t>(frame, 0, totalFrames_);
  stream_.reset();
}

std::size_t CompositionRenderer::segmentAt(std::int64_t frame) const {
  // Last segment whose first frame is at or before `frame` (segments of zero frames are skipped).
  auto it = std::upper_bound(segmentStarts_.begin(), segmentStarts_.end() - 1, frame);
  return static_cast<std::size_t>(it - segmentStarts_.begin()) - 1;
}

CompositionRenderer::Repeat CompositionRenderer::repeatAt(std::size_t index, std::int64_t frame) const {
  const CompositionSegment& run = composition_->track()->runs()[index];
  // Without repeats, the run spans its own start to the next start.
  if (run.repeats <= 1) return {run, 0, segmentStarts_[index], segmentStarts_[index + 1]};
  // A first guess from seconds, then corrected by the frames each repeat really starts on.
  const MediaTime step = run.repeatDuration();
  // For a run starting at 0 with a 0.5 s repeat, frame 60000 at 48000 Hz guesses 1.25 / 0.5 = 2.5,
  // truncated to repeat 2.
  const double guess = (static_cast<double>(frame) / sampleRate_ - run.target.start.seconds()) / step.seconds();
  std::int64_t k = std::clamp<std::int64_t>(std::isfinite(guess) ? static_cast<std::int64_t>(guess) : 0, 0,
                                            run.repeats - 1);
  Repeat repeat;
  for (;;) {
    repeat.segment = run.repeat(k);
    // The first repeat begins at the run's start frame and the last ends at the next run's, so
    // repeat bounds match the boundaries segmentAt uses.
    repeat.first = k == 0 ? segmentStarts_[index] : frameForTime(repeat.segment.target.start);
    repeat.end = k + 1 == run.repeats ? segmentStarts_[index + 1] : frameForTime(repeat.segment.targetEnd());
    // The guess is moved one repeat at a time until the frame lies inside its rounded bounds.
    if (frame < repeat.first && k > 0) --k;
    else if (frame >= repeat.end && k + 1 < run.repeats) ++k;
    else break;
  }
  repeat.index = k;
  return repeat;
}

// Opens a Stream whose first delivered frame is timeline frame `frame`.
void CompositionRenderer::openStream(std::size_t index, const Repeat& repeat, std::int64_t frame) {
  const CompositionSegment& segment = repeat.segment;
  auto stream = std::make_unique<Stream>();
  stream->segment = index;
  stream->repeat = repeat.index;
  stream->nextFrame = frame;
  double rate = 0;
  int channels = 0;
  if (!segment.track.formatDescriptions.empty() && segment.track.formatDescriptions.front().audio) {
    rate = segment.track.formatDescriptions.front().audio->sampleRate;
    channels = segment.track.formatDescriptions.front().audio->channelsPerFrame;
  }
  // Without an audio description, the source is assumed to be at the output rate.
  stream->rate = rate > 0 ? rate : sampleRate_;
  stream->channels = channels;
  // k is target length over source length. With a 2 s target over a 1 s source, 48000 frames into
  // the repeat at 48000 Hz map to 0.5 s into the source.
  const double k = segment.target.duration.seconds() / segment.source.duration.seconds();
  const double offsetSeconds = static_cast<double>(frame - repeat.first) / sampleRate_ / k;
  const double sourceStart = segment.source.start.seconds() + offsetSeconds;
  const double sourceEnd = (segment.source.start + segment.source.duration).seconds();
  stream->sourceNext = roundedFrames(sourceStart, stream->rate);
  stream->sourceEnd = roundedFrames(sourceEnd, stream->rate);
  // Resampling from the source rate to sampleRate_ × k stretches time by k: 1 s of 48000 Hz audio
  // converted to 96000 Hz lasts 2 s when played at 48000 Hz.
  const long outRate = std::lround(sampleRate_ * k);
  const long inRate = std::lround(stream->rate);
  // Nothing to read: marked done and flushed, so pull gives silence and produce never touches the
  // missing reader.
  if (!std::isfinite(k) || outRate <= 0 || stream->sourceNext >= stream->sourceEnd) {
    stream->sourceDone = true;
    stream->flushed = true;
  } else {
    if (inRate != outRate) stream->swr = makeResampler(static_cast<int>(inRate), static_cast<int>(outRate));
    stream->reader = std::make_unique<AssetReader>(*segment.asset, segment.track);
    // The reader gets the same source span, expressed in a 600000 timescale.
    stream->reader->setTimeRange({MediaTime::fromSeconds(sourceStart, 600000),
                                  MediaTime::fromSeconds(sourceEnd - sourceStart, 600000)});
    if (!stream->reader->startReading()) {
      if (auto e = stream->reader->error()) throw PlatformError(e->domain(), e->code(), e->description());
      throw PlatformError(QStringLiteral("FFmpeg"), AVERROR_UNKNOWN, ffmpeg::errorText(AVERROR_UNKNOWN));
    }
  }
  stream_ = std::move(stream);
}

std::int64_t CompositionRenderer::render(float* out, std::int64_t frames) {
  std::int64_t filled = 0;
  // Stops at the end of the composition, so the count returned is short only there.
  while (filled < frames && position_ < totalFrames_) {
    const std::size_t index = segmentAt(position_);
    const CompositionSegment& segment = composition_->track()->runs()[index];
    const Repeat repeat = segment.repeats > 1 ? repeatAt(index, position_)
                                              : Repeat{{}, 0, segmentStarts_[index], segmentStarts_[index + 1]};
    // Capped at the repeat's end so that one stream never crosses into another run or repeat.
    const std::int64_t n = std::min(frames - filled, repeat.end - position_);
    float* dst = out + filled * kChannels;
    if (segment.isEmpty()) {
      std::fill(dst, dst + n * kChannels, 0.0f);
    } else {
      if (!stream_ || stream_->segment != index || stream_->repeat != repeat.index || stream_->nextFrame != position_)
        openStream(index, segment.repeats > 1 ? repeat : Repeat{segment, 0, repeat.first, repeat.end}, position_);
      stream_->pull(dst, n);
    }
    position_ += n;
    filled += n;
    // At a boundary the stream is dropped, and the next loop opens the next one.
    if (position_ >= repeat.end) stream_.reset();
  }
  return filled;
}

std::vector<float> CompositionRenderer::renderRange(MediaTime start, MediaTime duration) {
  const std::int64_t first = frameForTime(start);
  // Both ends are rounded separately, so adjacent ranges meet without gaps or overlap.
  const std::int64_t count = std::max<std::int64_t>(0, frameForTime(start + duration) - first);
  std::vector<float> samples(static_cast<std::size_t>(count) * kChannels, 0.0f);
  seek(first);
  const std::int64_t got = render(samples.data(), count);
  // Trimmed when the range reaches past the end of the composition.
  samples.resize(static_cast<std::size_t>(got) * kChannels);
  return samples;
}

void CompositionRenderer::mixToStereo(const float* in, int channels, std::int64_t frames, float* out) {
  // Mono goes to both sides unchanged, and stereo is copied.
  if (channels == 1) {
    for (std::int64_t f = 0; f < frames; ++f) out[2 * f] = out[2 * f + 1] = in[f];
  } else if (channels == 2) {
    std::memcpy(out, in, static_cast<std::size_t>(frames) * 2 * sizeof(float));
  } else {
    // Every channel to both sides at 1/n: a sum of n samples within ±1 stays within ±1.
    const float gain = 1.0f / static_cast<float>(channels);
    for (std::int64_t f = 0; f < frames; ++f) {
      float sum = 0;
      const float* frame = in + f * channels;
      for (int c = 0; c < channels; ++c) sum += frame[c];
      out[2 * f] = out[2 * f + 1] = sum * gain;
    }
  }
}

}  // namespace morvex
