// The analysis run from the interface, its progress and cancellation, and the preview commands.
#include "interface/morvex_view_controller.h"

#include "interface/durations_text.h"
#include "interface/localization.h"
#include "interface/waveform_panel.h"
#include "interface/waveform_plot.h"
#include "interface/waveform_time.h"
#include "interface/workspace_controls.h"
#include "engine/preview_playback.h"
#include "platform/core/background_jobs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cmath>

namespace morvex {

namespace {

// A weak reference to the controller that a background thread may carry: the thread only copies the
// shared holder; the guarded pointer inside is read on the main thread alone.
using WeakController = std::shared_ptr<const QPointer<MorvexViewController>>;

// Queues `function` on the application object, so it runs on the main thread's event loop
// whichever thread calls this.
template <typename Function>
void onMainThread(Function function) {
  QMetaObject::invokeMethod(qApp, std::move(function), Qt::QueuedConnection);
}

}  // namespace

// Reads the slider as a float and the three millisecond fields as seconds; "250" in the silence
// field becomes 0.25.
CutSettings MorvexViewController::readSettings() const {
  const auto thresholdValue = static_cast<float>(threshold->value());
  std::optional<double> values[3];
  QLineEdit* fields[3] = {silence, before, after};
  for (int index = 0; index < 3; ++index) {
    // The first field that does not parse stops the read with a localized invalidTime error; the
    // later fields are not looked at.
    values[index] = parseLocalizedMilliseconds(fields[index]->text());
    if (!values[index]) throw CutError(L("invalidTime"));
  }
  return CutSettings(thresholdValue, *values[0] / 1000.0, *values[1] / 1000.0, *values[2] / 1000.0);
}

void MorvexViewController::runAnalysis() {
  // While a run is going, the analyze button cancels it. The run still ends through deliverResult
  // or deliverError; here only the status turns to "cancelling".
  if (busy) {
    if (analysisControl) analysisControl->cancel();
    refreshAnalysisProgress();
    updateButtons();
    return;
  }
  if (!project) return;

  // Settings and media access are checked before anything is cleared, so a bad field or a
  // cancelled folder panel leaves the preview and the last result as they were.
  CutSettings settings;
  if (!attempt([&] { settings = readSettings(); })) return;
  bool readable = false;
  if (!attempt([&] { readable = ensureMediaAccess(project); }) || !readable) return;

  playback->clear();
  auto control = std::make_shared<AnalysisControl>();
  analysisControl = control;
  analysisFraction = 0;
  analysisStarted = now();

  // Every callback below holds the controller through this shared guard and does nothing once the
  // controller is gone.
  const WeakController weak = std::make_shared<const QPointer<MorvexViewController>>(this);
  // Progress may come from the worker thread. It is moved to the main thread and kept only while
  // the controller lives and this run is still the current one, so a late report from an older run
  // changes nothing.
  control->onProgress = [weak, weakControl = std::weak_ptr<AnalysisControl>(control)](double fraction) {
    onMainThread([weak, weakControl, fraction] {
      MorvexViewController* controller = weak->data();
      const auto current = weakControl.lock();
      if (!controller || !current || controller->analysisControl != current) return;
      controller->analysisFraction = fraction;
    });
  };

  // Redraws the percentage and elapsed time twice a second; the progress callback only stores the
  // fraction.
  analysisTimer = std::make_unique<QTimer>();
  analysisTimer->setInterval(500);
  connect(analysisTimer.get(), &QTimer::timeout, this, [weak] {
    if (MorvexViewController* controller = weak->data()) controller->refreshAnalysisProgress();
  });
  analysisTimer->start();

  // busy is set before updateButtons so the buttons show the running state, with analyze acting as
  // cancel.
  busy = true;
  output.reset();
  waveform->markStale(settings.threshold);
  updateButtons();
  resultStats->setText(durationsText(project->duration(), {{QStringLiteral(" / "), QStringLiteral("analyzing")}}));
  setTextColor(status, workspace_colors::secondaryLabel());
  setStatus(QStringLiteral("analyzing"));

  // The job carries its own copy of the project pointer and of the settings, so it does not read
  // controller fields off the main thread.
  submitBackgroundJob([job = project, settings, control, weak] {
    try {
      // The result is held in a shared holder so the queued main-thread call can share it;
      // deliverResult then moves the output out of it.
      auto result = std::make_shared<CutOutput>(job->cut(settings, control, [](const QString&) {}));
      // The run's own threshold goes along, so the waveform is drawn with the value this result
      // was cut at, even if the slider has moved since.
      onMainThread([weak, control, result, threshold = settings.threshold] {
        if (MorvexViewController* controller = weak->data()) {
          controller->deliverResult(control, std::move(*result), threshold);
        }
      });
    } catch (...) {
      // Every exception from the cut, cancellation included, is captured here and handed to
      // deliverError on the main thread.
      std::shared_ptr<const Error> failure = captureError(std::current_exception());
      onMainThread([weak, control, failure] {
        if (MorvexViewController* controller = weak->data()) controller->deliverError(control, failure);
      });
    }
  });
}

void MorvexViewController::deliverResult(const std::shared_ptr<AnalysisControl>& control, CutOutput result,
                                         float runThreshold) {
  // A delivery from a run that is no longer current is ignored, either because it was replaced or
  // because finishAnalysis already cleared it.
  if (!control || analysisControl != control) return;
  // A run cancelled after its cut completed still ends as cancelled, and its result is dropped.
  const bool cancelled = control->isCancelled();
  finishAnalysis();
  if (cancelled) {
    setStatus(QStringLiteral("cancelled"));
    resultStats->setText(L("cancelled"));
    updateButtons();
    return;
  }
  output = std::move(result);
  previewStale = false;
  waveform->display(*output, runThreshold);
  playback->prepare(*output);
  zoomText->setText(QStringLiteral("1×"));
  hoverText->setText(L("clickHelp"));
  refreshLanguage();
  setStatus(QStringLiteral("complete"));
  // Flushes pending layout requests so the new result's views have settled before the buttons are
  // updated and focus moves.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  updateButtons();
  // The plot takes keyboard focus only when the window is on screen.
  if (view_ && view_->window() && view_->window()->isVisible()) {
    waveform->plot()->setFocus(Qt::OtherFocusReason);
  }
}

void MorvexViewController::deliverError(const std::shared_ptr<AnalysisControl>& control,
                                        std::shared_ptr<const Error> failure) {
  if (!control || analysisControl != control) return;
  finishAnalysis();
  // Buttons are re-enabled before the branch, so both the cancelled and the failed paths leave
  // them usable.
  updateButtons();
  // A cancellation reaching this point is not treated as a failure: no error is kept and none is
  // shown.
  if (dynamic_cast<const AnalysisCancelled*>(failure.get())) {
    setStatus(QStringLiteral("cancelled"));
    resultStats->setText(L("cancelled"));
    return;
  }
  lastError = std::move(failure);
  displayError(*lastError);
}

void MorvexViewController::refreshAnalysisProgress() {
  if (!busy || !analysisStarted) return;
  const double elapsed = now() - *analysisStarted;
  const double fraction = analysisFraction;
  // A NaN or negative fraction shows 0%, and values above 1 are capped; otherwise the value is
  // truncated, so 0.347 shows 34%.
  const int percentage = (std::isnan(fraction) || fraction < 0)
                             ? 0
                             : static_cast<int>(std::trunc(std::min(fraction, 1.0) * 100.0));
  const QString suffix = QStringLiteral(" ") + QString::number(percentage) + QStringLiteral("% · ") + L("elapsed") +
                         QStringLiteral(" ") + waveformTime(elapsed, false);
  // Once cancel has been asked for, the line reads "cancelling" until the run delivers.
  const bool cancelled = analysisControl && analysisControl->isCancelled();
  setStatus(cancelled ? QStringLiteral("cancelling") : QStringLiteral("analyzing"), suffix);
  resultStats->setText(L("analyzing") + suffix);
}

void MorvexViewController::finishAnalysis() {
  if (analysisTimer) {
    analysisTimer->stop();
    analysisTimer.reset();
  }
  // Dropping the control makes every later delivery or progress report from this run fail the
  // current-run checks.
  analysisControl.reset();
  analysisStarted.reset();
  busy = false;
}

// Any change to the settings drops the result and the prepared preview; the waveform is marked
// stale at the slider's current threshold.
void MorvexViewController::invalidate() {
  playback->clear();
  previewStale = true;
  setStatus(QStringLiteral("stale"));
  output.reset();
  waveform->markStale(static_cast<float>(threshold->value()));
  // The "changed" texts appear only while the plot still shows an earlier result.
  if (waveform->plot()->result()) {
    resultStats->setText(L("changed"));
    hoverText->setText(L("stale"));
  }
  updateButtons();
}

void MorvexViewController::thresholdChanged() {
  // One decimal place, so -32.5 reads "-32.5 dB".
  thresholdText->setText(QString::asprintf("%.1f dB", threshold->value()));
  invalidate();
}

void MorvexViewController::controlTextDidChange() { invalidate(); }

void MorvexViewController::changeZoom(int tag) {
  // fit passes 0 and zoomOut 0.5; the label then shows the panel's own zoom, so 4.0 reads "4×".
  double factor = 2.0;  // zoomIn, and any tag the buttons do not give
  switch (static_cast<ZoomTag>(tag)) {
    case ZoomTag::fit: factor = 0.0; break;
    case ZoomTag::zoomOut: factor = 0.5; break;
    case ZoomTag::zoomIn: break;
  }
  waveform->changeZoom(factor);
  zoomText->setText(QString::asprintf("%.0f×", static_cast<double>(waveform->zoom())));
}

void MorvexViewController::togglePlayback() { playback->toggle(); }

void MorvexViewController::stopPlayback() { playback->stop(); }

void MorvexViewController::viewWillDisappear() {
  // Closing the view while the controller goes away hides it too; the preview goes by itself then.
  if (tearingDown_) return;
  // Pausing keeps the preview's position, so playback can resume where it stopped.
  playback->pause();
}

}  // namespace morvex
