// The open panel of the deliverables, a real non-native QFileDialog driven as a user drives it: a
// .fcpxmld bundle is chosen as the one item by the Open button, by Enter and by a double-click, and
// opening it loads it as a drop of the bundle does; any other folder is chosen by the Open button only.
#include "controller_support.h"

#include "interface/localized_diagnostic.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace morvex::test {
namespace {

enum class Way { openButton, enter, doubleClick };

const char* nameOf(Way way) {
  switch (way) {
    case Way::openButton: return "the Open button";
    case Way::enter: return "Enter";
    case Way::doubleClick: return "a double-click";
  }
  return "";
}

// The view of the dialog's files that is shown (the detail view unless the list view was chosen).
QAbstractItemView* shownFileView(QFileDialog& dialog) {
  for (const char* name : {"treeView", "listView"}) {
    auto* view = dialog.findChild<QAbstractItemView*>(QString::fromLatin1(name));
    if (view && view->isVisible()) return view;
  }
  return nullptr;
}

QModelIndex itemOf(QAbstractItemView* view, const QString& path) {
  if (!view) return {};
  const QAbstractItemModel* model = view->model();
  for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
    const QModelIndex index = model->index(row, 0, view->rootIndex());
    if (QDir::cleanPath(index.data(QFileSystemModel::FilePathRole).toString()) == path) return index;
  }
  return {};
}

// What the driver saw; a step that could not be taken leaves its reason here.
struct Drive {
  QString failure;
  QString directoryAfter;  // the dialog's folder after the action, when the action left it open
};

// Once the panel runs modally: shows `folder`, waits until it lists `item`, and takes it the given
// way. A dialog that is still open afterwards is cancelled, so that a fault never leaves the test
// waiting for a person.
void drivePanel(const QString& folder, const QString& item, Way way, Drive& drive) {
  QTimer::singleShot(0, qApp, [folder, item, way, &drive] {
    QFileDialog* dialog = nullptr;
    if (!waitUntil([&] {
          dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
          return dialog && dialog->isVisible();
        })) {
      drive.failure = QStringLiteral("no open panel appeared");
      return;
    }
    dialog->setDirectory(folder);
    QAbstractItemView* view = nullptr;
    QModelIndex index;
    const bool listed = waitUntil([&] {
      view = shownFileView(*dialog);
      index = itemOf(view, item);
      return index.isValid() && !view->visualRect(index).isEmpty();
    });
    if (!listed) {
      drive.failure = QStringLiteral("the panel never listed ") + item;
    } else {
      const QPoint centre = view->visualRect(index).center();
      if (way == Way::doubleClick) {
        // Through the window system, which makes a double-click of two presses as a mouse does.
        QWidget* window = dialog->window();
        QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {}, view->viewport()->mapTo(window, centre));
      } else {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
        if (way == Way::enter) {
          QTest::keyClick(view, Qt::Key_Return);
        } else {
          auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
          QPushButton* open = box ? box->button(QDialogButtonBox::Open) : nullptr;
          if (!open || !waitUntil([&] { return open->isEnabled(); })) {
            drive.failure = QStringLiteral("no enabled Open button");
          } else {
            QTest::mouseClick(open, Qt::LeftButton);
          }
        }
      }
    }
    if (dialog->isVisible()) {
      drive.directoryAfter = QDir::cleanPath(dialog->directory().absolutePath());
      dialog->reject();
    }
  });
}

class OpenPanel : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    folder = QDir::cleanPath(directory.filePath(QStringLiteral("projects")));
    bundle = folder + QStringLiteral("/Talk.fcpxmld");
    plain = folder + QStringLiteral("/Footage");
    file = folder + QStringLiteral("/Loose.fcpxml");
    ASSERT_TRUE(QDir().mkpath(bundle));
    ASSERT_TRUE(QDir().mkpath(plain));
    write(bundle + QStringLiteral("/Info.fcpxml"), projectXML(QStringLiteral("Bundled talk")));
    write(file, projectXML(QStringLiteral("Loose talk")));
  }

  static void write(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    ASSERT_EQ(out.write(bytes), bytes.size());
  }

  // The panel as the open button asks for it.
  static OpenPanelRequest projectRequest() {
    OpenPanelRequest request;
    request.canChooseFiles = true;
    request.canChooseDirectories = true;
    request.allowedExtensions = {QStringLiteral("fcpxml"), QStringLiteral("fcpxmld")};
    return request;
  }

  // The controller with Qt's own panels.
  MorvexViewController& makeWithDialogs() {
    MorvexViewController::Environment env = environment();
    env.panels = makeDialogPanels();
    controller = std::make_unique<MorvexViewController>(env);
    controller->view()->show();
    return *controller;
  }

  QString folder, bundle, plain, file;
};

TEST_F(OpenPanel, ABundleIsTheItemByEachWayAndAnotherFolderOnlyByTheOpenButton) {
  struct Case {
    QString item;
    Way way;
    std::optional<QString> chosen;  // none: the panel stays open, browsing into the folder
  };
  const Case cases[] = {
      {bundle, Way::openButton, bundle}, {bundle, Way::enter, bundle},  {bundle, Way::doubleClick, bundle},
      {plain, Way::openButton, plain},   {plain, Way::enter, {}},       {plain, Way::doubleClick, {}},
      {file, Way::doubleClick, file},    {file, Way::enter, file},
  };
  const std::shared_ptr<Panels> panels = makeDialogPanels();
  for (const Case& item : cases) {
    SCOPED_TRACE(item.item.toStdString() + " by " + nameOf(item.way));
    Drive drive;
    drivePanel(folder, item.item, item.way, drive);
    const std::optional<QUrl> answer = panels->open(projectRequest());
    EXPECT_EQ(drive.failure.toStdString(), "");
    if (item.chosen) {
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(QDir::cleanPath(answer->toLocalFile()).toStdString(), item.chosen->toStdString());
      EXPECT_EQ(drive.directoryAfter, QString()) << "the panel closed";
    } else {
      EXPECT_FALSE(answer.has_value());
      EXPECT_EQ(drive.directoryAfter.toStdString(), item.item.toStdString()) << "the panel browsed into the folder";
    }
  }
}

TEST_F(OpenPanel, OpeningABundleLoadsItAsItsDropDoes) {
  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(bundle)});
  makeWithView().receive(drop);
  ASSERT_TRUE(controller->project);
  const QString dropped = controller->project->name();
  const QString droppedStatus = controller->status->text();
  EXPECT_EQ(dropped, QStringLiteral("Bundled talk"));
  controller.reset();

  for (Way way : {Way::openButton, Way::enter, Way::doubleClick}) {
    SCOPED_TRACE(nameOf(way));
    MorvexViewController& c = makeWithDialogs();
    Drive drive;
    drivePanel(folder, bundle, way, drive);
    c.openFile();
    EXPECT_EQ(drive.failure.toStdString(), "");
    ASSERT_TRUE(c.project);
    EXPECT_EQ(c.project->name(), dropped);
    EXPECT_EQ(c.projectLabel->text(), dropped);
    EXPECT_EQ(c.status->text(), droppedStatus);
    ASSERT_EQ(c.grantedURLs.size(), 1u);
    EXPECT_EQ(QDir::cleanPath(c.grantedURLs.front().toLocalFile()), bundle);
    controller.reset();
  }
}

TEST_F(OpenPanel, AnotherFolderChosenShowsTheLoadersOwnError) {
  QString expected;
  try {
    Project::load(QUrl::fromLocalFile(plain));
    FAIL() << "a folder without Info.fcpxml loaded";
  } catch (const Error& failure) {
    expected = localizedDiagnostic(failure);
  }
  MorvexViewController& c = makeWithDialogs();
  Drive drive;
  drivePanel(folder, plain, Way::openButton, drive);
  c.openFile();
  EXPECT_EQ(drive.failure.toStdString(), "");
  EXPECT_FALSE(c.project);
  EXPECT_EQ(c.status->text(), expected);
  EXPECT_EQ(c.status->toolTip(), expected);

  QMimeData drop;
  drop.setUrls({QUrl::fromLocalFile(plain)});
  c.receive(drop);
  EXPECT_EQ(c.status->text(), expected) << "a drop of the folder says the same";
}

}  // namespace
}  // namespace morvex::test
