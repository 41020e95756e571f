// The panels of the deliverables: Qt's file dialogs and a small alert with an optional text field.
#include "interface/panels.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>
#include <vector>

namespace morvex {

namespace {

bool hasExtension(const QString& path, const QStringList& extensions) {
  const QString suffix = QFileInfo(path).suffix();
  for (const QString& extension : extensions) {
    if (suffix.compare(extension, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// Qt's own dialog, choosing folders besides files as the platform's open panel does. A bundle (a
// folder with an allowed extension, such as .fcpxmld, while bundles are not browsed) is an item like a
// file: the Open button, Enter and a double-click choose it, and the dialog never enters it. Any other
// folder is chosen by the Open button; Enter and a double-click browse into it.
class OpenDialog final : public QFileDialog {
 public:
  OpenDialog(QWidget* parent, const OpenPanelRequest& request)
      : QFileDialog(parent),
        choosesFolders_(request.canChooseFiles && request.canChooseDirectories),
        extensions_(request.allowedExtensions) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptOpen);
    if (request.canChooseFiles) {
      setFileMode(QFileDialog::ExistingFile);
    } else {
      setFileMode(QFileDialog::Directory);
      setOption(QFileDialog::ShowDirsOnly);
    }
    if (!choosesFolders_ || request.treatsPackagesAsDirectories) return;
    // The views' own handlers would enter a bundle before anything else sees the key or the click.
    for (const char* name : {"listView", "treeView"}) {
      if (auto* view = findChild<QAbstractItemView*>(QString::fromLatin1(name))) {
        view->installEventFilter(this);
        view->viewport()->installEventFilter(this);
        views_.push_back(view);
      }
    }
  }

  // The folder chosen as the item, when one was.
  std::optional<QUrl> chosenFolder;

 protected:
  void accept() override {
    if (choosesFolders_) {
      const QStringList files = selectedFiles();
      const auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      // ".." typed in the name field goes up a folder, as in Qt's dialog.
      const bool up = name && name->text() == QStringLiteral("..");
      if (files.size() == 1 && !up && QFileInfo(files.first()).isDir()) {
        choose(files.first());
        return;
      }
    }
    QFileDialog::accept();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    QModelIndex index;
    for (QAbstractItemView* view : views_) {
      if (event->type() == QEvent::MouseButtonDblClick && watched == view->viewport()) {
        index = view->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
      } else if (event->type() == QEvent::KeyPress && watched == view) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) index = view->currentIndex();
      }
    }
    const QString path = index.isValid() ? index.data(QFileSystemModel::FilePathRole).toString() : QString();
    if (path.isEmpty() || !QFileInfo(path).isDir() || !hasExtension(path, extensions_))
      return QFileDialog::eventFilter(watched, event);
    choose(path);
    return true;
  }

 private:
  void choose(const QString& folder) {
    chosenFolder = QUrl::fromLocalFile(QDir::cleanPath(folder));
    QDialog::accept();
  }

  const bool choosesFolders_;
  const QStringList extensions_;
  std::vector<QAbstractItemView*> views_;
};

class DialogPanels final : public Panels {
 public:
  std::optional<QUrl> open(const OpenPanelRequest& request) override {
    OpenDialog dialog(QApplication::activeWindow(), request);
    dialog.setWindowTitle(request.message.section(QLatin1Char('\n'), 0, 0));
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()); grid && !request.message.isEmpty()) {
      // The non-native dialog has no message area; the whole message goes under its controls.
      auto* message = new QLabel(request.message, &dialog);
      message->setWordWrap(true);
      message->setTextInteractionFlags(Qt::TextSelectableByMouse);
      grid->addWidget(message, grid->rowCount(), 0, 1, grid->columnCount());
    }
    if (request.directory) dialog.setDirectory(*request.directory);
    if (!request.allowedExtensions.isEmpty()) {
      QStringList patterns;
      for (const QString& extension : request.allowedExtensions) patterns << QStringLiteral("*.") + extension;
      dialog.setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    if (dialog.chosenFolder) return dialog.chosenFolder;
    const QList<QUrl> urls = dialog.selectedUrls();
    if (urls.isEmpty()) return std::nullopt;
    return urls.first();
  }

  std::optional<QUrl> save(const SavePanelRequest& request) override {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!request.extension.isEmpty()) {
      dialog.setNameFilter(QStringLiteral("*.") + request.extension);
      dialog.setDefaultSuffix(request.extension);
    }
    dialog.selectFile(request.proposedName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    QString path = files.first();
    const QString suffix = QStringLiteral(".") + request.extension;
    if (!request.extension.isEmpty() && !path.endsWith(suffix, Qt::CaseInsensitive)) {
      // The dialog confirmed the name as typed; the name with the kept suffix is asked about anew.
      path += suffix;
      if (QFileInfo::exists(path) &&
          QMessageBox::question(QApplication::activeWindow(), QString(),
                                QFileInfo(path).fileName()) != QMessageBox::Yes) {
        return std::nullopt;
      }
    }
    return QUrl::fromLocalFile(path);
  }

  AlertAnswer alert(const AlertRequest& request) override {
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(request.messageText);
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(request.messageText, &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    layout->addWidget(message);
    if (!request.informativeText.isEmpty()) {
      auto* informative = new QLabel(request.informativeText, &dialog);
      informative->setWordWrap(true);
      layout->addWidget(informative);
    }
    QLineEdit* field = nullptr;
    if (request.textField) {
      field = new QLineEdit(*request.textField, &dialog);
      field->setFixedSize(300, 24);
      layout->addWidget(field);
    }
    auto* box = new QDialogButtonBox(&dialog);
    int response = 0;
    for (int index = 0; index < request.buttons.size(); ++index) {
      QPushButton* button = box->addButton(request.buttons[index], QDialogButtonBox::ActionRole);
      if (index == 0) button->setDefault(true);
      QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, &response, index] {
        response = kAlertFirstButton + index;
        dialog.accept();
      });
    }
    layout->addWidget(box);
    if (field) field->setFocus();
    dialog.exec();
    return AlertAnswer{response, field ? field->text() : QString()};
  }
};

}  // namespace

std::shared_ptr<Panels> makeDialogPanels() { return std::make_shared<DialogPanels>(); }

}  // namespace morvex
