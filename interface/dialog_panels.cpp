// The panels of the deliverables: Qt's file dialogs and a small alert with an optional text field.
#include "interface/panels.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvex {

namespace {

bool hasExtension(const QString& path, const QStringList& extensions) {
  const QString suffix = QFileInfo(path).suffix();
  for (const QString& extension : extensions) {
    if (suffix.compare(extension, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

class DialogPanels final : public Panels {
 public:
  std::optional<QUrl> open(const OpenPanelRequest& request) override {
    QFileDialog dialog(QApplication::activeWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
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
    if (!request.canChooseFiles) {
      dialog.setFileMode(QFileDialog::Directory);
      dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
      dialog.setFileMode(QFileDialog::ExistingFile);
    }

    // Files and bundles in one panel: a bundle is a folder, so entering one picks it.
    std::optional<QUrl> picked;
    if (request.canChooseFiles && request.canChooseDirectories && !request.treatsPackagesAsDirectories) {
      QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [&](const QString& folder) {
        if (!hasExtension(folder, request.allowedExtensions)) return;
        picked = QUrl::fromLocalFile(QDir::cleanPath(folder));
        static_cast<QDialog&>(dialog).done(QDialog::Accepted);
      });
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    if (picked) return picked;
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
