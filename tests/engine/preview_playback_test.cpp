#include "engine/errors.h"
#include "engine/preview_playback.h"
#include "platform/core/background_jobs.h"
#include "tests/engine/preview_test_support.h"

#include <QFile>

#include <algorithm>
#include <sys/stat.h>
#include <tuple>

namespace morvex {
namespace {

using test::secs;
using Report = std::tuple<double, bool, bool>;

float tone(int channel, std::int64_t frame) {
  return static_cast<float>(0.3 * std::sin(double(frame) * 0.05)) * (channel == 0 ? 1.0f : 0.5f);
}

// The preview of a cut that kept (1, 3) and (5, 6) of one 8-second source, played on a manual clock.
class PreviewPlaybackMachine : public test::PreviewFixture {
 protected:
  void SetUp() override {
    PreviewFixture::SetUp();
    source = floatWav("a.wav", 2, 48000 * 8, tone);
    makePlayback();
  }
  void makePlayback() {
    playback.reset();
    auto manual = std::make_unique<ManualAudioOutput>();
    output = manual.get();
    playback = std::make_unique<PreviewPlayback>(std::move(manual));
    playback->onChange = [this](double p, bool playing, bool ready) { reports.emplace_back(p, playing, ready); };
    playback->onError = [this](const Error& e) { errors.push_back(e.description()); };
  }
  void TearDown() override {
    playback.reset();
    finishJobs();
    EXPECT_TRUE(temporary.previewFiles().isEmpty()) << temporary.previewFiles().join(QLatin1Char(' ')).toStdString();
  }

  CutOutput output3s(std::optional<std::vector<int>> channels = std::nullopt) const {
    CutOutput out;
    out.pieces = {EditPiece(source, secs(1), secs(2), secs(2), channels, 2),
                  EditPiece(source, secs(5), secs(1), secs(1), channels, 2)};
    out.keptRanges = {{1, 3}, {5, 6}};
    out.duration = 3;
    out.sourceDuration = 8;
    return out;
  }
  // A build that makes a filtered copy and then fails.
  CutOutput failingOutput() const {
    CutOutput out = output3s(std::vector<int>{1});
    out.pieces.push_back(EditPiece(source, secs(6), secs(1), secs(1), std::vector<int>{7}, 2));
    return out;
  }

  static void finishJobs() {
    for (int i = 0; i < 3; ++i) {
      waitForBackgroundJobs();
      test::drainEvents();
    }
  }
  void prepareReady(const CutOutput& out) {
    playback->prepare(out);
    ASSERT_TRUE(test::waitUntil([&] { return playback->ready() || !errors.empty(); }));
    ASSERT_TRUE(playback->ready());
    reports.clear();
  }
  void settle(const std::function<bool()>& condition) { ASSERT_TRUE(test::waitUntil(condition)); }

  QUrl source;
  ManualAudioOutput* output = nullptr;
  std::unique_ptr<PreviewPlayback> playback;
  std::vector<Report> reports;
  std::vector<QString> errors;
};

TEST_F(PreviewPlaybackMachine, PrepareReportsClearedThenReadyAtTheFirstKeptRange) {
  playback->prepare(output3s());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], Report(0, false, false));
  EXPECT_FALSE(playback->ready());
  settle([&] { return playback->ready(); });
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1], Report(1, false, true));
  EXPECT_EQ(playback->position(), 1);
  EXPECT_TRUE(errors.empty());
}

TEST_F(PreviewPlaybackMachine, ToggleSeeksPlaysTicksAndPauses) {
  prepareReady(output3s());
  playback->toggle();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], Report(1, false, true));  // the seek, before the player moves
  settle([&] { return playback->playing(); });
  EXPECT_EQ(reports.back(), Report(1, true, true));
  reports.clear();
  output->advanceSeconds(2.5);  // edited 2.5 s: original 5.5 s
  settle([&] { return !reports.empty() && std::get<0>(reports.back()) == 5.5; });
  EXPECT_EQ(reports.back(), Report(5.5, true, true));
  playback->toggle();
  EXPECT_EQ(reports.back(), Report(5.5, false, true));
  EXPECT_FALSE(playback->playing());
}

TEST_F(PreviewPlaybackMachine, SeekInsideARemovedPassagePlaysFromTheNextKeptRange) {
  prepareReady(output3s());
  playback->seek(4);
  EXPECT_EQ(reports.at(0), Report(5, false, true));
  settle([&] { return playback->playing(); });
  EXPECT_EQ(reports.back(), Report(5, true, true));
  EXPECT_DOUBLE_EQ(playback->player().currentTime().seconds(), 2.0);
}

// A seek into a removed stretch lands on the start of the next kept range; the player reports the
// edited time of a sample, a fraction below the sum of the kept ranges, and the playhead must not jump
// back to the end of the previous range for a tick. At both output rates.
TEST_F(PreviewPlaybackMachine, ASeekIntoARemovedStretchNeverReportsThePreviousRange) {
  const QUrl longer = floatWav("long.wav", 1, 48000 * 17, tone);
  CutOutput out;
  out.keptRanges = {{0, 1.68}, {4.96, 7.84}, {8.16, 8.88}, {9.12, 11.48}, {14.28, 16}};
  for (const Span& kept : out.keptRanges)
    out.pieces.push_back(EditPiece(longer, secs(kept.start), secs(kept.end - kept.start), secs(kept.end - kept.start),
                                   std::nullopt, 1));
  out.duration = 9.36;
  out.sourceDuration = 17;
  for (const int rate : {48000, 44100}) {
    auto manual = std::make_unique<ManualAudioOutput>(rate);
    output = manual.get();
    playback = std::make_unique<PreviewPlayback>(std::move(manual));
    playback->onChange = [this](double p, bool playing, bool ready) { reports.emplace_back(p, playing, ready); };
    prepareReady(out);
    playback->toggle();
    settle([&] { return playback->playing(); });
    output->advanceSeconds(0.5);
    playback->seek(12.5);
    settle([&] { return playback->playing(); });
    output->advance(1);
    output->advanceSeconds(0.1);
    settle([&] { return !reports.empty() && std::get<0>(reports.back()) > 14.3; });
    const auto seekReport = std::find(reports.begin(), reports.end(), Report(14.28, false, true));
    ASSERT_NE(seekReport, reports.end()) << rate;
    for (auto report = seekReport; report != reports.end(); ++report)
      EXPECT_GE(std::get<0>(*report), 14.28) << rate;
    playback.reset();
    finishJobs();
    reports.clear();
  }
}

TEST_F(PreviewPlaybackMachine, SeekPastTheEndMovesThereWithoutPlaying) {
  prepareReady(output3s());
  playback->seek(7);
  EXPECT_EQ(reports.at(0), Report(6, false, true));
  settle([&] { return reports.size() == 2; });
  EXPECT_EQ(reports[1], Report(6, false, true));
  EXPECT_FALSE(playback->playing());
  // From the end, toggle starts again from the first kept range.
  playback->toggle();
  EXPECT_EQ(reports.back(), Report(1, false, true));
  settle([&] { return playback->playing(); });
}

TEST_F(PreviewPlaybackMachine, PlayingToTheEndStopsThere) {
  prepareReady(output3s());
  playback->seek(5.5);
  settle([&] { return playback->playing(); });
  output->advanceSeconds(1);
  settle([&] { return !playback->playing(); });
  EXPECT_EQ(reports.back(), Report(6, false, true));
}

TEST_F(PreviewPlaybackMachine, PauseDuringASeekStartsNothing) {
  prepareReady(output3s());
  playback->seek(2);
  playback->pause();
  finishJobs();
  EXPECT_FALSE(playback->playing());
  ASSERT_EQ(reports.size(), 2u);  // the seek's and the pause's; the completion reports nothing
  EXPECT_EQ(reports[1], Report(2, false, true));
  EXPECT_EQ(playback->player().rate(), 0);
}

TEST_F(PreviewPlaybackMachine, StopGoesBackToTheFirstKeptRange) {
  playback->stop();  // not ready: the pause alone
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], Report(0, false, false));
  prepareReady(output3s());
  playback->seek(5.5);
  settle([&] { return playback->playing(); });
  reports.clear();
  playback->stop();
  EXPECT_EQ(reports.at(0), Report(5.5, false, true));
  EXPECT_EQ(reports.at(1), Report(1, false, true));
  settle([&] { return reports.size() == 3; });
  EXPECT_FALSE(playback->playing());
}

TEST_F(PreviewPlaybackMachine, PreparingTwiceInstallsOnlyTheSecondBuild) {
  playback->prepare(output3s(std::vector<int>{0}));
  playback->prepare(output3s(std::vector<int>{1}));
  finishJobs();
  EXPECT_TRUE(playback->ready());
  EXPECT_EQ(temporary.previewFiles().size(), 1);  // the first build's copy is gone
  EXPECT_EQ(std::count(reports.begin(), reports.end(), Report(1, false, true)), 1);
  playback->clear();
  EXPECT_TRUE(temporary.previewFiles().isEmpty());
  EXPECT_EQ(reports.back(), Report(0, false, false));
}

TEST_F(PreviewPlaybackMachine, ClearDuringAFailingBuildReportsNothingAndLeavesNoFile) {
  playback->prepare(failingOutput());
  playback->clear();
  finishJobs();
  EXPECT_TRUE(errors.empty());
  EXPECT_FALSE(playback->ready());
  EXPECT_TRUE(temporary.previewFiles().isEmpty());
}

TEST_F(PreviewPlaybackMachine, AFailingBuildReportsItsErrorAndDeletesItsFiles) {
  playback->prepare(failingOutput());
  settle([&] { return !errors.empty(); });
  EXPECT_EQ(errors[0], QStringLiteral("音声チャンネルの指定が範囲外です。"));
  EXPECT_FALSE(playback->ready());
  EXPECT_TRUE(temporary.previewFiles().isEmpty());
  // Operations that need a ready preview do nothing.
  reports.clear();
  playback->seek(2);
  playback->toggle();
  EXPECT_TRUE(reports.empty());
}

TEST_F(PreviewPlaybackMachine, AnItemThatCannotReadItsSourceFails) {
  playback->prepare(output3s());
  waitForBackgroundJobs();                    // the composition is built
  QFile::remove(source.toLocalFile());        // before the item checks its source
  settle([&] { return !errors.empty(); });
  EXPECT_FALSE(playback->ready());
  EXPECT_EQ(reports.back(), Report(0, false, false));
}

TEST_F(PreviewPlaybackMachine, ReleasingThePreviewDeletesItsFiles) {
  prepareReady(output3s(std::vector<int>{1}));
  EXPECT_EQ(temporary.previewFiles().size(), 1);
  playback.reset();
  EXPECT_TRUE(temporary.previewFiles().isEmpty());
  // Released while building: the build deletes its own files when it ends.
  auto manual = std::make_unique<ManualAudioOutput>();
  playback = std::make_unique<PreviewPlayback>(std::move(manual));
  playback->prepare(output3s(std::vector<int>{0}));
  playback.reset();
  finishJobs();
  EXPECT_TRUE(temporary.previewFiles().isEmpty());
}

TEST_F(PreviewPlaybackMachine, APreviewWithACopyPlaysUnderAUmaskThatTakesTheReadPermission) {
  // Under these masks the folders and the copy come out unreadable unless their modes are set; only an
  // ordinary user notices (the suite runs this a second time as one when it runs as root).
  for (const mode_t mask : {mode_t(0477), mode_t(0777)}) {
    SCOPED_TRACE(mask);
    makePlayback();
    const mode_t previous = ::umask(mask);
    playback->prepare(output3s(std::vector<int>{1}));
    const bool settled = test::waitUntil([&] { return playback->ready() || !errors.empty(); });
    ::umask(previous);
    ASSERT_TRUE(settled);
    ASSERT_TRUE(errors.empty()) << errors.front().toStdString();
    ASSERT_EQ(temporary.previewFiles().size(), 1) << "the channel copy";
    playback->toggle();
    settle([&] { return playback->playing(); });
    reports.clear();
    output->advanceSeconds(1.5);  // edited 1.5 s: original 2.5 s, heard from the copy
    settle([&] { return !reports.empty() && std::get<0>(reports.back()) == 2.5; });
    EXPECT_TRUE(errors.empty());
  }
}

}  // namespace
}  // namespace morvex
