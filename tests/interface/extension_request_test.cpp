/*
 * Checks how the extension kit starts a request from an Info.plist. beginRequest takes the plist
 * bytes and returns a RequestStart that carries a status and a controller. A request that succeeds
 * gives status 0 and a controller of the view controller type. Any plist that names no resolvable
 * class gives status 1 and no controller. makeHostWindow then wraps the controller's view in a
 * window, and one test checks that window's title, its size and the palette of the whole
 * application.
 */
#include <QWidget>

#include "interface/morvex_view_controller.h"
#include "platform/extension_kit/extension_host.h"

#include "tests/support/event_loop.h"

#include <QApplication>
#include <QFile>
#include <QToolTip>

#include <gtest/gtest.h>

namespace morvex {
namespace {

// Builds the smallest plist whose NSExtension dictionary names the given principal class, so the
// failure test can feed beginRequest class names that must not resolve.
QByteArray plistNaming(const char* name) {
  return QByteArray(
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>NSExtension</key><dict>"
             "<key>NSExtensionPrincipalClass</key><string>") +
         name + "</string></dict></dict></plist>";
}

TEST(ExtensionRequest, TheKitCreatesThePrincipalClassByItsPlainName) {
  QFile file(QStringLiteral(MORVEX_SOURCE_DIR "/extension/Info.plist"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The shipped Info.plist is read from the source tree, so these tests follow whatever class name
  // it names.
  extension_kit::RequestStart start = extension_kit::beginRequest(file.readAll());
  EXPECT_EQ(start.status, 0);
  ASSERT_TRUE(start.controller);
  // The dynamic_cast checks the type of the object the kit created, not merely that some
  // controller came back.
  EXPECT_NE(dynamic_cast<MorvexViewController*>(start.controller.get()), nullptr);
  EXPECT_NE(start.controller->view(), nullptr);
}

TEST(ExtensionRequest, TheHostWindowShowsTheViewAtItsContentSize) {
  QFile file(QStringLiteral(MORVEX_SOURCE_DIR "/extension/Info.plist"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  extension_kit::RequestStart start = extension_kit::beginRequest(file.readAll());
  ASSERT_TRUE(start.controller);
  QWidget* view = start.controller->view();
  // The window owns nothing the test relies on beyond its own lifetime; the view stays reachable
  // through the controller.
  std::unique_ptr<QWidget> window = extension_kit::makeHostWindow(view);
  window->show();
  // Showing a window takes effect through the event loop, so the test polls until the view reports
  // itself visible before it checks any sizes.
  ASSERT_TRUE(test::waitUntil([&] { return view->isVisible(); }));
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Trovane"));
  EXPECT_EQ(window->size(), QSize(1180, 720));
  // Window and view have the same size, so the view fills the window with no margin.
  EXPECT_EQ(view->size(), QSize(1180, 720));
  // A window the platform cannot place (of no size) is never mapped on an X server.
  EXPECT_FALSE(window->testAttribute(Qt::WA_OutsideWSRange));
  // The whole application takes the workspace's dark look: pop-up lists and tooltips are windows of
  // their own outside the workspace.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), workspace_colors::darkAppearance().color(QPalette::Window));
  EXPECT_EQ(QToolTip::palette().color(QPalette::ToolTipBase),
            workspace_colors::darkAppearance().color(QPalette::ToolTipBase));
  // The controller is released explicitly while the window still exists; the window itself goes at
  // the end of the scope.
  start.controller.reset();
}

TEST(ExtensionRequest, AMissingClassEndsTheProcessWithStatusOne) {
  // The names cover a different class name, the right name in lower case (so matching is exact), a
  // plist with no NSExtension entry, and empty bytes.
  for (const QByteArray& plist : {plistNaming("TrovaneViewController"), plistNaming("morvexviewcontroller"),
                                  QByteArray("<plist version=\"1.0\"><dict/></plist>"), QByteArray()}) {
    extension_kit::RequestStart start = extension_kit::beginRequest(plist);
    // Prints the plist of the failing case, since the loop otherwise hides which input broke.
    EXPECT_EQ(start.status, 1) << plist.constData();
    EXPECT_FALSE(start.controller);
  }
}

}  // namespace
}  // namespace morvex
