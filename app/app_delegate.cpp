#include "app/app_delegate.h"

#include "engine/project.h"
#include "interface/localization.h"
#include "platform/desktop/desktop_registration.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace morvex {

namespace {

// The title bar's height is known only once the shown window has been framed. Then, once, a frame
// whose top lies above the screen's available area is moved down to it.
class TitleBarPlacement final : public QObject {
 public:
  explicit TitleBarPlacement(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
    place();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) place();
    return false;
  }

 private:
  void place() {
    if (done_ || window_->frameGeometry().top() == window_->geometry().top()) return;  // not framed yet
    done_ = true;
    if (QScreen* screen = window_->screen()) {
      const int top = screen->availableGeometry().top();
      if (window_->frameGeometry().top() < top) window_->move(window_->frameGeometry().left(), top);
    }
    deleteLater();
  }

  QWidget* window_;
  bool done_ = false;
};

}  // namespace

AppDelegate::AppDelegate(MorvexViewController::Environment environment)
    : terminate([] { QCoreApplication::quit(); }),
      controller_(std::make_unique<MorvexViewController>(std::move(environment))) {}

AppDelegate::~AppDelegate() {
  // The controller ends first, in its own teardown order; the window then has nothing left to show.
  controller_.reset();
  delete window_.data();
}

QStringList AppDelegate::openedFiles(const QStringList& arguments) {
  QStringList files;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("--open") || argument == QLatin1String("--snapshot")) {
      ++i;
      continue;
    }
    if (argument.startsWith(QLatin1String("--"))) continue;
    files << argument;
  }
  return files;
}

void AppDelegate::loadProject(const QString& path) {
  // Whatever the load throws (memory exhaustion included) is shown, never the end of the program.
  controller_->attempt([&] {
    controller_->accept(Project::load(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath())));
  });
}

void AppDelegate::applicationDidFinishLaunching(const QStringList& arguments) {
  desktop::registerApplication(QCoreApplication::applicationFilePath());
  connect(LanguageNotifier::instance(), &LanguageNotifier::languageChanged, this, &AppDelegate::updateMenus);

  window_ = new QMainWindow;
  updateMenus();
  window_->setWindowTitle(QStringLiteral("Trovane"));
  QWidget* content = controller_->view();
  window_->setCentralWidget(content);
  // The sizes are the content's, the menu bar comes on top of them.
  content->setMinimumSize(kMinimumContentSize);
  window_->resize(kContentSize);
  if (QLayout* layout = window_->layout()) layout->activate();
  window_->resize(window_->size() + kContentSize - content->size());
  if (QScreen* screen = window_->screen()) {
    const QRect available = screen->availableGeometry();
    QRect frame = window_->frameGeometry();
    frame.moveCenter(available.center());
    // On a screen lower than the window, centring would lift the menu bar above the screen.
    frame.moveTop(std::max(frame.top(), available.top()));
    window_->move(frame.topLeft());
  }
  window_->show();
  new TitleBarPlacement(window_);
  window_->raise();
  window_->activateWindow();

  const int open = arguments.indexOf(QStringLiteral("--open"));
  if (open >= 0 && open + 1 < arguments.size()) loadProject(arguments[open + 1]);

  const int snapshot = arguments.indexOf(QStringLiteral("--snapshot"));
  if (snapshot >= 0 && snapshot + 1 < arguments.size()) {
    const QString path = arguments[snapshot + 1];
    QTimer::singleShot(snapshotDelay, this, [this, path] {
      writeSnapshot(path);
      terminate();
    });
  }

  const QStringList files = openedFiles(arguments);
  if (!files.isEmpty()) openFiles(files);
}

bool AppDelegate::openFiles(const QStringList& paths) {
  if (paths.isEmpty()) return false;
  loadProject(paths.front());
  return true;
}

void AppDelegate::writeSnapshot(const QString& path) {
  QWidget* view = controller_->view();
  if (!view) return;
  view->ensurePolished();
  if (view->layout()) view->layout()->activate();
  const QPixmap image = view->grab();
  if (image.isNull()) return;
  image.save(path, "PNG");  // a failed write is not reported; the application quits all the same
}

void AppDelegate::updateMenus() {
  if (!window_) return;
  auto* bar = new QMenuBar;
  // The application menu needs a visible title here: a menu without one cannot be opened.
  QMenu* application = bar->addMenu(QStringLiteral("Trovane"));
  QAction* quit = application->addAction(L(QStringLiteral("quit")));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  quit->setMenuRole(QAction::QuitRole);
  connect(quit, &QAction::triggered, this, [this] { terminate(); });

  QMenu* edit = bar->addMenu(L(QStringLiteral("edit")));
  struct Item {
    const char* key;
    Qt::Key letter;
    const char* action;
  };
  for (const Item& item : {Item{"copy", Qt::Key_C, "copy"}, Item{"paste", Qt::Key_V, "paste"},
                           Item{"selectAll", Qt::Key_A, "selectAll"}}) {
    QAction* action = edit->addAction(L(QString::fromLatin1(item.key)));
    action->setShortcut(QKeySequence(Qt::CTRL | item.letter));
    // The focus widget handles the shortcut itself when it can; the menu item reaches it too.
    action->setShortcutContext(Qt::ApplicationShortcut);
    const char* name = item.action;
    connect(action, &QAction::triggered, this, [name] { performEditAction(name); });
  }
  window_->setMenuBar(bar);  // replaces and deletes the previous bar
}

namespace {

// The length of a label's text as its selection counts it: the characters of the document it shows.
int selectableLength(const QLabel& label) {
  QTextDocument document;
  const Qt::TextFormat format = label.textFormat();
  if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label.text()))) {
    document.setHtml(label.text());
  } else if (format == Qt::MarkdownText) {
    document.setMarkdown(label.text());
  } else {
    document.setPlainText(label.text());
  }
  return std::max(document.characterCount() - 1, 0);
}

}  // namespace

void performEditAction(const char* action) {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return;
  if (auto* label = qobject_cast<QLabel*>(focus)) {
    if (qstrcmp(action, "copy") == 0 && label->hasSelectedText()) {
      // As the label's own copy does: the selection as plain text, its lines joined by line feeds
      // (selectedText() separates them with paragraph separators).
      QGuiApplication::clipboard()->setText(QTextDocumentFragment::fromPlainText(label->selectedText()).toPlainText());
    } else if (qstrcmp(action, "selectAll") == 0 &&
               (label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard))) {
      label->setSelection(0, selectableLength(*label));
    }
    return;
  }
  const QByteArray signature = QByteArray(action) + "()";
  if (focus->metaObject()->indexOfMethod(signature.constData()) >= 0)
    QMetaObject::invokeMethod(focus, action, Qt::DirectConnection);
}

}  // namespace morvex
