// Drawing a three-hour result (1,080,000 windows of 10 ms) into an image 1,400 points wide, at zoom 1
// and 128, and what hovering costs compared with a redraw of the plot.
#include "engine/types.h"
#include "interface/waveform_plot.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

using morvex::AudioLevel;
using morvex::CutOutput;
using morvex::Span;
using morvex::WaveformPlot;

constexpr int kVisibleWidth = 1400;
constexpr int kHeight = 300;
constexpr int kWindows = 1'080'000;

// Speech-like levels: phrases of a few seconds between pauses, kept ranges over the phrases.
std::shared_ptr<const CutOutput> threeHours() {
  static const std::shared_ptr<const CutOutput> result = [] {
    auto out = std::make_shared<CutOutput>();
    out->levels.reserve(kWindows);
    unsigned seed = 12345;
    for (int i = 0; i < kWindows; ++i) {
      seed = seed * 1103515245u + 12345u;
      const double start = i * 0.01;
      const bool speaking = std::fmod(start, 5.0) < 3.2;
      const float noise = static_cast<float>((seed >> 16) % 1000) / 1000.0f;
      out->levels.push_back({start, start + 0.01, speaking ? -35.0f + 30.0f * noise : -70.0f + 10.0f * noise});
    }
    for (double t = 0; t < kWindows * 0.01; t += 5.0) out->keptRanges.push_back({t, t + 3.4});
    for (double t = 600; t < kWindows * 0.01; t += 600) out->clipBoundaries.push_back(t);
    out->sourceDuration = kWindows * 0.01;
    out->duration = out->sourceDuration * 0.68;
    out->removedSeconds = out->sourceDuration - out->duration;
    return out;
  }();
  return result;
}

void drawAtZoom(benchmark::State& state) {
  const int zoom = static_cast<int>(state.range(0));
  WaveformPlot plot;
  plot.resize(kVisibleWidth * zoom, kHeight);
  plot.setResult(threeHours());
  plot.setThreshold(-32);
  plot.setPlayhead(threeHours()->sourceDuration / 2);
  // The middle of the timeline is on show.
  const double left = zoom == 1 ? 0 : kVisibleWidth * zoom / 2.0;
  const QRectF visible(left, 0, kVisibleWidth, kHeight);
  QImage image(kVisibleWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.translate(-left, 0);
    plot.draw(painter, visible);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["levels"] = static_cast<double>(threeHours()->levels.size());
}
BENCHMARK(drawAtZoom)->Arg(1)->Arg(128)->Unit(benchmark::kMillisecond);

// A shown plot: pointer moves across it, then a paint event; no new rendering is made.
void hover(benchmark::State& state) {
  QWidget window;
  window.resize(kVisibleWidth, kHeight);
  auto* plot = new WaveformPlot(&window);
  plot->resize(kVisibleWidth, kHeight);
  plot->setResult(threeHours());
  long texts = 0;
  plot->onHover = [&texts](const QString& text) { texts += text.size() > 0; };
  window.show();
  QApplication::processEvents();
  plot->repaint();
  const int before = plot->renderCount();
  int x = 0;
  for (auto _ : state) {
    x = (x + 7) % kVisibleWidth;
    QMouseEvent move(QEvent::MouseMove, QPointF(x, 100), plot->mapToGlobal(QPointF(x, 100)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
  }
  QApplication::processEvents();
  plot->repaint();
  state.counters["plot_renders"] = plot->renderCount() - before;
  state.counters["hover_texts"] = static_cast<double>(texts);
}
BENCHMARK(hover)->Unit(benchmark::kMicrosecond);

// For comparison: what every pointer move would cost if it redrew the plot.
void repaintChanged(benchmark::State& state) {
  QWidget window;
  window.resize(kVisibleWidth, kHeight);
  auto* plot = new WaveformPlot(&window);
  plot->resize(kVisibleWidth, kHeight);
  plot->setResult(threeHours());
  window.show();
  QApplication::processEvents();
  for (auto _ : state) {
    plot->setNeedsDisplay();
    plot->repaint();
  }
  state.counters["plot_renders"] = plot->renderCount();
}
BENCHMARK(repaintChanged)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
