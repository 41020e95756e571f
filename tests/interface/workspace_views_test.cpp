/*
 * Exercises the workspace views: the static PreviewKeyboard predicates, how WorkspaceRoot claims
 * the space bar and takes focus, how WorkspaceHost keeps a minimum workspace size and its scroll
 * position, and how DropZone filters, paints and hands over dragged data. The Workspace fixture
 * shows a real window so focus and key routing behave as they do in use. The Host fixture drains
 * the event queue after each resize so the scroll bars are settled before they are read. The Zone
 * fixture sends synthetic drag events straight to the zone and renders it into an image to sample
 * its colours.
 */
#include "interface/workspace_views.h"

#include <QAccessible>
#include <QApplication>
#include <QDragEnterEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace morvex {
namespace {

// Only the space key gets text " ", so a line edit that receives the event inserts a space; the
// field text check in SpaceReachesTheRootBeforeTheFocusedControl relies on this.
QKeyEvent key(int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false,
              QEvent::Type type = QEvent::KeyPress) {
  return QKeyEvent(type, code, modifiers, code == Qt::Key_Space ? QStringLiteral(" ") : QString(), repeat);
}

TEST(PreviewKeyboard, SpaceWithoutModifiersButCapsLockOrKeypad) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    QEvent::Type type;
    bool space;
  };
  // The keypad modifier still counts as a plain space. Shift, Control, Alt or Meta, a release, a
  // shortcut override or any other key does not.
  const Case cases[] = {
      {Qt::Key_Space, Qt::NoModifier, QEvent::KeyPress, true},
      {Qt::Key_Space, Qt::KeypadModifier, QEvent::KeyPress, true},
      {Qt::Key_Space, Qt::ShiftModifier, QEvent::KeyPress, false},
      {Qt::Key_Space, Qt::ControlModifier, QEvent::KeyPress, false},
      {Qt::Key_Space, Qt::AltModifier, QEvent::KeyPress, false},
      {Qt::Key_Space, Qt::MetaModifier, QEvent::KeyPress, false},
      {Qt::Key_Space, Qt::NoModifier, QEvent::KeyRelease, false},
      {Qt::Key_Space, Qt::NoModifier, QEvent::ShortcutOverride, false},
      {Qt::Key_A, Qt::NoModifier, QEvent::KeyPress, false},
      {Qt::Key_Return, Qt::NoModifier, QEvent::KeyPress, false},
  };
  for (const Case& c : cases) {
    const QKeyEvent event = key(c.key, c.modifiers, false, c.type);
    // The key code, modifier bits and event type are streamed so a failing row can be told apart.
    EXPECT_EQ(PreviewKeyboard::isSpace(&event), c.space) << c.key << " " << c.modifiers.toInt() << " " << c.type;
  }
  // isSpace does not look at auto-repeat, so performKeyEquivalent and the root's key handler must
  // filter repeats themselves.
  const QKeyEvent repeat = key(Qt::Key_Space, Qt::NoModifier, true);
  EXPECT_TRUE(PreviewKeyboard::isSpace(&repeat)) << "repeats are the caller's to test";
  EXPECT_FALSE(PreviewKeyboard::isSpace(nullptr));
}

// A window holding a root with a button and a text field.
class Workspace : public ::testing::Test {
 protected:
  // The stretch under the two controls leaves the lower part of the root empty, which
  // ClickOnEmptySpaceTakesTheFocus clicks into. The window must be exposed before the tests move
  // focus between the controls.
  void SetUp() override {
    auto* column = new QVBoxLayout(root);
    column->addWidget(button);
    column->addWidget(field);
    column->addStretch();
    auto* outer = new QVBoxLayout(&window);
    outer->addWidget(root);
    window.resize(400, 300);
    root->onSpace = [this] { ++toggles; };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  }

  QWidget window;
  // Members are initialised in declaration order, so window exists before root is parented to it.
  // Root, button and field all belong to window through Qt parenting, and window's destructor
  // deletes them.
  WorkspaceRoot* root = new WorkspaceRoot(&window);
  QPushButton* button = new QPushButton(QStringLiteral("button"), root);
  QLineEdit* field = new QLineEdit(root);
  int toggles = 0;
};

// isEditing inspects the focus widget of the widget it is given. A null widget and a widget with
// no focus both give false.
TEST_F(Workspace, EditingMeansALineEditHasTheFocus) {
  EXPECT_FALSE(PreviewKeyboard::isEditing(nullptr));
  QWidget empty;
  EXPECT_FALSE(PreviewKeyboard::isEditing(&empty)) << "no focus widget";
  button->setFocus();
  EXPECT_FALSE(PreviewKeyboard::isEditing(&window));
  field->setFocus();
  EXPECT_TRUE(PreviewKeyboard::isEditing(&window));
}

// A plain space returns true and calls onSpace once. A repeat still returns true, so a held bar is
// swallowed without toggling again. Shifted or other keys return false and travel on. With the
// field focused the space is left to it. With onSpace cleared the space is still claimed, and the
// call is made without a handler.
TEST_F(Workspace, KeyEquivalentTakesSpaceSwallowsRepeatsAndLeavesTextFieldsAlone) {
  QKeyEvent press = key(Qt::Key_Space);
  QKeyEvent repeat = key(Qt::Key_Space, Qt::NoModifier, true);
  QKeyEvent shifted = key(Qt::Key_Space, Qt::ShiftModifier);
  QKeyEvent other = key(Qt::Key_A);

  button->setFocus();
  EXPECT_TRUE(root->performKeyEquivalent(&press));
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(root->performKeyEquivalent(&repeat));
  EXPECT_EQ(toggles, 1) << "a held space bar toggles once";
  EXPECT_FALSE(root->performKeyEquivalent(&shifted));
  EXPECT_FALSE(root->performKeyEquivalent(&other));

  field->setFocus();
  EXPECT_FALSE(root->performKeyEquivalent(&press)) << "the space belongs to the text field";
  EXPECT_EQ(toggles, 1);

  root->onSpace = nullptr;
  button->setFocus();
  EXPECT_TRUE(root->performKeyEquivalent(&press));
}

// keyClick sends the press to the button, yet the root handles it first, so the button's clicked
// signal never fires. Shift+space does not toggle, and a focused field still types the space.
TEST_F(Workspace, SpaceReachesTheRootBeforeTheFocusedControl) {
  QSignalSpy clicked(button, &QPushButton::clicked);
  button->setFocus();
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(clicked.count(), 0) << "the space bar does not press the focused button";

  QTest::keyClick(button, Qt::Key_Space, Qt::ShiftModifier);
  EXPECT_EQ(toggles, 1);

  field->setFocus();
  QTest::keyClick(field, Qt::Key_Space);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(field->text(), QStringLiteral(" "));
}

// Sent straight to the root, the press toggles even though the field has focus, so the root's own
// handler skips the editing test. It accepts the event, and it ignores the repeat.
TEST_F(Workspace, KeyDownTogglesOnUnrepeatedSpaceWithoutAnEditingTest) {
  QKeyEvent press = key(Qt::Key_Space);
  QKeyEvent repeat = key(Qt::Key_Space, Qt::NoModifier, true);
  field->setFocus();
  // Straight to the root's own handler, as when the root is the focus.
  QApplication::sendEvent(root, &press);
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(press.isAccepted());
  QApplication::sendEvent(root, &repeat);
  EXPECT_EQ(toggles, 1);
}

TEST_F(Workspace, ClickOnEmptySpaceTakesTheFocus) {
  field->setFocus();
  ASSERT_EQ(window.focusWidget(), field);
  // Five pixels in from the bottom-right corner is below the stretch, where no child sits.
  QTest::mouseClick(root, Qt::LeftButton, Qt::NoModifier, QPoint(root->width() - 5, root->height() - 5));
  EXPECT_EQ(window.focusWidget(), root);
  EXPECT_FALSE(PreviewKeyboard::isEditing(&window));
}

// The accessible role and name are checked through Qt's accessibility interface.
TEST_F(Workspace, RootIsAGroupNamedMorvex) {
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(root);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::Grouping);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Morvex"));
}

// Deleting the root before the queued relayout runs must not crash when processEvents delivers it.
// SUCCEED records that the test reached the end.
TEST(WorkspaceRoot, DelayedRelayoutLeavesAGoneRootAlone) {
  QWidget window;
  auto* root = new WorkspaceRoot;
  root->setParent(&window);  // queues the relayout
  delete root;
  QApplication::processEvents();
  SUCCEED();
}

class Host : public ::testing::Test {
 protected:
  Host() {
    // The root's frame is set before the host is built from it, because the host takes its initial
    // size from that frame.
    root->setGeometry(0, 0, 1180, 720);
    host = std::make_unique<WorkspaceHost>(root);
  }

  void resize(int w, int h) {
    host->resize(w, h);
    QApplication::processEvents();  // the scroll view settles its scrollers
  }

  QScrollBar* vertical() const { return host->scroll()->verticalScrollBar(); }
  QScrollBar* horizontal() const { return host->scroll()->horizontalScrollBar(); }

  WorkspaceRoot* root = new WorkspaceRoot;
  std::unique_ptr<WorkspaceHost> host;
};

// At 600×500 the root is held at 760×720, so both scroll bars appear and each maximum is the
// root's extent minus the viewport's, for example 760 minus the viewport width. At 1180×720
// everything fits and neither bar shows. At 1180×500 only the vertical bar appears; the root then
// spans the narrower viewport while keeping its 720 height.
TEST_F(Host, NeverSmallerThan760By720) {
  EXPECT_EQ(host->size(), QSize(1180, 720)) << "made with the root's frame";
  EXPECT_EQ(host->workspace(), root);
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));

  resize(600, 500);
  EXPECT_EQ(root->size(), QSize(760, 720));
  EXPECT_TRUE(vertical()->isVisible());
  EXPECT_TRUE(horizontal()->isVisible());
  EXPECT_EQ(horizontal()->maximum(), 760 - host->scroll()->viewport()->width());
  EXPECT_EQ(vertical()->maximum(), 720 - host->scroll()->viewport()->height());

  resize(1180, 720);
  EXPECT_EQ(root->size(), QSize(1180, 720));
  EXPECT_FALSE(vertical()->isVisible());
  EXPECT_FALSE(horizontal()->isVisible());

  resize(1180, 500);  // a vertical scroller only: the workspace takes the rest of the width
  EXPECT_EQ(root->width(), host->scroll()->viewport()->width());
  EXPECT_EQ(root->height(), 720);
  EXPECT_FALSE(horizontal()->isVisible());
}

// The first layout scrolls to the top and clears initialPosition. Offsets of 100 survive a taller
// window. At 700×680 the vertical maximum, 720 minus the viewport height, drops below 100, so the
// value clamps to that maximum. The horizontal value keeps 100 unless its own maximum is smaller.
TEST_F(Host, KeepsTheDistanceFromTheTopAndTheLeftEdgeAsFarAsPossible) {
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  resize(600, 400);
  EXPECT_EQ(vertical()->value(), 0) << "the first layout shows the top";
  EXPECT_FALSE(host->initialPosition());

  vertical()->setValue(100);
  horizontal()->setValue(100);
  resize(600, 450);  // taller window
  EXPECT_EQ(vertical()->value(), 100);
  EXPECT_EQ(horizontal()->value(), 100);

  resize(700, 680);  // only 40 points left to scroll vertically
  EXPECT_EQ(vertical()->value(), vertical()->maximum());
  EXPECT_EQ(horizontal()->value(), std::min(100, horizontal()->maximum()));
  EXPECT_LT(vertical()->maximum(), 100);
}

// Reparenting the host into a new window sets initialPosition. Once that window is laid out, the
// earlier offset of 150 is reset to the top and the flag clears.
TEST_F(Host, AFreshWindowShowsTheTop) {
  host->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
  resize(600, 400);
  vertical()->setValue(150);

  QWidget window;
  window.resize(600, 400);
  host->setParent(&window);
  EXPECT_TRUE(host->initialPosition());
  host->setGeometry(0, 0, 600, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QApplication::processEvents();
  EXPECT_EQ(vertical()->value(), 0);
  EXPECT_FALSE(host->initialPosition());
  // The host is detached before the stack window is destroyed; otherwise that window would delete
  // the host that unique_ptr also owns.
  host->setParent(nullptr);
}

class Zone : public ::testing::Test {
 protected:
  Zone() { zone.resize(300, 120); }

  // The event is ignored first so that isAccepted reflects only the zone's handler. A drag counts
  // as accepted only if the zone also picked the copy action from the copy-or-move offer.
  bool enter(const QMimeData& data) {
    QDragEnterEvent event(QPoint(150, 60), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(&zone, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
  }

  void leave() {
    QDragLeaveEvent event;
    QApplication::sendEvent(&zone, &event);
  }

  bool drop(const QMimeData& data) {
    QDropEvent event(QPointF(150, 60), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    event.ignore();
    QApplication::sendEvent(&zone, &event);
    return event.isAccepted();
  }

  // Rendering onto a transparent ARGB image keeps the alpha of the translucent frame and fill
  // measurable.
  QImage picture() {
    QImage image(zone.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    zone.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
  }

  // The strongest alpha along the top edge's stroke: the frame's colour where a dash is drawn.
  static QColor frame(const QImage& image) {
    QColor best(0, 0, 0, 0);
    // The scan skips 20 pixels at each end of row 1, away from the corners, and keeps the highest
    // alpha found, because a dashed stroke has gaps.
    for (int x = 20; x < image.width() - 20; ++x)
      if (image.pixelColor(x, 1).alpha() > best.alpha()) best = image.pixelColor(x, 1);
    return best;
  }

  DropZone zone;
};

// The project data type, local file URLs and text are accepted and set hover until the drag
// leaves. A remote URL or image data is refused and never sets hover.
TEST_F(Zone, AcceptsProjectDataFileUrlsAndText) {
  QMimeData project;
  project.setData(fcpXMLType(), "<fcpxml/>");
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.fcpxml"))});
  QMimeData text;
  text.setText(QStringLiteral("<fcpxml version=\"1.10\"/>"));
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://example.com/a.fcpxml"))});
  QMimeData image;
  image.setData(QStringLiteral("image/png"), "png");

  EXPECT_EQ(fcpXMLType(), QStringLiteral("com.apple.finalcutpro.xml"));
  for (const QMimeData* data : {&project, &files, &text}) {
    EXPECT_TRUE(enter(*data));
    EXPECT_TRUE(zone.hover());
    leave();
    EXPECT_FALSE(zone.hover());
  }
  for (const QMimeData* data : {&web, &image}) {
    EXPECT_FALSE(enter(*data));
    EXPECT_FALSE(zone.hover());
    leave();
  }
}

TEST_F(Zone, HoverTurnsTheFrameOrangeUntilTheDragLeaves) {
  const QImage idle = picture();
  const QColor idleFrame = frame(idle);
  EXPECT_EQ(idleFrame.red(), 255);
  EXPECT_EQ(idleFrame.blue(), 255);
  // White at 22 %, the stroke straddling two pixel rows.
  EXPECT_GT(idleFrame.alpha(), 20);
  EXPECT_LT(idleFrame.alpha(), 80);
  const QColor idleFill = idle.pixelColor(150, 60);
  EXPECT_EQ(idleFill.blue(), 255);
  // 3.5 % of 255 is about 8.9, hence 9 ± 1.
  EXPECT_NEAR(idleFill.alpha(), 9, 1);  // white at 3.5 %

  QMimeData text;
  text.setText(QStringLiteral("x"));
  ASSERT_TRUE(enter(text));
  const QImage hovering = picture();
  const QColor orangeFrame = frame(hovering);
  EXPECT_GT(orangeFrame.alpha(), 120);  // opaque orange over half of each of two rows
  EXPECT_EQ(orangeFrame.red(), 255);
  EXPECT_NEAR(orangeFrame.green(), 159, 2);
  EXPECT_NEAR(orangeFrame.blue(), 10, 2);
  const QColor orangeFill = hovering.pixelColor(150, 60);
  // 14 % of 255 is about 35.7, hence 36 ± 1.
  EXPECT_NEAR(orangeFill.alpha(), 36, 1);  // orange at 14 %
  EXPECT_NEAR(orangeFill.green(), 159, 8);

  leave();
  EXPECT_EQ(frame(picture()), idleFrame);
}

// Every drop clears hover. Without a receive callback the drop is refused. With one, the callback
// gets the dragged QMimeData pointer itself, and its return value decides whether the drop is
// accepted.
TEST_F(Zone, DropHandsTheDataToReceiveAndEndsTheHover) {
  QMimeData text;
  text.setText(QStringLiteral("<fcpxml/>"));

  ASSERT_TRUE(enter(text));
  EXPECT_FALSE(drop(text)) << "nobody to receive it";
  EXPECT_FALSE(zone.hover());

  const QMimeData* received = nullptr;
  bool answer = false;
  zone.receive = [&](const QMimeData* data) {
    received = data;
    return answer;
  };
  ASSERT_TRUE(enter(text));
  EXPECT_FALSE(drop(text));
  EXPECT_EQ(received, &text);
  EXPECT_FALSE(zone.hover());

  answer = true;
  ASSERT_TRUE(enter(text));
  EXPECT_TRUE(drop(text));
  EXPECT_FALSE(zone.hover());
}

}  // namespace
}  // namespace morvex
