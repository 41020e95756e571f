/*
 * Tests the application shell by launching its delegate with command-line arguments inside a
 * temporary folder, then checking the window, menus, snapshots and opened projects. Each test's
 * fixture points the data-home variable and the localization settings at that folder, writes a
 * one-asset project file plus a bundle folder holding a renamed copy, and restores the environment
 * after destroying the delegate. launch gives the delegate scripted panels and a terminate hook
 * that only counts calls, so a quit is observed rather than performed.
 */
#include "app/app_delegate.h"

#include "interface/localization.h"
#include "platform/core/background_jobs.h"
#include "interface/workspace_views.h"
#include "tests/interface/controller_support.h"
#include "tests/interface/print_qt.h"
#include "tests/support/desktop_registered.h"
#include "tests/support/event_loop.h"
#include "tests/support/paths.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QAbstractItemView>
#include <QComboBox>

#include <gtest/gtest.h>

namespace morvex {
namespace {

// A ten-second project named Opened; SetUp also writes it into the bundle with the name replaced
// by Bundled, so the loaded project's name tells which of the two was opened.
const char* kProject = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.10">
  <resources>
    <format id="r1" frameDuration="1/25s"/>
    <asset id="r2" name="a" start="0s" duration="10s" hasAudio="1"><media-rep kind="original-media" src="a.wav"/></asset>
  </resources>
  <library><event name="E"><project name="Opened"><sequence format="r1" duration="10s"><spine>
    <asset-clip ref="r2" offset="0s" name="a" duration="10s"/>
  </spine></sequence></project></event></library>
</fcpxml>
)";

class AppShell : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid());
    // Whether the variable was set is kept apart from its value, so TearDown can unset it again
    // rather than leave it set to an empty value.
    hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    previousDataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (folder.path() + QStringLiteral("/data")).toLocal8Bit());
    test::registerBeforeStart(folder.path() + QStringLiteral("/data"), QCoreApplication::applicationFilePath());
    settings = std::make_unique<QSettings>(folder.path() + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
    // Each test starts from English whatever language an earlier test selected, with the choice
    // kept in the folder's own settings file.
    Localization::useSettings(settings.get());
    Localization::select(QStringLiteral("en"));
    file = write(QStringLiteral("Opened.fcpxml"), kProject);
    QDir().mkpath(folder.path() + QStringLiteral("/Bundle.fcpxmld"));
    bundle = folder.path() + QStringLiteral("/Bundle.fcpxmld");
    // replace works on the byte copy, so kProject stays unchanged for the plain file written
    // above.
    write(QStringLiteral("Bundle.fcpxmld/Info.fcpxml"), QByteArray(kProject).replace("Opened", "Bundled"));
  }
  void TearDown() override {
    // The delegate goes first, before the localization settings are cleared and the environment it
    // was launched under is restored.
    delegate.reset();
    Localization::useSettings(nullptr);
    // Programs that later tests start must not inherit a folder that is gone.
    if (hadDataHome) {
      qputenv("XDG_DATA_HOME", previousDataHome);
    } else {
      qunsetenv("XDG_DATA_HOME");
    }
  }

  // A failed open is recorded as a test failure, but the path is still returned.
  QString write(const QString& name, const QByteArray& bytes) {
    QFile f(folder.path() + QLatin1Char('/') + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }

  void launch(QStringList arguments) {
    MorvexViewController::Environment environment;
    environment.defaults = settings.get();
    environment.panels = panels;  // a media-folder prompt is answered "cancelled", never shown
    delegate = std::make_unique<AppDelegate>(environment);
    // Counting termination requests instead of exiting lets tests check the application asked to
    // quit exactly once.
    delegate->terminate = [this] { ++terminations; };
    delegate->snapshotDelay = 0;
    // The program name goes first, as in a real argument list, so a test's own arguments start at
    // the second element.
    arguments.prepend(QStringLiteral("Morvex"));
    delegate->applicationDidFinishLaunching(arguments);
  }

  // Empty when no project is loaded, so tests compare names without a null check.
  QString projectName() const {
    auto project = delegate->controller()->project;
    return project ? project->name() : QString();
  }

  QTemporaryDir folder;
  bool hadDataHome = false;
  QByteArray previousDataHome;
  std::unique_ptr<QSettings> settings;
  QString file, bundle;
  std::shared_ptr<test::ScriptedPanels> panels = std::make_shared<test::ScriptedPanels>();
  std::unique_ptr<AppDelegate> delegate;
  int terminations = 0;
};

TEST_F(AppShell, TheWindowIsTitledSizedAndHoldsTheWorkspace) {
  launch({});
  QMainWindow* window = delegate->window();
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Trovane"));
  EXPECT_EQ(window->centralWidget(), delegate->controller()->view());
  EXPECT_TRUE(AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
  // The sizes are the content's: the menu bar comes on top.
  QWidget* content = window->centralWidget();
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(content->size(), QSize(1180, 720));
  EXPECT_EQ(content->minimumSize(), QSize(1000, 700));
  EXPECT_GT(window->height(), 720);
  // After shrinking the window to 100 by 100 the content stays at its minimum of 1000 by 700, so
  // the limit holds on the content and not only on the frame.
  window->resize(100, 100);
  test::drainEvents();
  EXPECT_EQ(content->size(), QSize(1000, 700));
}

// Run on the offscreen platform's default screen and, as its own CTest entry, on a screen lower than the
// window (MORVEX_SCREEN_SIZE names that screen): centring would lift the menu bar above it.
TEST_F(AppShell, TheWindowIsCentredWithItsFrameTopOnTheScreen) {
  launch({});
  QMainWindow* window = delegate->window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
  test::drainEvents();
  QScreen* screen = window->screen();
  ASSERT_TRUE(screen);
  if (const QString size = qEnvironmentVariable("MORVEX_SCREEN_SIZE"); !size.isEmpty()) {
    ASSERT_EQ(QStringLiteral("%1x%2").arg(screen->size().width()).arg(screen->size().height()), size);
  }
  const QRect available = screen->availableGeometry();
  const QRect frame = window->frameGeometry();
  SCOPED_TRACE(QStringLiteral("frame %1,%2 %3x%4 on %5x%6")
                   .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                   .arg(available.width()).arg(available.height()).toStdString());
  // Checked first and on its own, since it is the rule a screen lower than the window would break.
  EXPECT_GE(frame.top(), available.top()) << "the top of the frame is off the screen";
  // The window is centred before it is framed, so its centre may be off by the frame's width.
  const int margin = window->geometry().left() - frame.left() + 1;
  // With a frame taller than the available area the centred top falls above it and the expectation
  // becomes the top itself: 600 available and a 760 frame give a centred top 80 above, so the
  // frame must sit at the top.
  const int centredTop = available.top() + (available.height() - frame.height()) / 2;
  EXPECT_NEAR(frame.top(), std::max(centredTop, available.top()), margin);
  EXPECT_NEAR(frame.center().x(), available.center().x(), margin);
}

TEST_F(AppShell, TheDefaultSnapshotIsTheWholeContentWithoutScrollBars) {
  const QString png = folder.path() + QStringLiteral("/shot.png");
  launch({QStringLiteral("--snapshot"), png});
  // With no project opened the snapshot is of the empty workspace, and it still ends with one quit
  // request.
  ASSERT_TRUE(test::waitUntil([&] { return terminations == 1; }));
  EXPECT_EQ(QImage(png).size(), QSize(1180, 720));
  auto* host = qobject_cast<WorkspaceHost*>(delegate->controller()->view());
  ASSERT_TRUE(host);
  // The workspace fills the scroll area exactly, so neither bar is shown and the image has the
  // workspace's size.
  EXPECT_FALSE(host->scroll()->verticalScrollBar()->isVisible());
  EXPECT_FALSE(host->scroll()->horizontalScrollBar()->isVisible());
  EXPECT_EQ(host->workspace()->size(), QSize(1180, 720));
}

TEST_F(AppShell, MenusPopUpListsAndTooltipsAreAsDarkAsTheWorkspace) {
  launch({});
  const QPalette dark = workspace_colors::darkAppearance();
  const struct {
    const char* what;
    QPalette palette;
  } shown[] = {
      {"menu bar", delegate->window()->menuBar()->palette()},
      {"tooltip", QToolTip::palette()},
      {"pop-up list", delegate->controller()->languagePicker->view()->palette()},
      {"scroll bar", qobject_cast<WorkspaceHost*>(delegate->controller()->view())->scroll()->verticalScrollBar()->palette()},
  };
  // Every checked role must equal the dark palette's colour and be dark in itself, with a
  // lightness under 80 on the 0 to 255 scale.
  for (const auto& [what, palette] : shown) {
    for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::ToolTipBase}) {
      EXPECT_LT(palette.color(role).lightness(), 80) << what << " " << role;
      EXPECT_EQ(palette.color(role).name(), dark.color(role).name()) << what << " " << role;
    }
  }
}

TEST_F(AppShell, OpenLoadsAFileOrABundle) {
  launch({QStringLiteral("--open"), file});
  EXPECT_EQ(projectName(), QStringLiteral("Opened"));
  // The first delegate is destroyed before the second launch, so the two never share a window or
  // controller.
  delegate.reset();
  launch({QStringLiteral("--open"), bundle});
  EXPECT_EQ(projectName(), QStringLiteral("Bundled"));
}

TEST_F(AppShell, AFailedOpenIsShownAndTheApplicationKeepsRunning) {
  launch({QStringLiteral("--open"), folder.path() + QStringLiteral("/missing.fcpxml")});
  // A missing file leaves no project, records an error in the POSIX domain and does not end the
  // application.
  EXPECT_FALSE(delegate->controller()->project);
  ASSERT_TRUE(delegate->controller()->lastError);
  EXPECT_EQ(delegate->controller()->lastError->domain(), QStringLiteral("POSIX"));
  EXPECT_EQ(terminations, 0);
}

TEST_F(AppShell, AnOpenedFileLargerThanMemoryIsRefusedBeforeItIsRead) {
  // Sparse: 64 GB that take no room on disk. Reading it whole would end the program.
  const QString huge = folder.path() + QStringLiteral("/huge.fcpxml");
  QFile file(huge);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 64 shifted left by 30 is 68,719,476,736 bytes.
  ASSERT_TRUE(file.resize(qint64{64} << 30));
  file.close();
  launch({QStringLiteral("--open"), huge});
  EXPECT_FALSE(delegate->controller()->project);
  ASSERT_TRUE(delegate->controller()->lastError);
  // The exact size-limit text shows the file was refused for its size, not for a failed read or
  // parse.
  EXPECT_EQ(delegate->controller()->lastError->description(), QStringLiteral("XMLが大きすぎます（上限100MB）。"));
  EXPECT_EQ(terminations, 0);
}

TEST_F(AppShell, OptionsGivenLastDoNothing) {
  launch({file, QStringLiteral("--snapshot")});
  // Background jobs and queued events are run out first, so any snapshot that had been scheduled
  // would have fired before terminations is read.
  waitForBackgroundJobs();
  test::drainEvents();  // a snapshot would be due at once (no delay in these tests)
  EXPECT_EQ(terminations, 0);
  // The file before the options is a file opened from the desktop.
  EXPECT_EQ(projectName(), QStringLiteral("Opened"));
  delegate.reset();
  // An --open with no value after it opens nothing.
  launch({QStringLiteral("--open")});
  EXPECT_FALSE(delegate->controller()->project);
}

TEST_F(AppShell, OnlyTheFirstOpenedFileIsLoadedAndTheReplyIsAlwaysSuccess) {
  launch({});
  // A file whose root element is not a project is refused.
  const QString refused = write(QStringLiteral("refused.fcpxml"), "<notfcpxml/>");
  // With the refused file first no project loads though the second file is valid, and the reply is
  // still true.
  EXPECT_TRUE(delegate->openFiles({refused, file}));
  EXPECT_FALSE(delegate->controller()->project);
  EXPECT_TRUE(delegate->controller()->lastError);
  // With the good file first it loads, and the refused file after it leaves no error in place of
  // the project.
  EXPECT_TRUE(delegate->openFiles({file, refused}));
  EXPECT_EQ(projectName(), QStringLiteral("Opened"));
}

TEST_F(AppShell, OpenedFilesAreTheArgumentsThatAreNeitherOptionsNorTheirValues) {
  struct Case {
    QStringList arguments;
    QStringList files;
  } cases[] = {
      {{"Morvex"}, {}},
      {{"Morvex", "a.fcpxml", "b.fcpxml"}, {"a.fcpxml", "b.fcpxml"}},
      {{"Morvex", "--open", "a.fcpxml", "b.fcpxml"}, {"b.fcpxml"}},
      {{"Morvex", "--snapshot", "s.png", "--open", "a.fcpxml"}, {}},
      {{"Morvex", "c.fcpxmld", "--snapshot"}, {"c.fcpxmld"}},
      {{"Morvex", "--platform", "offscreen", "d.fcpxml"}, {"offscreen", "d.fcpxml"}},
  };
  // As the cases expect, the value after --open or --snapshot is never an opened file, and --open
  // takes only the next argument, so a later file still counts; an option the shell does not know,
  // such as --platform, is dropped but its value counts as a file.
  for (const Case& c : cases) EXPECT_EQ(AppDelegate::openedFiles(c.arguments), c.files) << c.arguments.join(' ').toStdString();
}

TEST_F(AppShell, SnapshotWritesAPngOfTheLoadedProjectAndQuits) {
  const QString png = folder.path() + QStringLiteral("/shot.png");
  launch({QStringLiteral("--open"), file, QStringLiteral("--snapshot"), png});
  ASSERT_TRUE(test::waitUntil([&] { return terminations > 0; }));
  // Waiting for the first request, then draining events, checks that no second quit request
  // follows.
  test::drainEvents();
  EXPECT_EQ(terminations, 1);
  QImage image(png);
  ASSERT_FALSE(image.isNull());
  // At least the content's minimum width of 1000.
  EXPECT_GE(image.width(), 1000);
  EXPECT_EQ(projectName(), QStringLiteral("Opened"));
}

TEST_F(AppShell, AFailedSnapshotWriteStillQuits) {
  // The target folder does not exist, so the write fails; the application still asks to quit
  // exactly once and leaves no file.
  const QString png = folder.path() + QStringLiteral("/no/such/folder/shot.png");
  launch({QStringLiteral("--snapshot"), png});
  ASSERT_TRUE(test::waitUntil([&] { return terminations > 0; }));
  test::drainEvents();
  EXPECT_EQ(terminations, 1);
  EXPECT_FALSE(QFileInfo::exists(png));
}

TEST_F(AppShell, MenusFollowTheInterfaceLanguageAndKeepTheirShortcuts) {
  launch({});
  // Lists each menu title followed by its items as text, a bar and the shortcut, so texts and
  // shortcuts are compared together.
  auto titles = [this] {
    QStringList out;
    for (QAction* menu : delegate->window()->menuBar()->actions()) {
      out << menu->text();
      for (QAction* item : menu->menu()->actions()) out << item->text() + QLatin1Char('|') + item->shortcut().toString();
    }
    return out;
  };
  const QStringList english = titles();
  // Six entries, by the indices checked: the first menu's title and its one item, then the edit
  // menu's title and three items, the first with Ctrl+C.
  ASSERT_EQ(english.size(), 6);
  EXPECT_EQ(english[0], QStringLiteral("Trovane"));
  EXPECT_EQ(english[1], L(QStringLiteral("quit")) + QStringLiteral("|Ctrl+Q"));
  EXPECT_EQ(english[2], L(QStringLiteral("edit")));
  Localization::select(QStringLiteral("ja"));
  const QStringList japanese = titles();
  ASSERT_EQ(japanese.size(), 6);
  EXPECT_EQ(japanese[2], L(QStringLiteral("edit")));
  // After the switch the edit title differs, while shortcuts and the window title stay.
  EXPECT_NE(japanese[2], english[2]);
  EXPECT_TRUE(japanese[3].endsWith(QStringLiteral("|Ctrl+C")));
  EXPECT_EQ(delegate->window()->windowTitle(), QStringLiteral("Trovane"));
}

TEST_F(AppShell, SelectAllFromTheEditMenuSelectsTheWholeStatusLineForCopy) {
  launch({});
  QLabel* status = delegate->controller()->status;
  const QString text = status->text();
  ASSERT_GT(text.size(), 10);
  QApplication::setActiveWindow(delegate->window());
  status->setFocus();
  // The edit actions act on the focused widget; a platform that gives no focus skips the test.
  if (QApplication::focusWidget() != status) GTEST_SKIP() << "no focus on this platform";
  // Finds a menu item by its text in the current language, passing over menu bar actions that
  // carry no menu.
  const auto item = [this](const QString& key) -> QAction* {
    for (QAction* menu : delegate->window()->menuBar()->actions()) {
      if (!menu->menu()) continue;
      for (QAction* action : menu->menu()->actions()) {
        if (action->text() == L(key)) return action;
      }
    }
    return nullptr;
  };
  QAction* selectAll = item(QStringLiteral("selectAll"));
  QAction* copy = item(QStringLiteral("copy"));
  ASSERT_NE(selectAll, nullptr);
  ASSERT_NE(copy, nullptr);
  // Cleared first, so the text found afterwards can only come from the copy action.
  QGuiApplication::clipboard()->clear();

  selectAll->trigger();
  EXPECT_EQ(status->selectedText(), text);
  copy->trigger();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
  // The item's shortcut does the same.
  status->setSelection(0, 0);
  QTest::keyClick(status, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(status->selectedText(), text);
}

// Edit › Copy copies what the label's own copy gives: the selection, its lines joined by line feeds.
TEST_F(AppShell, CopyTakesTheSelectionOfASelectableLabelWithLineFeeds) {
  launch({});
  struct Case {
    QString text;
    int start, length;
    QString copied;
  };
  // The third case starts at index 4, just after one and its line feed, and takes nine characters:
  // two, a line feed and three. In the second, 18 characters, a line feed and 14 more make the
  // whole 33.
  const Case cases[] = {
      {QStringLiteral("status text"), 0, 6, QStringLiteral("status")},
      {QStringLiteral("An error occurred.\nDetails: none."), 0, 33, QStringLiteral("An error occurred.\nDetails: none.")},
      {QStringLiteral("one\ntwo\nthree"), 4, 9, QStringLiteral("two\nthree")},
  };
  for (const Case& item : cases) {
    SCOPED_TRACE(item.text.toStdString());
    // Each label is its own shown window, selectable by mouse so it can hold a selection, and made
    // active and focused so the copy targets it.
    QLabel label(item.text);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse);
    label.show();
    label.setSelection(item.start, item.length);
    label.setFocus();
    QApplication::setActiveWindow(&label);
    if (QApplication::focusWidget() != &label) GTEST_SKIP() << "no focus on this platform";
    QGuiApplication::clipboard()->clear();
    performEditAction("copy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), item.copied);
  }
}

}  // namespace
}  // namespace morvex
