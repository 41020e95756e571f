// Runs each deliverable's real program on an X server of the test's own and looks at what the server
// shows: a mapped top-level window of the content size, painted with the workspace. The offscreen
// platform cannot tell a window that is never mapped from one that is.
#include "tests/support/desktop_registered.h"
#include "tests/support/event_loop.h"
#include "tests/support/x_server.h"

#include <QByteArray>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

namespace morvex {
namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// An image read from xwd's dump of one window (ZPixmap, true colour).
struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::uint32_t bigEndian(const QByteArray& data, int offset) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.constData()) + offset;
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

int shiftOf(std::uint32_t mask) {
  int shift = 0;
  while (mask && !(mask & 1u)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

std::optional<Picture> readXwd(const QByteArray& data) {
  if (data.size() < 100) return std::nullopt;
  const std::uint32_t headerSize = bigEndian(data, 0), version = bigEndian(data, 4), format = bigEndian(data, 8);
  const int width = int(bigEndian(data, 16)), height = int(bigEndian(data, 20));
  const std::uint32_t byteOrder = bigEndian(data, 28), bitsPerPixel = bigEndian(data, 44);
  const std::uint32_t bytesPerLine = bigEndian(data, 48);
  const std::uint32_t masks[3] = {bigEndian(data, 56), bigEndian(data, 60), bigEndian(data, 64)};
  const std::uint32_t colours = bigEndian(data, 76);
  if (version != 7 || format != 2 || bitsPerPixel != 32 || width <= 0 || height <= 0 || width > 8192 ||
      height > 8192)
    return std::nullopt;
  const qint64 start = qint64(headerSize) + qint64(colours) * 12;
  if (start + qint64(bytesPerLine) * height > data.size()) return std::nullopt;
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.pixels.resize(static_cast<std::size_t>(width) * height);
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData()) + start;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = bytes + qint64(y) * bytesPerLine + qint64(x) * 4;
      const std::uint32_t value = byteOrder == 0
                                      ? (std::uint32_t(p[3]) << 24) | (std::uint32_t(p[2]) << 16) |
                                            (std::uint32_t(p[1]) << 8) | p[0]
                                      : bigEndian(QByteArray::fromRawData(reinterpret_cast<const char*>(p), 4), 0);
      Rgb& out = picture.pixels[static_cast<std::size_t>(y) * width + x];
      out.r = int((value & masks[0]) >> shiftOf(masks[0]));
      out.g = int((value & masks[1]) >> shiftOf(masks[1]));
      out.b = int((value & masks[2]) >> shiftOf(masks[2]));
    }
  }
  return picture;
}

// A client of the X server: xwininfo or xwd.
QByteArray run(const test::XServer& server, const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessEnvironment(server.environment());
  process.start(program, arguments);
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished();
    return {};
  }
  return process.readAllStandardOutput();
}

struct WindowInfo {
  QString id;
  bool viewable = false;
  int x = 0, y = 0;  // absolute, on the screen
  int width = 0, height = 0;
};

// A whole number that xwininfo reports after a label, or 0.
int reported(const QString& details, const QString& label) {
  const auto match = QRegularExpression(QRegularExpression::escape(label) + QStringLiteral(":\\s*(-?\\d+)")).match(details);
  return match.hasMatch() ? match.captured(1).toInt() : 0;
}

// The top-level window whose class is the deliverable's name, as xwininfo reports it.
std::optional<WindowInfo> findWindow(const test::XServer& server, const QString& className) {
  const QString tree = QString::fromLocal8Bit(run(server, QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")}));
  const QRegularExpression line(QStringLiteral("^\\s*(0x[0-9a-f]+) \"Trovane\": \\(\"[^\"]*\" \"%1\"\\)")
                                    .arg(QRegularExpression::escape(className)),
                                QRegularExpression::MultilineOption);
  const auto match = line.match(tree);
  if (!match.hasMatch()) return std::nullopt;
  WindowInfo info;
  info.id = match.captured(1);
  const QString details = QString::fromLocal8Bit(run(server, QStringLiteral("xwininfo"), {QStringLiteral("-id"), info.id}));
  info.viewable = details.contains(QStringLiteral("Map State: IsViewable"));
  info.x = reported(details, QStringLiteral("Absolute upper-left X"));
  info.y = reported(details, QStringLiteral("Absolute upper-left Y"));
  info.width = reported(details, QStringLiteral("Width"));
  info.height = reported(details, QStringLiteral("Height"));
  return info;
}

// The size of the X server's screen.
QSize screenSize(const test::XServer& server) {
  const QString root = QString::fromLocal8Bit(run(server, QStringLiteral("xwininfo"), {QStringLiteral("-root")}));
  return {reported(root, QStringLiteral("Width")), reported(root, QStringLiteral("Height"))};
}

bool near(Rgb colour, Rgb expected, int tolerance = 6) {
  return std::abs(colour.r - expected.r) <= tolerance && std::abs(colour.g - expected.g) <= tolerance &&
         std::abs(colour.b - expected.b) <= tolerance;
}

// The workspace's own colours: its root (0.045, 0.055, 0.075) and its cards (0.075, 0.085, 0.11).
constexpr Rgb kRoot{11, 14, 19};
constexpr Rgb kCard{19, 22, 28};

// The content (the bottom 720 rows, under a menu bar when there is one) shows the workspace: root
// colour in its margins, left, right (no scroll bar) and bottom, card colour inside the cards.
bool showsWorkspace(const Picture& picture) {
  if (picture.width != 1180 || picture.height < 720) return false;
  const int top = picture.height - 720;
  const struct {
    int x, y;
    Rgb colour;
  } probes[] = {
      {6, top + 6, kRoot},       {1173, top + 6, kRoot},     {6, top + 714, kRoot},   {1173, top + 714, kRoot},
      {1173, top + 360, kRoot},  {590, top + 712, kRoot},    {40, top + 700, kCard},  {1100, top + 700, kCard},
  };
  for (const auto& probe : probes) {
    if (!near(picture.at(probe.x, probe.y), probe.colour)) return false;
  }
  return true;
}

double meanLuminance(const Picture& picture, int rows) {
  double sum = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = picture.at(x, y);
      sum += 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    }
  return rows > 0 ? sum / (double(rows) * picture.width) : 0;
}

// The screen of the test's X server: 1600 x 1000, or the size that MORVEX_SCREEN_SIZE names.
QSize requestedScreen() {
  const QList<QByteArray> named = qgetenv("MORVEX_SCREEN_SIZE").split('x');
  if (named.size() == 2 && named[0].toInt() > 0 && named[1].toInt() > 0) return {named[0].toInt(), named[1].toInt()};
  return {1600, 1000};
}

struct Shown {
  std::optional<WindowInfo> window;
  std::optional<Picture> picture;
  // How the program ended, and what it left in its temporary folder.
  QProcess::ExitStatus exitStatus = QProcess::CrashExit;
  int exitCode = -1;
  QStringList left;
};

// Starts the program in a home of its own and waits until its window shows the workspace (or, when
// `pictured` is false, until the window is mapped), or until the safety limit of the wait ends; what
// the server shows then is returned. Then `end` ends the program (by default SIGTERM).
Shown launch(const test::XServer& server, const QString& program, const QString& className, bool pictured = true,
             const std::function<void()>& end = {}) {
  test::ensureApplication();
  QTemporaryDir home;
  QProcessEnvironment environment = server.environment();
  environment.insert(QStringLiteral("HOME"), home.path());
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
  environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
  test::registerBeforeStart(home.path() + QStringLiteral("/data"), program);
  environment.insert(QStringLiteral("TMPDIR"), home.path());
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(program, {});
  Shown shown;
  if (!process.waitForStarted(20000)) return shown;

  QElapsedTimer sinceLook;
  bool firstLook = true;
  test::waitUntil([&] {
    if (process.state() != QProcess::Running) return true;
    if (!firstLook && sinceLook.elapsed() < 100) return false;  // xwininfo and xwd are processes too
    firstLook = false;
    sinceLook.restart();
    shown.window = findWindow(server, className);
    if (!shown.window || !shown.window->viewable) return false;
    if (!pictured) return true;
    shown.picture = readXwd(run(server, QStringLiteral("xwd"), {QStringLiteral("-id"), shown.window->id, QStringLiteral("-silent")}));
    return shown.picture && showsWorkspace(*shown.picture);
  });
  if (end) {
    end();
  } else {
    process.terminate();
  }
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished();
  }
  shown.exitStatus = process.exitStatus();
  shown.exitCode = process.exitCode();
  QDirIterator left(home.filePath(className + QStringLiteral("-%1").arg(::getuid())),
                    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (left.hasNext()) shown.left << left.next();
  return shown;
}

TEST(DeliverableWindow, TheExtensionShowsTheWorkspaceAtItsContentSize) {
  const test::XServer server(requestedScreen());
  ASSERT_TRUE(server.running()) << server.failure().toStdString();
  const Shown shown = launch(server, QStringLiteral(MORVEX_WORKFLOW_PROGRAM), QStringLiteral("MorvexWorkflow"));
  ASSERT_TRUE(shown.window) << "no top-level window of MorvexWorkflow";
  EXPECT_TRUE(shown.window->viewable);
  EXPECT_EQ(shown.window->width, 1180);
  EXPECT_EQ(shown.window->height, 720);
  ASSERT_TRUE(shown.picture) << "no picture of the window";
  EXPECT_TRUE(showsWorkspace(*shown.picture));
}

TEST(DeliverableWindow, TheApplicationShowsTheWorkspaceUnderADarkMenuBar) {
  const test::XServer server(requestedScreen());
  ASSERT_TRUE(server.running()) << server.failure().toStdString();
  const Shown shown = launch(server, QStringLiteral(MORVEX_APPLICATION_PROGRAM), QStringLiteral("Morvex"));
  ASSERT_TRUE(shown.window) << "no top-level window of Morvex";
  EXPECT_TRUE(shown.window->viewable);
  EXPECT_EQ(shown.window->width, 1180);
  // The content is 1180 x 720; the menu bar sits on top of it.
  EXPECT_GT(shown.window->height, 720);
  EXPECT_LT(shown.window->height, 780);
  ASSERT_TRUE(shown.picture) << "no picture of the window";
  EXPECT_TRUE(showsWorkspace(*shown.picture));
  // The menu bar is dark as the workspace is: its titles are the only light pixels in it.
  EXPECT_LT(meanLuminance(*shown.picture, shown.picture->height - 720), 60);
}

// Run on the 1600 x 1000 screen of the other tests and, as its own CTest entry, on a 1280 x 720 one,
// lower than the window with its menu bar.
TEST(DeliverableWindow, TheApplicationWindowIsCentredWithItsTopOnTheScreen) {
  const test::XServer server(requestedScreen());
  ASSERT_TRUE(server.running()) << server.failure().toStdString();
  const Shown shown = launch(server, QStringLiteral(MORVEX_APPLICATION_PROGRAM), QStringLiteral("Morvex"), false);
  ASSERT_TRUE(shown.window) << "no top-level window of Morvex";
  const QSize screen = screenSize(server);
  ASSERT_FALSE(screen.isEmpty());
  if (const QByteArray expected = qgetenv("MORVEX_SCREEN_SIZE"); !expected.isEmpty()) {
    ASSERT_EQ(QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height()), QString::fromLatin1(expected));
  }
  SCOPED_TRACE(QStringLiteral("window %1,%2 %3x%4 on %5x%6")
                   .arg(shown.window->x).arg(shown.window->y).arg(shown.window->width).arg(shown.window->height)
                   .arg(screen.width()).arg(screen.height()).toStdString());
  EXPECT_GE(shown.window->y, 0) << "the menu bar is partly above the screen";
  EXPECT_NEAR(shown.window->y, std::max(0, (screen.height() - shown.window->height) / 2), 1);
  EXPECT_NEAR(shown.window->x, (screen.width() - shown.window->width) / 2, 1);
}

// A logout ends the X server under the program: Qt ends it with exit(1) from inside the event loop,
// which takes the exit path; the program neither hangs nor crashes, and leaves no temporary file.
TEST(DeliverableWindow, EachDeliverableEndsThroughItsExitPathWhenTheXServerEnds) {
  const struct {
    const char* program;
    const char* name;
  } deliverables[] = {{MORVEX_APPLICATION_PROGRAM, "Morvex"}, {MORVEX_WORKFLOW_PROGRAM, "MorvexWorkflow"}};
  for (const auto& d : deliverables) {
    SCOPED_TRACE(d.name);
    test::XServer server(requestedScreen());
    ASSERT_TRUE(server.running()) << server.failure().toStdString();
    const Shown shown = launch(server, QString::fromUtf8(d.program), QString::fromUtf8(d.name), false,
                               [&server] { server.end(); });
    ASSERT_TRUE(shown.window) << "no top-level window";
    EXPECT_EQ(shown.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.left.join(QLatin1Char(' ')).toStdString(), "");
  }
}

}  // namespace
}  // namespace morvex
