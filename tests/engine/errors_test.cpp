/*
 * Tests the engine's error types and its cancellation control. Each of our errors has a domain of
 * "Morvex." plus its type name and the code 1, and `clone` copies it through the base pointer.
 * MediaAudioError puts a line naming the file before the description of the error it wraps,
 * whether that error is ours or a PlatformError. `captureError` rebuilds an error from an
 * `exception_ptr`: it keeps ours as they are and wraps foreign exceptions. AnalysisControl's
 * `cancel` sets a flag, and `check` turns that flag into an AnalysisCancelled throw, even when the
 * cancel came from another thread.
 */
#include "engine/analysis_control.h"
#include "engine/errors.h"

#include <gtest/gtest.h>

#include <thread>

namespace morvex {
namespace {

TEST(Errors, DescriptionsAreTheSystemsOwnTexts) {
  // For a CutError, `description` and `errorDescription` both give back the message exactly as it
  // was passed in.
  const CutError cut(QStringLiteral("空のプロジェクトです。"));
  EXPECT_EQ(cut.description(), QStringLiteral("空のプロジェクトです。"));
  EXPECT_EQ(cut.errorDescription(), QStringLiteral("空のプロジェクトです。"));

  // The arguments are the media name, the total number of tracks (3), the number of matching
  // tracks (0) and the declared channel count (2); the English text prints the last two as "count
  // 2: 0".
  const AudioTrackSelectionError selection(QStringLiteral("clip.mov"), 3, 0, 2);
  EXPECT_EQ(selection.description(),
            QStringLiteral("音声トラックを一意に選択できません：clip.mov（全3本、XML指定に一致0本）。音声を推測せず停止しました。"));
  EXPECT_EQ(selection.english(),
            QStringLiteral("Media: clip.mov; audio tracks: 3; matching XML channel count 2: 0. No track was guessed."));
  // When no channel count is declared, the English text says "unspecified" where the number would
  // go.
  const AudioTrackSelectionError unspecified(QStringLiteral("a b.wav"), 2, 2, std::nullopt);
  EXPECT_EQ(unspecified.english(),
            QStringLiteral("Media: a b.wav; audio tracks: 2; matching XML channel count unspecified: 2. No track was guessed."));

  // The underlying error's own description: ours, or the platform's text.
  const MediaAudioError ofOurs(QStringLiteral("voice.wav"), unspecified.clone());
  EXPECT_EQ(ofOurs.description(),
            QStringLiteral("「voice.wav」の音声を処理できません。\n") + unspecified.description());
  // The PlatformError arguments are domain, code and message; the description that gets wrapped is
  // the message alone, with no domain or code.
  const MediaAudioError ofPlatform(QStringLiteral("voice.wav"),
                                   std::make_shared<PlatformError>(QStringLiteral("FFmpeg"), -1094995529,
                                                                   QStringLiteral("Invalid data found when processing input")));
  EXPECT_EQ(ofPlatform.description(),
            QStringLiteral("「voice.wav」の音声を処理できません。\nInvalid data found when processing input"));
  // `what()` carries the same description, encoded as UTF-8.
  EXPECT_EQ(QString::fromUtf8(ofPlatform.what()), ofPlatform.description());
}

TEST(Errors, DomainsNameTheDeliverableAndTheType) {
  const CutError cut(QStringLiteral("x"));
  // A MediaAudioError with a null underlying error still has its domain and still clones.
  const MediaAudioError media(QStringLiteral("f"), nullptr);
  const AudioTrackSelectionError selection(QStringLiteral("f"), 0, 0, std::nullopt);
  const AnalysisCancelled cancelled;
  // All four types are reached through `SystemError` pointers, so the domain, code and clone
  // checks exercise the virtual calls.
  const std::pair<const SystemError*, const char*> cases[] = {
      {&cut, "Morvex.CutError"},
      {&media, "Morvex.MediaAudioError"},
      {&selection, "Morvex.AudioTrackSelectionError"},
      {&cancelled, "Morvex.AnalysisCancelled"},
  };
  for (const auto& [error, domain] : cases) {
    SCOPED_TRACE(domain);
    EXPECT_EQ(error->domain(), QString::fromLatin1(domain));
    EXPECT_EQ(error->code(), 1);
    const auto copy = error->clone();
    EXPECT_EQ(copy->domain(), error->domain());
    EXPECT_EQ(copy->description(), error->description());
  }
  // AnalysisCancelled gives no `errorDescription` at all, while CutError's equals its message.
  EXPECT_FALSE(cancelled.errorDescription().has_value());
  // A PlatformError's domain is the library name given to it, and its code is whatever was passed
  // in; only our own errors are fixed at 1.
  const PlatformError platform(QStringLiteral("libxml2"), 4, QStringLiteral("Document is empty"));
  EXPECT_EQ(platform.domain(), QStringLiteral("libxml2"));
  EXPECT_EQ(platform.code(), 4);
}

TEST(Errors, CaptureKeepsOursAndWrapsTheRest) {
  const auto ours = captureError(std::make_exception_ptr(CutError(QStringLiteral("m"))));
  EXPECT_EQ(ours->domain(), QStringLiteral("Morvex.CutError"));
  EXPECT_EQ(ours->description(), QStringLiteral("m"));
  // A foreign `std::runtime_error` is wrapped, and its `what()` text becomes the description.
  const auto foreign = captureError(std::make_exception_ptr(std::runtime_error("boom")));
  EXPECT_EQ(foreign->description(), QStringLiteral("boom"));
}

TEST(AnalysisControl, CancelAndCheck) {
  AnalysisControl control;
  EXPECT_FALSE(control.isCancelled());
  EXPECT_NO_THROW(control.check());
  // A new control has no progress callback set.
  EXPECT_FALSE(control.onProgress);
  control.cancel();
  EXPECT_TRUE(control.isCancelled());
  EXPECT_THROW(control.check(), AnalysisCancelled);
  control.cancel();  // repeating changes nothing
  EXPECT_TRUE(control.isCancelled());
  EXPECT_THROW(control.check(), AnalysisCancelled);
}

TEST(AnalysisControl, CancelFromAnotherThreadReachesTheJob) {
  AnalysisControl control;
  std::vector<double> fractions;
  control.onProgress = [&](double f) { fractions.push_back(f); };
  // `join` finishes the cancel before the job side looks at the flag, so the outcome never depends
  // on timing.
  std::thread owner([&] { control.cancel(); });
  owner.join();
  // The job's first checkpoint after the cancel throws.
  bool thrown = false;
  try {
    control.onProgress(0.5);
    control.check();
  } catch (const AnalysisCancelled&) {
    thrown = true;
  }
  EXPECT_TRUE(thrown);
  // The progress report made before the failing checkpoint still reached the callback.
  EXPECT_EQ(fractions, std::vector<double>{0.5});
}

}  // namespace
}  // namespace morvex
