// The measuring step of the silence analysis on its own, without decoding or reading: the window sums of
// one second of 48 kHz audio pushed as the two reading paths push it (the asset reader's interleaved
// buffers of 1,024 frames, the audio file's reads of 8,192 frames, one array per channel), for 1 to 8
// channels with every channel selected, and for subsets. items_per_second counts frames; with every
// channel at the speed of stereo it does not fall as the channel count grows.

#include "engine/audio_analysis.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

namespace {

using morvex::AudioAnalysis::detail::WindowSum;

constexpr std::int64_t kFrames = 48000;
constexpr std::int64_t kWindow = 480;

std::vector<float> noise(int channels) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::vector<float> samples(static_cast<size_t>(kFrames * channels));
  for (float& s : samples) s = value(random);
  return samples;
}

std::vector<int> selectionFor(int channels, int kind) {
  if (kind == 1) return {0};
  if (kind == 2) return {1 % channels, (channels - 1)};
  std::vector<int> every(static_cast<size_t>(channels));
  std::iota(every.begin(), every.end(), 0);
  return every;
}

// Times one second pushed in buffers of `buffer` frames; push(sum, at, k, count) pushes frames k... of
// the buffer at frame `at` as a path does and returns how many the window took.
template <typename Push>
void timeWindows(benchmark::State& state, std::int64_t buffer, Push push) {
  const std::vector<int> selected = selectionFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    WindowSum sum(kWindow, selected);
    double total = 0;
    for (std::int64_t at = 0; at < kFrames; at += buffer) {
      const std::int64_t count = std::min(buffer, kFrames - at);
      for (std::int64_t k = 0; k < count;) {
        k += push(sum, at, k, count);
        if (sum.full()) {
          total += sum.rms();
          sum.clear();
        }
      }
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(kFrames * state.iterations());
}

// Arguments: channels, selection (0 every channel, 1 the first, 2 two of them).
// The asset reader's interleaved buffers of 1,024 frames.
void Interleaved(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const std::vector<float> samples = noise(channels);
  timeWindows(state, 1024, [&](WindowSum& sum, std::int64_t at, std::int64_t k, std::int64_t count) {
    return sum.addInterleaved(samples.data() + at * channels, channels, k, count - k);
  });
}

// The audio file's reads of 8,192 frames, one array per channel.
void Deinterleaved(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const std::vector<float> interleaved = noise(channels);
  std::vector<std::vector<float>> planes(static_cast<size_t>(channels));
  for (std::int64_t k = 0; k < kFrames; ++k)
    for (int c = 0; c < channels; ++c) planes[static_cast<size_t>(c)].push_back(interleaved[static_cast<size_t>(k * channels + c)]);
  std::vector<const float*> read(planes.size());
  timeWindows(state, 8192, [&](WindowSum& sum, std::int64_t at, std::int64_t k, std::int64_t count) {
    for (size_t c = 0; c < planes.size(); ++c) read[c] = planes[c].data() + at;
    return sum.addDeinterleaved(read.data(), k, count - k);
  });
}

void channelCases(benchmark::internal::Benchmark* b) {
  for (int channels = 1; channels <= 8; ++channels) b->Args({channels, 0});
  b->Args({8, 1});
  b->Args({8, 2});
  b->Args({6, 2});
}

BENCHMARK(Interleaved)->Apply(channelCases)->ArgNames({"channels", "selection"});
BENCHMARK(Deinterleaved)->Apply(channelCases)->ArgNames({"channels", "selection"});

}  // namespace

BENCHMARK_MAIN();
