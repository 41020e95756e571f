#include "platform/media/asset_reader.h"

#include "platform/media/detail/audio_stream_decoder.h"

#include <cmath>
#include <cstring>

namespace morvex {

struct AssetReader::State {
  std::unique_ptr<ffmpeg::AudioStreamDecoder> decoder;
  MediaTrack track;
  // Where the file's own timeline starts, in the stream's time base (see ffmpeg::timelineOrigin).
  std::int64_t origin = 0;
  AVRational timeBase{0, 1};
  std::optional<MediaTimeRange> range;
  Status status = Status::Unknown;
  std::shared_ptr<const Error> error;
  // Sample positions (at the decoded rate) of the range's start and end; set once the rate is known.
  int rangeRate = 0;
  std::int64_t rangeStart = INT64_MIN;
  std::int64_t rangeEnd = INT64_MAX;
  // Where the next sample is expected when a frame carries no time stamp.
  std::optional<std::int64_t> nextStart;
  int nextRate = 0;
  bool delivered = false;

  void fail(const Error& e) {
    error = e.clone();
    status = Status::Failed;
    decoder.reset();
  }

  // The range limits (and the track's own end) as sample positions at `rate`.
  void limitsFor(int rate) {
    if (rangeRate == rate) return;
    rangeRate = rate;
    rangeStart = INT64_MIN;
    rangeEnd = INT64_MAX;
    auto samples = [rate](MediaTime t) { return static_cast<std::int64_t>(std::llround(t.seconds() * rate)); };
    if (range && range->start.isNumeric()) rangeStart = samples(range->start);
    if (range && range->duration.isNumeric()) rangeEnd = samples(range->start + range->duration);
    // The track ends where its container says: trailing encoder padding is not part of it.
    const MediaTimeRange& own = track.timeRange;
    if (own.start.isNumeric() && own.duration.isNumeric() && own.duration.value > 0) {
      const std::int64_t trackEnd = samples(own.start + own.duration);
      if (trackEnd < rangeEnd) rangeEnd = trackEnd;
    }
  }
};

AssetReader::AssetReader(const MediaAsset& asset, const MediaTrack& track) : state_(std::make_unique<State>()) {
  if (!asset.url() || !asset.url()->isLocalFile()) throw ffmpeg::error(AVERROR(EINVAL));
  state_->decoder = std::make_unique<ffmpeg::AudioStreamDecoder>(asset.url()->toLocalFile(), track.streamIndex);
  state_->track = track;
  state_->origin = ffmpeg::timelineOrigin(state_->decoder->format(), state_->decoder->stream());
  state_->timeBase = state_->decoder->stream()->time_base;
}

AssetReader::~AssetReader() = default;

void AssetReader::setTimeRange(MediaTimeRange range) { state_->range = range; }

bool AssetReader::startReading() {
  State& s = *state_;
  if (s.status != Status::Unknown || !s.decoder) {
    if (s.status == Status::Unknown) s.status = Status::Failed;
    return false;
  }
  try {
    // Seek only when the range starts inside the media; a small preroll lets the decoder settle
    // (AAC frames overlap their neighbours) before the first sample that is delivered.
    if (s.range && s.range->start.isNumeric()) {
      const double start = s.range->start.seconds();
      const double trackStart = s.track.timeRange.start.isNumeric() ? s.track.timeRange.start.seconds() : 0.0;
      const double origin = s.origin == 0 ? 0.0 : static_cast<double>(s.origin) * av_q2d(s.timeBase);
      if (start > trackStart + 0.2) s.decoder->seekBefore(start - 0.2 + origin);
    }
    s.status = Status::Reading;
    return true;
  } catch (const Error& e) {
    s.fail(e);
    return false;
  }
}

std::optional<SampleBuffer> AssetReader::copyNextSampleBuffer() {
  State& s = *state_;
  if (s.status != Status::Reading) return std::nullopt;
  try {
    for (;;) {
      const AVFrame* frame = s.decoder->next();
      if (!frame) {
        // An ISO media index states exactly how long the track is; data that ends well before that is
        // a cut-off file, not the end of the track.
        const AVInputFormat* input = s.decoder->format()->iformat;
        const bool exactIndex = input && input->name && std::strstr(input->name, "mov");
        if (exactIndex && s.nextStart && s.rangeRate > 0 && s.rangeEnd != INT64_MAX &&
            *s.nextStart + s.rangeRate / 100 < s.rangeEnd)
          throw ffmpeg::error(AVERROR_EOF);
        s.status = Status::Completed;
        s.decoder.reset();
        return std::nullopt;
      }
      const int rate = frame->sample_rate;
      const int channels = frame->ch_layout.nb_channels;
      if (frame->nb_samples <= 0) continue;
      std::int64_t start;
      if (auto stamped = s.decoder->frameStart(frame)) {
        const std::int64_t origin = s.origin == 0 ? 0 : ffmpeg::toSamples(s.origin, s.timeBase, rate);
        if (__builtin_sub_overflow(*stamped, origin, &start)) throw ffmpeg::error(AVERROR_INVALIDDATA);
      } else if (s.nextStart && s.nextRate == rate) {
        start = *s.nextStart;
      } else {
        start = 0;
      }
      s.nextStart = start + frame->nb_samples;
      s.nextRate = rate;
      if (rate <= 0 || channels <= 0) {
        // Nothing to describe the samples by: hand over the time stamp alone.
        SampleBuffer buffer;
        buffer.formatDescription = MediaFormatDescription{};
        buffer.presentationTimeStamp = MediaTime(start, rate > 0 ? rate : 1);
        s.delivered = true;
        return buffer;
      }
      s.limitsFor(rate);
      std::int64_t first = start;
      std::int64_t last = start + frame->nb_samples;
      if (last <= s.rangeStart) continue;
      if (first >= s.rangeEnd) {
        // Past the end: nothing more of the range follows.
        s.status = Status::Completed;
        s.decoder.reset();
        return std::nullopt;
      }
      if (first < s.rangeStart) first = s.rangeStart;
      if (last > s.rangeEnd) last = s.rangeEnd;
      const int offset = static_cast<int>(first - start);
      const int count = static_cast<int>(last - first);
      if (count <= 0) {
        // An empty range holds nothing to deliver.
        s.status = Status::Completed;
        s.decoder.reset();
        return std::nullopt;
      }

      SampleBuffer buffer;
      buffer.formatDescription = MediaFormatDescription{AudioStreamBasicDescription{double(rate), channels}};
      buffer.presentationTimeStamp = MediaTime(first, rate);
      QByteArray data(static_cast<qsizetype>(count) * channels * static_cast<qsizetype>(sizeof(float)),
                      Qt::Uninitialized);
      std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(data.data())};
      s.decoder->convert(frame, offset, count, false, out);
      buffer.data = std::move(data);
      s.delivered = true;
      return buffer;
    }
  } catch (const Error& e) {
    s.fail(e);
    return std::nullopt;
  }
}

AssetReader::Status AssetReader::status() const { return state_->status; }

std::shared_ptr<const Error> AssetReader::error() const { return state_->error; }

void AssetReader::cancelReading() {
  State& s = *state_;
  if (s.status == Status::Reading || s.status == Status::Unknown) s.status = Status::Cancelled;
  s.decoder.reset();
}

}  // namespace morvex
