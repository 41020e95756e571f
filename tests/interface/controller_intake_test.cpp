// Intake, media-folder prompts, saving, the analysis run and the presets of the controller, over real
// generated media.
#include "controller_support.h"

#include "engine/preview_playback.h"
#include "interface/cut_presets.h"
#include "interface/waveform_panel.h"
#include "interface/waveform_plot.h"
#include "interface/workspace_controls.h"
#include "interface/workspace_views.h"
#include "platform/core/background_jobs.h"
#include "platform/files/file_access.h"
#include "tests/support/media_fixtures.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include <condition_variable>
#include <mutex>
#include <set>

namespace morvex::test {
namespace {

using Controller = MorvexViewController;

// Denies the listed paths; optionally holds the first background-thread check of `hold` until released,
// so that an analysis stays running as long as a test needs.
class TestPolicy final : public files::AccessPolicy {
 public:
  // Blocks a background check of `hold` by waiting on `changed`, which lets go of the mutex while
  // it sleeps, so release(), deny() and isHeld() still run. A check made on the application's
  // thread is never held, so the interface keeps handling events while a job is stuck.
  bool isReadable(const QString& path) const override {
    {
      std::unique_lock lock(mutex);
      // Once released is true the wait below returns at once, so every later check of the same
      // path passes straight through; released is never set back to false.
      if (path == hold && QThread::currentThread() != qApp->thread()) {
        held = true;
        changed.notify_all();
        // The predicate covers spurious wake-ups: the check returns only after release() has set
        // released.
        changed.wait(lock, [this] { return released; });
      }
      // The deny list is consulted only after any hold, so a held path that is also denied waits
      // first and then reads as unreadable.
      if (denied.count(path)) return false;
    }
    // Paths that are not denied go to the base policy, and that call is made after the lock's
    // block has ended.
    return files::AccessPolicy::isReadable(path);
  }
  // Locked because isReadable() reads `denied` from background threads while the test changes it.
  void deny(const QString& path) {
    std::lock_guard lock(mutex);
    denied.insert(path);
  }
  void allow(const QString& path) {
    std::lock_guard lock(mutex);
    denied.erase(path);
  }
  // Wakes every check waiting in isReadable(). TearDown calls this so that no background job is
  // left waiting.
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Tests poll this to know that the job has reached the held file before they act on the running
  // analysis.
  bool isHeld() const {
    std::lock_guard lock(mutex);
    return held;
  }

  // Set by a test before runAnalysis(), so it is in place when the job makes its first check.
  QString hold;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  // Mutable because the const isReadable() both sets it and waits on the mutex and condition.
  mutable bool held = false;
  bool released = false;
  std::set<QString> denied;
};

// Builds an FCPXML document with one asset and one clip per media path, placed back to back in the
// spine. Times are whole 25ths of a second, truncated. For two 2 s files each clip lasts 50/25s,
// the offsets are 0/25s and 50/25s, and the sequence lasts 100/25s.
QByteArray projectOver(const QString& name, const std::vector<QString>& media, double seconds) {
  QString assets;
  QString clips;
  // The seconds are cut to a whole frame count: 6 s gives 150/25s, and 2.03 s would give 50/25s.
  const QString duration = QStringLiteral("%1/25s").arg(static_cast<int>(seconds * 25));
  for (std::size_t i = 0; i < media.size(); ++i) {
    // Ids start at r2 because r1 names the format resource. Each asset's name is "m" plus its id,
    // so r2 is named mr2.
    const QString id = QStringLiteral("r%1").arg(i + 2);
    assets += QStringLiteral(
                  "<asset id=\"%1\" name=\"m%1\" start=\"0s\" duration=\"%2\" hasAudio=\"1\" audioSources=\"1\" "
                  "audioChannels=\"1\" audioRate=\"48000\" format=\"r1\"><media-rep kind=\"original-media\" "
                  "src=\"%3\"/></asset>\n")
                  .arg(id, duration, QUrl::fromLocalFile(media[i]).toString(QUrl::FullyEncoded));
    // Each clip refers to its asset by id and starts where the previous clip ends, at i times the
    // clip length.
    clips += QStringLiteral(
                 "<asset-clip ref=\"%1\" name=\"clip%1\" offset=\"%2/25s\" start=\"0s\" duration=\"%3\" format=\"r1\" "
                 "audioRole=\"dialogue\"/>\n")
                 .arg(id)
                 .arg(static_cast<int>(seconds * 25 * static_cast<double>(i)))
                 .arg(duration);
  }
  // The sequence length is the clip length times the number of clips, so it matches the end of the
  // last clip.
  const QString total = QStringLiteral("%1/25s").arg(static_cast<int>(seconds * 25 * static_cast<double>(media.size())));
  // The project name is HTML-escaped, so names holding characters that XML treats specially still
  // parse. The format's frameDuration of 100/2500s is one 25th of a second.
  return QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
<resources>
<format id="r1" name="FFVideoFormat1080p25" frameDuration="100/2500s" width="1920" height="1080"/>
%1</resources>
<library><event name="Event"><project name="%2"><sequence format="r1" duration="%3" tcStart="0s" audioLayout="stereo" audioRate="48k"><spine>
%4</spine></sequence></project></event></library>
</fcpxml>
)")
      .arg(assets, name.toHtmlEscaped(), total, clips)
      .toUtf8();
}

// Installs a fresh TestPolicy for each test and puts back the policy that was there before once
// the test is over.
class IntakeTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    policy = std::make_shared<TestPolicy>();
    // setAccessPolicy returns the policy it replaces, and that policy is kept for TearDown.
    previous = files::setAccessPolicy(policy);
  }
  void TearDown() override {
    // Releasing before the base teardown lets any job still held in isReadable() finish instead of
    // waiting for ever.
    policy->release();
    ControllerTest::TearDown();
    // The previous policy is restored last, after the controller is gone, so nothing still running
    // can see it change.
    files::setAccessPolicy(previous);
  }

  // A speech-like mono WAV of `seconds` in `folder` (made when missing).
  QString writeSpeech(const QString& folder, const QString& name, double seconds = 6) {
    // mkpath also succeeds when the folder already exists, so several files can share one folder.
    QDir().mkpath(directory.filePath(folder));
    const QString path = directory.filePath(folder + QLatin1Char('/') + name);
    AudioContent content;
    content.sampleRate = 48000;
    content.channels = 1;
    // The frame count is truncated: 6 s at 48000 Hz gives 288000 frames.
    content.frames = static_cast<std::int64_t>(seconds * 48000);
    content.generator = speechLike(SpeechPattern{}, 48000);
    writeSoundFile(path, SoundContainer::Wav, SampleEncoding::Int16, content);
    return path;
  }

  // EXPECT_TRUE rather than ASSERT lets the caller go on with the path. The file is closed when
  // `file` goes out of scope.
  QString writeProject(const QString& fileName, const QByteArray& xml) {
    const QString path = directory.filePath(fileName);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(xml);
    return path;
  }

  // Starts the run and returns waitUntil's result, which is false if the controller is still busy
  // when the wait ends.
  bool analyse(Controller& c) {
    c.runAnalysis();
    return test::waitUntil([&] { return !c.busy; });
  }

  std::shared_ptr<TestPolicy> policy;
  std::shared_ptr<const files::AccessPolicy> previous;
};

// ---- Drops

TEST_F(IntakeTest, DropsAreReadByTheFirstKindPresentAndItsFailureIsShown) {
  Controller& c = makeWithView();
  const QString media = writeSpeech(QStringLiteral("media"), QStringLiteral("talk.wav"));
  const QString good = writeProject(QStringLiteral("good.fcpxml"), projectOver(QStringLiteral("Good"), {media}, 6));
  const QString other = writeProject(QStringLiteral("notes.txt"), "not xml");

  {  // Project data that does not parse decides, although a usable file and text are there too.
    // Project data of the FCPXML type is read first. Because it fails to parse, receive() stops
    // there: nothing loads, and no file scope is opened for the URL beside it.
    QMimeData data;
    data.setData(fcpXMLType(), "<fcpxml");
    data.setUrls({QUrl::fromLocalFile(good)});
    data.setText(QString::fromUtf8(projectXML(QStringLiteral("Text"))));
    EXPECT_FALSE(c.receive(data));
    EXPECT_EQ(c.project, nullptr);
    ASSERT_NE(c.lastError, nullptr);
    EXPECT_TRUE(c.grantedURLs.empty());
  }
  {  // Two files.
    // More than one file URL is refused before any file is read, and the status shows the oneXML
    // text.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(good), QUrl::fromLocalFile(other)});
    EXPECT_FALSE(c.receive(data));
    EXPECT_EQ(c.status->text(), L("oneXML"));
  }
  {  // One file that is no FCPXML: the loader's error, and its scope stays open and listed.
    // The scope opened for notes.txt stays in grantedURLs after the load fails.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(other)});
    EXPECT_FALSE(c.receive(data));
    EXPECT_NE(c.lastError, nullptr);
    EXPECT_EQ(c.grantedURLs, std::vector<QUrl>{QUrl::fromLocalFile(other)});
  }
  {  // Text without an FCPXML element.
    QMimeData data;
    data.setText(QStringLiteral("hello"));
    EXPECT_FALSE(c.receive(data));
    EXPECT_EQ(c.status->text(), L("dragXML"));
  }
  {  // No file URL (a web link is not one), but text holding a document.
    // A URL that is not a local file does not count, so the text is parsed instead. With no file
    // there is no base URL.
    QMimeData data;
    data.setUrls({QUrl(QStringLiteral("https://example.invalid/x.fcpxml"))});
    data.setText(QString::fromUtf8(projectXML(QStringLiteral("From text"))));
    EXPECT_TRUE(c.receive(data));
    ASSERT_NE(c.project, nullptr);
    EXPECT_EQ(c.project->name(), QStringLiteral("From text"));
    EXPECT_EQ(c.project->baseURL(), std::nullopt);
  }
  {  // One project file: its folder becomes the base.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(good)});
    EXPECT_TRUE(c.receive(data));
    EXPECT_EQ(c.project->name(), QStringLiteral("Good"));
    EXPECT_EQ(c.projectLabel->text(), QStringLiteral("Good"));
    EXPECT_EQ(c.status->text(), L("loaded"));
    EXPECT_EQ(textColor(c.status), workspace_colors::secondaryLabel());
    // Two scopes are listed: the one left open for notes.txt in the block above, and the one for
    // good.fcpxml.
    EXPECT_EQ(c.grantedURLs.size(), 2u);
  }
  {  // Final Cut Pro's own data.
    QMimeData data;
    data.setData(fcpXMLType(), projectXML(QStringLiteral("Pasteboard")));
    EXPECT_TRUE(c.receive(data));
    EXPECT_EQ(c.project->name(), QStringLiteral("Pasteboard"));
  }
  {  // During an analysis a drop is refused silently.
    // busy is set by hand to stand for a running analysis. Unlike accept() in the next test,
    // receive() shows no status while busy.
    c.busy = true;
    const QString before = c.status->text();
    QMimeData data;
    data.setData(fcpXMLType(), projectXML(QStringLiteral("Late")));
    EXPECT_FALSE(c.receive(data));
    EXPECT_EQ(c.status->text(), before);
    EXPECT_EQ(c.project->name(), QStringLiteral("Pasteboard"));
    c.busy = false;
  }
}

// accept() while busy keeps the current project and label and reports the busy status.
TEST_F(IntakeTest, AProjectArrivingWhileBusyIsRefusedAndNothingChanges) {
  Controller& c = makeWithView();
  c.accept(makeProject(QStringLiteral("First")));
  const auto first = c.project;
  c.busy = true;
  c.accept(makeProject(QStringLiteral("Second")));
  EXPECT_EQ(c.project, first);
  EXPECT_EQ(c.status->text(), L("busy"));
  EXPECT_EQ(c.projectLabel->text(), QStringLiteral("First"));
  c.busy = false;
}

// ---- Media-folder prompts

TEST_F(IntakeTest, OnlyTheLatestProjectsDeferredCheckRunsAndPromptsFolderByFolder) {
  Controller& c = makeWithView();
  const QString a = writeSpeech(QStringLiteral("one"), QStringLiteral("a.wav"), 2);
  const QString b = writeSpeech(QStringLiteral("two"), QStringLiteral("b.wav"), 2);
  policy->deny(a);
  policy->deny(b);
  // Each prompt is answered with the folder it starts in, which makes that file readable.
  for (int i = 0; i < 2; ++i) {
    // Two answers are queued, one for each prompt the test expects. Each answer allows the file
    // whose path ends the prompt's message, then returns the folder the panel started in.
    panels->opens.push_back([this](const OpenPanelRequest& request) -> std::optional<QUrl> {
      for (const QString& path : {directory.filePath("one/a.wav"), directory.filePath("two/b.wav")}) {
        if (request.message.endsWith(path)) policy->allow(path);
      }
      return QUrl::fromLocalFile(*request.directory);
    });
  }
  // The Stale project is replaced before any events run, so its deferred check must not prompt.
  // Only the Both project's two files are asked about.
  c.accept(Project::fromData(projectOver(QStringLiteral("Stale"), {a}, 2), std::nullopt));
  c.accept(Project::fromData(projectOver(QStringLiteral("Both"), {b, a}, 2), std::nullopt));
  // The deferred media check runs only here, when queued events are processed.
  QCoreApplication::processEvents();
  ASSERT_EQ(panels->openRequests.size(), 2u) << "the first project's check did nothing";
  // Sorted by path: a before b, whatever the order of the clips.
  EXPECT_EQ(panels->openRequests[0].message, L("chooseFolder") + "\n" + a);
  // The panel starts in the unreadable file's own folder.
  EXPECT_EQ(panels->openRequests[0].directory, QFileInfo(a).absolutePath());
  EXPECT_FALSE(panels->openRequests[0].canChooseFiles);
  EXPECT_TRUE(panels->openRequests[0].canChooseDirectories);
  EXPECT_EQ(panels->openRequests[1].message, L("chooseFolder") + "\n" + b);
  // Each prompt made its file readable, so no media error is left.
  EXPECT_EQ(c.lastError, nullptr);
  // Both folders were stored by the keeper.
  EXPECT_EQ(settings->value(QStringLiteral("TrovaneMediaFolderBookmarks.v1")).toList().size(), 2);
}

TEST_F(IntakeTest, AFolderThatDoesNotHoldTheFileEndsWithTheMediaError) {
  Controller& c = makeWithView();
  const QString a = writeSpeech(QStringLiteral("one"), QStringLiteral("a.wav"), 2);
  policy->deny(a);
  // The chosen folder is the temporary root, which does not make the denied a.wav readable, so the
  // check ends in the media error.
  panels->answerOpen(QUrl::fromLocalFile(directory.path()));
  c.accept(Project::fromData(projectOver(QStringLiteral("P"), {a}, 2), std::nullopt));
  QCoreApplication::processEvents();
  ASSERT_NE(c.lastError, nullptr);
  const auto* error = dynamic_cast<const CutError*>(c.lastError.get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->message, QStringLiteral("素材を読めません：a.wav。「素材フォルダへのアクセス」で素材の入ったフォルダを選んでください。"));
  // A cancelled panel stops quietly.
  c.setStatus(QStringLiteral("loaded"));
  // No answer is queued now, so the panel counts as cancelled. ensureMediaAccess returns false and
  // clears lastError.
  EXPECT_FALSE(c.ensureMediaAccess(c.project));
  EXPECT_EQ(c.lastError, nullptr);
}

TEST_F(IntakeTest, GrantingAFolderFromTheButton) {
  Controller& c = makeWithView();
  // Only one answer is queued, so the second grantAccess() gets a cancelled panel.
  panels->answerOpen(QUrl::fromLocalFile(directory.path()));
  c.grantAccess();
  EXPECT_EQ(c.status->text(), L("accessReady"));
  ASSERT_EQ(panels->openRequests.size(), 1u);
  EXPECT_EQ(panels->openRequests[0].message, L("chooseFolder"));
  EXPECT_EQ(panels->openRequests[0].directory, std::nullopt);
  // A cancelled panel leaves the accessReady status as it was.
  c.grantAccess();  // cancelled
  EXPECT_EQ(c.status->text(), L("accessReady"));
}

// ---- The whole road: open, analyse, save, load again

TEST_F(IntakeTest, OpenAnalyseSaveAndLoadTheSavedProjectAgain) {
  Controller& c = makeWithView();
  const QString media = writeSpeech(QStringLiteral("media"), QStringLiteral("talk.wav"), 6);
  const QString path = writeProject(QStringLiteral("Talk.fcpxml"), projectOver(QStringLiteral("Talk/Take 1"), {media}, 6));
  panels->answerOpen(QUrl::fromLocalFile(path));
  // openFile() takes the queued answer as the project file and opens a scope for it.
  c.openFile();
  ASSERT_NE(c.project, nullptr);
  EXPECT_TRUE(panels->openRequests[0].canChooseFiles);
  EXPECT_TRUE(panels->openRequests[0].canChooseDirectories);
  // Both files and folders may be chosen, limited to these two extensions.
  EXPECT_EQ(panels->openRequests[0].allowedExtensions, (QStringList{"fcpxml", "fcpxmld"}));
  EXPECT_EQ(c.grantedURLs, std::vector<QUrl>{QUrl::fromLocalFile(path)});
  QCoreApplication::processEvents();  // the deferred media check finds everything readable
  EXPECT_EQ(panels->openRequests.size(), 1u);

  // The analysis runs in the background, so busy and the analyzing texts are set before
  // runAnalysis() returns.
  c.runAnalysis();
  EXPECT_TRUE(c.busy);
  EXPECT_EQ(c.status->text(), L("analyzing"));
  // 00:06.00 is the six-second source, shown before any result exists.
  EXPECT_EQ(c.resultStats->text(), L("original") + " 00:06.00 / " + L("analyzing"));
  EXPECT_EQ(c.analyze->text(), L("cancelAnalysis"));
  ASSERT_TRUE(test::waitUntil([&] { return !c.busy; }));
  ASSERT_TRUE(c.output) << c.status->text().toStdString();
  EXPECT_EQ(c.status->text(), L("complete"));
  EXPECT_GT(c.output->cuts, 0);
  EXPECT_LT(c.output->duration, c.output->sourceDuration);
  EXPECT_TRUE(c.resultStats->text().startsWith(L("original") + " 00:06.00  →  " + L("keep")));
  EXPECT_EQ(c.zoomText->text(), QStringLiteral("1×"));
  EXPECT_NE(c.waveform->plot()->result(), nullptr);
  EXPECT_TRUE(c.save->isEnabled());
  // When the run finishes, both the timer and the control of the run are cleared.
  EXPECT_FALSE(c.analysisTimer);
  EXPECT_FALSE(c.analysisControl);

  const QString edited = directory.filePath(QStringLiteral("edited.fcpxml"));
  panels->saves.push_back(QUrl::fromLocalFile(edited));
  c.saveEdited();
  ASSERT_EQ(panels->saveRequests.size(), 1u);
  // The proposed name replaces the slash in "Talk/Take 1" with an underscore and adds "_Trovane".
  // The project name inside the saved file keeps the slash.
  EXPECT_EQ(panels->saveRequests[0].proposedName, QStringLiteral("Talk_Take 1_Trovane.fcpxml"));
  EXPECT_EQ(panels->saveRequests[0].extension, QStringLiteral("fcpxml"));
  EXPECT_EQ(c.status->text(), L("saved"));
  const auto reloaded = Project::load(QUrl::fromLocalFile(edited));
  // The reloaded duration is compared within 0.05 s of the result's duration.
  EXPECT_EQ(reloaded->name(), QStringLiteral("Talk/Take 1_Trovane"));
  EXPECT_NEAR(reloaded->duration(), c.output->duration, 0.05);
  EXPECT_LT(reloaded->duration(), c.project->duration());

  const QString original = directory.filePath(QStringLiteral("original.fcpxml"));
  panels->saves.push_back(QUrl::fromLocalFile(original));
  // saveOriginal() writes the unedited timeline, so its duration matches the source, though the
  // name still gets the suffix.
  c.saveOriginal();
  const auto unchanged = Project::load(QUrl::fromLocalFile(original));
  EXPECT_EQ(unchanged->name(), QStringLiteral("Talk/Take 1_Trovane"));
  EXPECT_DOUBLE_EQ(unchanged->duration(), c.project->duration());

  // A settings change drops the result: saving the edit then does nothing.
  c.threshold->setValue(-27.5);
  // thresholdChanged() formats the value with one decimal and drops the result, so saving the edit
  // needs a new analysis.
  c.thresholdChanged();
  EXPECT_EQ(c.thresholdText->text(), QStringLiteral("-27.5 dB"));
  EXPECT_FALSE(c.output);
  EXPECT_TRUE(c.previewStale);
  EXPECT_EQ(c.status->text(), L("stale"));
  EXPECT_EQ(c.resultStats->text(), L("changed"));
  EXPECT_EQ(c.hoverText->text(), L("stale"));
  EXPECT_EQ(c.analyze->text(), L("updatePreview"));
  EXPECT_FALSE(c.save->isEnabled());
  // The plot keeps its levels but hides the cut decisions, which belong to the dropped result.
  EXPECT_NE(c.waveform->plot()->result(), nullptr) << "the plot keeps its levels";
  EXPECT_FALSE(c.waveform->plot()->showDecisions());
  // This queued answer is never taken, because saveEdited() opens no panel without a result.
  panels->saves.push_back(QUrl::fromLocalFile(edited));
  c.saveEdited();
  EXPECT_EQ(panels->saveRequests.size(), 2u) << "no panel without a result";
}

TEST_F(IntakeTest, AFailedSaveShowsTheErrorAndASuccessfulOneTurnsTheStatusBack) {
  Controller& c = makeWithView();
  c.accept(makeProject(QStringLiteral("Doc")));
  const QString target = directory.filePath(QStringLiteral("kept.fcpxml"));
  {
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
  }
  // The folder does not exist, so the write fails with a POSIX-domain error and the status turns
  // orange.
  panels->saves.push_back(QUrl::fromLocalFile(directory.filePath(QStringLiteral("missing/folder/x.fcpxml"))));
  c.saveOriginal();
  ASSERT_NE(c.lastError, nullptr);
  EXPECT_EQ(c.lastError->domain(), QStringLiteral("POSIX"));
  EXPECT_EQ(textColor(c.status), workspace_colors::systemOrange());
  // A later successful save turns the status colour back to secondaryLabel.
  panels->saves.push_back(QUrl::fromLocalFile(target));
  c.saveOriginal();
  EXPECT_EQ(c.status->text(), L("saved"));
  EXPECT_EQ(textColor(c.status), workspace_colors::secondaryLabel());
  QFile file(target);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("Doc_Trovane"));
  // Cancelling the panel writes nothing and shows nothing.
  c.setStatus(QStringLiteral("loaded"));
  // No answer is queued, so the panel is cancelled.
  c.saveOriginal();
  EXPECT_EQ(c.status->text(), L("loaded"));
}

// ---- The analysis run

TEST_F(IntakeTest, TheInterfaceKeepsRunningDuringALongAnalysisThatIsThenCancelled) {
  Controller& c = makeWithView();
  const QString media = writeSpeech(QStringLiteral("media"), QStringLiteral("long.wav"), 3);
  c.accept(Project::fromData(projectOver(QStringLiteral("Long"), {media}, 3), std::nullopt));
  QCoreApplication::processEvents();
  // hold is set before runAnalysis(), so the job's first check of the file cannot pass before the
  // hold is in place.
  policy->hold = media;  // the job waits at its first look at the file

  c.runAnalysis();
  ASSERT_TRUE(c.busy);
  ASSERT_TRUE(test::waitUntil([&] { return policy->isHeld(); }));
  // The timer ticks on the interface thread while the job is stuck.
  clock += 75.9;
  // Adding 75.9 s to the clock shows as 1:15: 75 whole seconds, with the fraction dropped. The job
  // is held at 0%.
  ASSERT_TRUE(test::waitUntil([&] { return c.status->text().endsWith(QStringLiteral("1:15")); }))
      << c.status->text().toStdString();
  EXPECT_EQ(c.status->text(), L("analyzing") + " 0% · " + L("elapsed") + " 1:15");
  EXPECT_EQ(c.resultStats->text(), L("analyzing") + " 0% · " + L("elapsed") + " 1:15");
  EXPECT_TRUE(c.analyze->isEnabled());

  // A second runAnalysis() while busy cancels the run. busy stays true until the held job returns;
  // meanwhile the button, the status and the threshold slider show or block the cancelling state.
  c.runAnalysis();  // cancel
  EXPECT_TRUE(c.busy);
  EXPECT_EQ(c.status->text(), L("cancelling") + " 0% · " + L("elapsed") + " 1:15");
  EXPECT_EQ(c.resultStats->text(), L("analyzing") + " 0% · " + L("elapsed") + " 1:15");
  EXPECT_EQ(c.analyze->text(), L("cancelling"));
  EXPECT_FALSE(c.analyze->isEnabled());
  EXPECT_FALSE(c.threshold->isEnabled());

  // Releasing the hold lets the job see the cancel. It ends with no output and a playback that is
  // not ready.
  policy->release();
  ASSERT_TRUE(test::waitUntil([&] { return !c.busy; }));
  EXPECT_EQ(c.status->text(), L("cancelled"));
  EXPECT_EQ(c.resultStats->text(), L("cancelled"));
  EXPECT_FALSE(c.output);
  EXPECT_FALSE(c.playback->ready());
  EXPECT_FALSE(c.analysisTimer);
  EXPECT_EQ(c.analyze->text(), L("preview"));
}

TEST_F(IntakeTest, DeliveriesForAControlThatIsNoLongerCurrentAreDropped) {
  Controller& c = makeWithView();
  const QString media = writeSpeech(QStringLiteral("media"), QStringLiteral("a.wav"), 2);
  c.accept(Project::fromData(projectOver(QStringLiteral("P"), {media}, 2), std::nullopt));
  QCoreApplication::processEvents();
  policy->hold = media;
  c.runAnalysis();
  ASSERT_TRUE(test::waitUntil([&] { return policy->isHeld(); }));
  const auto started = c.analysisControl;
  // Swapping in a new control makes every delivery tied to the started control stale.
  c.analysisControl = std::make_shared<AnalysisControl>();  // as if another run were current
  policy->release();
  // The job ends with its deliveries queued for the interface thread; they are taken, and none of
  // them may land.
  waitForBackgroundJobs();
  // Waiting for the jobs and then draining events lets the queued deliveries run, so the checks
  // below show that each was dropped.
  test::drainEvents();
  EXPECT_TRUE(c.busy);
  EXPECT_FALSE(c.output);
  EXPECT_EQ(c.analysisFraction, 0) << "progress of another control is dropped";
  EXPECT_TRUE(c.status->text().startsWith(L("analyzing")));
  // The started control is put back and the run finished by hand, so the controller is not left
  // busy.
  c.analysisControl = started;
  c.finishAnalysis();
}

TEST_F(IntakeTest, UnreadableMillisecondsStopTheStart) {
  Controller& c = makeWithView();
  c.accept(makeProject());
  QCoreApplication::processEvents();
  // A silence field that is not a number stops runAnalysis() before a control is made.
  c.silence->setText(QStringLiteral("abc"));
  c.runAnalysis();
  EXPECT_FALSE(c.busy);
  EXPECT_EQ(c.status->text(), L("invalidTime"));
  EXPECT_EQ(textColor(c.status), workspace_colors::systemOrange());
  EXPECT_FALSE(c.analysisControl);
}

TEST_F(IntakeTest, ProgressTextsForEdgeFractions) {
  Controller& c = makeWithView();
  c.busy = true;
  c.analysisStarted = clock;
  // analysisStarted equals the clock, so the elapsed time reads 0:00.
  const std::pair<double, const char*> cases[] = {
      {0.4237, "42"}, {1.0, "100"}, {1.7, "100"}, {-0.2, "0"}, {std::nan(""), "0"}, {0.999, "99"}};
  // The percentage is truncated and kept between 0 and 100: 0.4237 gives 42, 0.999 gives 99, 1.7
  // gives 100, and both -0.2 and NaN give 0.
  for (const auto& [fraction, percent] : cases) {
    c.analysisFraction = fraction;
    c.refreshAnalysisProgress();
    EXPECT_EQ(c.status->text(), L("analyzing") + " " + percent + "% · " + L("elapsed") + " 0:00") << fraction;
  }
  c.busy = false;
}

// ---- Presets

TEST_F(IntakeTest, BuiltInPresetsFillTheThreeFieldsOnly) {
  Controller& c = makeWithView();
  c.threshold->setValue(-41);
  const std::tuple<int, const char*, const char*, const char*> cases[] = {
      {0, "350", "180", "220"}, {1, "250", "80", "100"}, {2, "600", "250", "300"}};
  for (const auto& [tag, silence, before, after] : cases) {
    // Preset tags 0 to 2 fill the silence, before and after fields in milliseconds.
    c.preset(tag);
    EXPECT_EQ(c.silence->text(), QString::fromUtf8(silence));
    EXPECT_EQ(c.before->text(), QString::fromUtf8(before));
    EXPECT_EQ(c.after->text(), QString::fromUtf8(after));
  }
  EXPECT_EQ(c.threshold->value(), -41);
  // The label still reads −32 dB, with a U+2212 minus sign. Neither setValue(-41) nor preset()
  // rewrote it, and preset() left the threshold at -41.
  EXPECT_EQ(c.thresholdText->text(), QStringLiteral("\u221232 dB"));
  // Filling fields from a preset marks the preview stale.
  EXPECT_TRUE(c.previewStale);
}

TEST_F(IntakeTest, SavedPresetsApplySaveAndDelete) {
  Controller& c = makeWithView();
  // The store works on the same settings the controller reads, so refreshSavedPresets() sees
  // Quarter.
  CutPresetStore store(*settings);
  store.save(QStringLiteral("Quarter"), CutSettings(-45, 0.0625, 0.0125, 0.2));
  c.refreshSavedPresets();
  // There are two items: a first item that applies nothing, then Quarter.
  ASSERT_EQ(c.savedPresetPicker->count(), 2);

  // The first item applies nothing.
  c.applySavedPreset();
  // silence keeps its starting 250.
  EXPECT_EQ(c.silence->text(), QStringLiteral("250"));

  c.savedPresetPicker->setCurrentIndex(1);
  c.applySavedPreset();
  // Stored seconds become milliseconds: 0.0625 s is 62.5 ms, rounded to 63; 0.0125 s is 12.5 ms,
  // rounded to 13; 0.2 s is 200.
  EXPECT_EQ(c.silence->text(), QStringLiteral("63")) << "halves away from zero";
  EXPECT_EQ(c.before->text(), QStringLiteral("13"));
  EXPECT_EQ(c.after->text(), QStringLiteral("200"));
  EXPECT_EQ(c.threshold->value(), -45);
  EXPECT_EQ(c.thresholdText->text(), QStringLiteral("-45.0 dB"));
  EXPECT_TRUE(c.deletePresetButton->isEnabled());

  // Saving proposes the selected preset's name; confirming overwrites it.
  c.silence->setText(QStringLiteral("400"));
  // The confirming answer carries a padded name. Once trimmed it matches Quarter, so Quarter is
  // overwritten with silence 0.4 s and the store still holds one preset.
  panels->alerts.push_back({kAlertFirstButton, QStringLiteral("  Quarter ")});
  c.saveCurrentPreset();
  ASSERT_EQ(panels->alertRequests.size(), 1u);
  EXPECT_EQ(panels->alertRequests[0].textField, QStringLiteral("Quarter"));
  EXPECT_EQ(panels->alertRequests[0].messageText, L("savePreset"));
  EXPECT_EQ(panels->alertRequests[0].informativeText, L("presetNameHelp"));
  EXPECT_EQ(panels->alertRequests[0].buttons, (QStringList{L("savePreset"), L("close")}));
  ASSERT_EQ(store.presets().size(), 1u);
  EXPECT_DOUBLE_EQ(store.presets()[0].silence, 0.4);
  EXPECT_EQ(c.savedPresetPicker->currentText(), QStringLiteral("Quarter"));

  // A new name is added and selected.
  c.savedPresetPicker->setCurrentIndex(0);
  panels->alerts.push_back({kAlertFirstButton, QStringLiteral("Second")});
  c.saveCurrentPreset();
  // With the first item selected, no name is proposed.
  EXPECT_EQ(panels->alertRequests.back().textField, QString());
  EXPECT_EQ(c.savedPresetPicker->currentText(), QStringLiteral("Second"));

  // Cancelling changes nothing; a refused name shows the store's error.
  panels->alerts.push_back({kAlertFirstButton + 1, QStringLiteral("Third")});
  // The second button cancels, so Third is not stored.
  c.saveCurrentPreset();
  EXPECT_EQ(store.presets().size(), 2u);
  // A blank name is refused by the store. The error is shown and the count stays at two.
  panels->alerts.push_back({kAlertFirstButton, QStringLiteral("   ")});
  c.saveCurrentPreset();
  EXPECT_NE(c.lastError, nullptr);
  EXPECT_EQ(store.presets().size(), 2u);

  // Deleting asks first; confirming removes it and selects the first item.
  panels->alerts.push_back({kAlertFirstButton + 1, QString()});
  // The confirmation names the selected preset. Answering with the second button keeps it.
  c.deleteSavedPreset();
  EXPECT_EQ(store.presets().size(), 2u);
  EXPECT_EQ(panels->alertRequests.back().informativeText, QStringLiteral("Second"));
  panels->alerts.push_back({kAlertFirstButton, QString()});
  c.deleteSavedPreset();
  ASSERT_EQ(store.presets().size(), 1u);
  // After deleting, the first item is selected again, so there is nothing to delete and the button
  // is disabled.
  EXPECT_EQ(c.savedPresetPicker->currentIndex(), 0);
  EXPECT_FALSE(c.deletePresetButton->isEnabled());

  // Unreadable fields stop a save before the alert.
  const auto alerts = panels->alertRequests.size();
  // A silence field that cannot be read stops saveCurrentPreset() before any alert is shown.
  c.silence->setText(QStringLiteral("x"));
  c.saveCurrentPreset();
  EXPECT_EQ(panels->alertRequests.size(), alerts);
  EXPECT_EQ(c.status->text(), L("invalidTime"));
}

}  // namespace
}  // namespace morvex::test
