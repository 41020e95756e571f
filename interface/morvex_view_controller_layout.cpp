// The working view, built in code: root and host, header, the waveform card, the settings card, and
// the callbacks that tie the views and the preview to the controller.
#include "interface/morvex_view_controller.h"

#include "interface/localization.h"
#include "interface/waveform_label.h"
#include "interface/waveform_panel.h"
#include "interface/waveform_plot.h"
#include "interface/waveform_time.h"
#include "interface/workspace_controls.h"
#include "interface/workspace_views.h"
#include "engine/preview_playback.h"

#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QFile>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <vector>

namespace morvex {

namespace {

QColor rgb(double red, double green, double blue, double alpha = 1.0) {
  return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                          static_cast<float>(alpha));
}

// The system font of a size in points (device-independent pixels here).
QFont systemFont(double size, QFont::Weight weight = QFont::Normal) {
  QFont font = QApplication::font();
  font.setPixelSize(static_cast<int>(std::lround(size)));
  font.setWeight(weight);
  return font;
}

QFont monospacedDigitFont(double size, QFont::Weight weight) {
  QFont font = waveform_detail::labelFont(size);
  font.setWeight(weight);
  return font;
}

// A rounded card of the workspace.
class Card final : public QWidget {
 public:
  Card() { setAttribute(Qt::WA_StyledBackground, false); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 14, 14);
    painter.fillPath(path, rgb(0.075, 0.085, 0.11));
    painter.setPen(QPen(rgb(1, 1, 1, 0.065), 1));
    painter.drawPath(path);
  }
};

// A one-point separator line.
class SeparatorLine final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), rgb(1, 1, 1, 0.1));
  }
};

// A plain view that takes the spare room of its stack.
QWidget* spacer(Qt::Orientation orientation) {
  auto* view = new QWidget();
  view->setSizePolicy(orientation == Qt::Horizontal ? QSizePolicy::Expanding : QSizePolicy::Preferred,
                      orientation == Qt::Vertical ? QSizePolicy::Expanding : QSizePolicy::Preferred);
  view->setMinimumSize(0, 0);
  return view;
}

// A horizontal stack of views, in a view of its own.
QWidget* row(const std::vector<QWidget*>& views, int spacing = 8, bool fillEqually = false) {
  auto* container = new QWidget();
  auto* layout = new QHBoxLayout(container);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  for (QWidget* view : views) {
    if (fillEqually) {
      view->setSizePolicy(QSizePolicy::Ignored, view->sizePolicy().verticalPolicy());
      layout->addWidget(view, 1);
    } else {
      layout->addWidget(view, 0, Qt::AlignVCenter);
    }
  }
  return container;
}

// A row of a label, an empty view and value controls: the label takes the row's free width before it
// wraps, so the empty view gives way first and a long translation stays on one line while it fits.
QWidget* labelledRow(QLabel* label, const std::vector<QWidget*>& values) {
  std::vector<QWidget*> views{label, spacer(Qt::Horizontal)};
  views.insert(views.end(), values.begin(), values.end());
  QWidget* made = row(views);
  label->setSizePolicy(QSizePolicy::Expanding, label->sizePolicy().verticalPolicy());
  static_cast<QHBoxLayout*>(made->layout())->setStretchFactor(label, 1);
  return made;
}

// Centres the letters of a one-line title in its fixed row. The line box of a 12-point bold font is
// taller than a 14-point row, and scripts reach above it (Vietnamese, CJK) or below it (Arabic) by
// different amounts. The label is laid out taller than its row, so that it never clips its own line,
// and moved so that the letters themselves sit in the middle of the row; the row clips the rest.
class TitlePlacement final : public QObject {
 public:
  TitlePlacement(QWidget* row, QLabel* title) : QObject(row), row_(row), title_(title) {
    title->setParent(row);
    row->installEventFilter(this);
  }

  // Recomputed for every text, since each script reaches above and below the line differently.
  void centreLetters() {
    if (!title_) return;
    const double height = row_->height() > 0 ? row_->height() : row_->minimumHeight();
    const QFontMetricsF metrics(title_->font());
    const QRectF ink = metrics.tightBoundingRect(title_->text());
    const double line = metrics.height();
    const double baseline = ink.isEmpty() ? (height - line) / 2 + metrics.ascent()
                                          : (height - ink.height()) / 2 - ink.top();
    // The label is the line's height plus a point; its line is centred in it, so its top lies where the
    // line's top must be, less half a point.
    labelHeight_ = static_cast<int>(std::ceil(line)) + 1;
    labelTop_ = static_cast<int>(std::lround(baseline - metrics.ascent() - (labelHeight_ - line) / 2));
    place();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == row_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) centreLetters();
    return false;
  }

 private:
  void place() {
    if (title_) title_->setGeometry(0, labelTop_, row_->width(), labelHeight_);
  }

  QWidget* row_;
  QPointer<QLabel> title_;
  int labelTop_ = 0;
  int labelHeight_ = 0;
};

// Keeps the drop zone's label centred on the zone and never wider than the zone minus 12.
class DropLabelPlacement final : public QObject {
 public:
  DropLabelPlacement(QWidget* zone, QLabel* label) : QObject(zone), zone_(zone), label_(label) {
    zone->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == zone_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
                             event->type() == QEvent::LayoutRequest)) {
      place();
    }
    return false;
  }

 private:
  void place() {
    if (!label_) return;
    const int available = std::max(zone_->width() - 12, 0);
    const QFontMetrics metrics(label_->font());
    const int natural = metrics.horizontalAdvance(label_->text()) + 2;
    const int width = std::min(natural, available);
    const int height = std::min(label_->heightForWidth(width) > 0 ? label_->heightForWidth(width)
                                                                   : metrics.height(),
                                zone_->height());
    label_->setGeometry((zone_->width() - width) / 2, (zone_->height() - height) / 2, width, height);
  }

  QWidget* zone_;
  QPointer<QLabel> label_;
};

// viewDidAppear and viewWillDisappear from the view's show and hide events.
class AppearanceEvents final : public QObject {
 public:
  AppearanceEvents(QWidget* view, MorvexViewController* controller) : QObject(view), controller_(controller) {
    view->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (!controller_) return false;
    if (event->type() == QEvent::Show) {
      QMetaObject::invokeMethod(controller_, &MorvexViewController::viewDidAppear, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Hide) {
      controller_->viewWillDisappear();
    }
    return false;
  }

 private:
  QPointer<MorvexViewController> controller_;
};

}  // namespace

// The local key-down monitor: an application event filter that gives the space bar to the preview.
class MorvexKeyMonitor final : public QObject {
 public:
  explicit MorvexKeyMonitor(MorvexViewController* controller) : controller_(controller) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    if (!controller_) return false;
    return controller_->handleKey(watched, event);
  }

 private:
  QPointer<MorvexViewController> controller_;
};

namespace {

// The top-level widget that an event goes to, or none.
QWidget* eventWindow(QObject* watched) {
  if (auto* widget = qobject_cast<QWidget*>(watched)) return widget->window();
  if (auto* window = qobject_cast<QWindow*>(watched)) {
    for (QWidget* topLevel : QApplication::topLevelWidgets()) {
      if (topLevel->windowHandle() == window) return topLevel;
    }
  }
  return nullptr;
}

// A window-modal dialog or sheet shown over the window.
bool hasAttachedSheet(QWidget* window) {
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!child->isWindow() || !child->isVisible()) continue;
    if (child->windowModality() != Qt::NonModal || (child->windowFlags() & Qt::Sheet) == Qt::Sheet) return true;
  }
  return false;
}

}  // namespace

bool MorvexViewController::handleKey(QObject* watched, QEvent* event) {
  if (!view_) return false;
  QWidget* window = view_->window();
  if (eventWindow(watched) != window) return false;
  if (QApplication::activeModalWidget()) return false;
  if (hasAttachedSheet(window)) return false;
  const auto& key = static_cast<const QKeyEvent&>(*event);
  if (!PreviewKeyboard::isSpace(event)) return false;
  if (PreviewKeyboard::isEditing(window)) return false;
  if (!key.isAutoRepeat()) playback->toggle();
  return true;
}

namespace {

// A card's column: a vertical stack pinned inside the card at the padding.
QVBoxLayout* column(QWidget* card, int padding, int spacing) {
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(padding, padding, padding, padding);
  stack->setSpacing(spacing);
  return stack;
}

// Adds an element as wide as the column and of a fixed height.
void add(QVBoxLayout* stack, QWidget* element, int height) {
  element->setFixedHeight(height);
  stack->addWidget(element);
}

void separator(QVBoxLayout* stack) { add(stack, new SeparatorLine(), 1); }

// A button of a row: the catalogue key of its title and the tag its action receives.
struct ButtonChoice {
  const char* key;
  int tag;
};

// The buttons of a row, titled by their keys and calling `action` with their tags, each also kept
// in `kept`; `font`, when given, is theirs.
std::vector<QWidget*> choiceButtons(MorvexViewController& controller, std::initializer_list<ButtonChoice> choices,
                                    void (MorvexViewController::*action)(int), std::vector<QPushButton*>& kept,
                                    const std::optional<QFont>& font = std::nullopt) {
  std::vector<QWidget*> buttons;
  for (const ButtonChoice& choice : choices) {
    auto* button = new QPushButton(L(QString::fromUtf8(choice.key)));
    const int tag = choice.tag;
    QObject::connect(button, &QPushButton::clicked, &controller,
                     [target = &controller, action, tag] { (target->*action)(tag); });
    controller.bind(button, QString::fromUtf8(choice.key));
    if (font) button->setFont(*font);
    buttons.push_back(button);
    kept.push_back(button);
  }
  return buttons;
}

}  // namespace

TextLabel* MorvexViewController::label(const QString& key, double size, bool bold) {
  auto* made = new TextLabel(L(key));
  made->setWordWrap(true);
  bind(made, key);
  made->setFont(systemFont(size, bold ? QFont::Bold : QFont::Normal));
  return made;
}

void MorvexViewController::loadView() {
  if (view_) return;

  // Root and host.
  auto* root = new WorkspaceRoot();
  root->resize(1180, 720);
  root->setAutoFillBackground(true);
  root->setPalette(workspace_colors::darkAppearance());
  workspace_colors::applyDarkAppearance();
  auto* host = new WorkspaceHost(root);
  view_ = host;
  new AppearanceEvents(host, this);
  // The callbacks need only the controls made with the controller, so they go in before the cards.
  wireCallbacks(root);

  QWidget* header = makeHeader();

  // The two cards side by side under the header.
  auto* waveformCard = new Card();
  auto* settingsCard = new Card();
  settingsCard->setFixedWidth(340);
  auto* rootLayout = new QVBoxLayout(root);
  rootLayout->setContentsMargins(0, 24, 0, 18);
  rootLayout->setSpacing(14);
  auto* headerLayout = new QHBoxLayout();
  headerLayout->setContentsMargins(24, 0, 24, 0);
  headerLayout->addWidget(header);
  rootLayout->addLayout(headerLayout);
  auto* cards = new QHBoxLayout();
  cards->setContentsMargins(20, 0, 20, 0);
  cards->setSpacing(16);
  cards->addWidget(waveformCard, 1);
  cards->addWidget(settingsCard, 0);
  rootLayout->addLayout(cards, 1);

  fillWaveformCard(waveformCard);
  fillSettingsCard(settingsCard);

  refreshLanguage();
  updateButtons();
}

// The callbacks that tie the views to the controller and the preview: the space bar, the plot's hover
// and seek, the preview's state and error. Each holds the controller weakly.
void MorvexViewController::wireCallbacks(WorkspaceRoot* root) {
  const QPointer<MorvexViewController> weak(this);
  root->onSpace = [weak] {
    if (weak) weak->playback->toggle();
  };
  keyMonitor = std::make_unique<MorvexKeyMonitor>(this);
  qApp->installEventFilter(keyMonitor.get());

  waveform->plot()->onHover = [weak](const QString& text) {
    if (weak) weak->hoverText->setText(text);
  };
  waveform->plot()->onSeek = [weak](double time) {
    if (weak) weak->playback->seek(time, true);
  };
  playback->onChange = [weak](double position, bool playing, bool ready) {
    if (!weak) return;
    MorvexViewController& controller = *weak;
    controller.playButton->setText(playing ? L("pause") : L("play"));
    controller.playButton->setEnabled(ready && !controller.busy);
    controller.stopButton->setEnabled(ready && !controller.busy);
    controller.playbackTime->setText(waveformTime(position, true));
    controller.waveform->setPlayhead(ready ? std::optional<double>(position) : std::nullopt, playing);
  };
  playback->onError = [weak](const Error& failure) {
    if (!weak) return;
    weak->setStatus(QStringLiteral("playbackError"));
    if (!weak) return;
    weak->status->setToolTip(failure.description());
    if (!weak) return;
    setTextColor(weak->status, workspace_colors::systemOrange());
  };
}

// Logo, title, an empty view, version and the language pop-up.
QWidget* MorvexViewController::makeHeader() {
  TextLabel* title = label(QStringLiteral("TROVANE"), 22, true);
  auto* version = new QLabel(QStringLiteral(MORVEX_VERSION));
  setTextColor(version, workspace_colors::secondaryLabel());
  for (const AppLanguage& language : Localization::languages()) languagePicker->addItem(language.name);
  connect(languagePicker, &QComboBox::activated, this, &MorvexViewController::languageChanged);
  languagePicker->setFixedWidth(150);

  auto* logo = new QLabel();
  logo->setFixedSize(36, 30);
  logo->setAlignment(Qt::AlignCenter);
  if (QFile::exists(QStringLiteral(":/TrovaneMark.png"))) {
    const QImage image(QStringLiteral(":/TrovaneMark.png"));
    if (!image.isNull()) {
      const qreal ratio = qApp->devicePixelRatio();
      QPixmap pixmap = QPixmap::fromImage(
          image.scaled(QSize(36, 30) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      pixmap.setDevicePixelRatio(ratio);
      logo->setPixmap(pixmap);
    }
  }

  QWidget* header = row({logo, title, spacer(Qt::Horizontal), version, languagePicker});
  header->setFixedHeight(32);
  return header;
}

// Title, legend, the waveform panel, the zoom and playback rows and three text lines.
void MorvexViewController::fillWaveformCard(QWidget* card) {
  QVBoxLayout* wave = column(card, 20, 10);
  add(wave, label(QStringLiteral("wave"), 17, true), 24);

  struct Legend {
    const char* key;
    const char* prefix;
    QColor color;
  };
  const Legend legends[] = {{"keep", "● ", workspace_colors::systemMint()},
                            {"cut", "● ", workspace_colors::systemRed()},
                            {"threshold", "— ", workspace_colors::systemOrange()}};
  std::vector<QWidget*> legendViews;
  for (const Legend& legend : legends) {
    TextLabel* entry = label(QString::fromUtf8(legend.key), 11, false);
    // The second binding, with the prefix, decides the text shown.
    bind(entry, QString::fromUtf8(legend.key), QString::fromUtf8(legend.prefix));
    setTextColor(entry, legend.color);
    legendViews.push_back(entry);
  }
  legendViews.push_back(spacer(Qt::Horizontal));
  add(wave, row(legendViews), 18);

  waveform->setMinimumHeight(150);
  waveform->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  wave->addWidget(waveform, 1);

  std::vector<QWidget*> zoomRow = choiceButtons(*this,
                                                {{"fit", static_cast<int>(ZoomTag::fit)},
                                                 {"zoomOut", static_cast<int>(ZoomTag::zoomOut)},
                                                 {"zoomIn", static_cast<int>(ZoomTag::zoomIn)}},
                                                &MorvexViewController::changeZoom, zoomButtons);
  zoomRow.push_back(zoomText);
  zoomRow.push_back(spacer(Qt::Horizontal));
  add(wave, row(zoomRow), 26);

  connect(playButton, &QPushButton::clicked, this, &MorvexViewController::togglePlayback);
  connect(stopButton, &QPushButton::clicked, this, &MorvexViewController::stopPlayback);
  playbackTime->setFont(monospacedDigitFont(11, QFont::Normal));
  add(wave,
      row({playButton, stopButton, playbackTime, label(QStringLiteral("editedAudio"), 11, false),
           spacer(Qt::Horizontal)}),
      26);

  hoverText->setFont(monospacedDigitFont(11, QFont::Normal));
  hoverText->setMaximumLines(2);
  add(wave, hoverText, 32);
  resultStats->setFont(monospacedDigitFont(12, QFont::Medium));
  resultStats->setMaximumLines(2);
  add(wave, resultStats, 32);
  TextLabel* explanation = label(QStringLiteral("explanation"), 11, false);
  setTextColor(explanation, workspace_colors::secondaryLabel());
  explanation->setMaximumLines(2);
  add(wave, explanation, 32);
}

QWidget* MorvexViewController::sectionTitle(const QString& key) {
  auto* holder = new QWidget();
  holder->setMinimumHeight(14);
  auto* placement = new TitlePlacement(holder, label(key, 12, true));
  localizeBindings.push_back([placement = QPointer<TitlePlacement>(placement)] {
    if (placement) placement->centreLetters();
  });
  return holder;
}

// Import, conditions and export, the status row, then the title bindings of four buttons.
void MorvexViewController::fillSettingsCard(QWidget* card) {
  QVBoxLayout* settings = column(card, 14, 4);
  addImportSection(settings);
  separator(settings);
  addConditionsSection(settings);
  separator(settings);
  addExportSection(settings);
  settings->addWidget(spacer(Qt::Vertical), 1);

  add(settings, makeStatusRow(), kStatusRowHeight);

  bind(analyze, QStringLiteral("preview"));
  bind(save, QStringLiteral("save"));
  bind(unchanged, QStringLiteral("saveOriginal"));
  bind(stopButton, QStringLiteral("stop"));
}

// The spinner and the status line. The row's height is fixed and the line fills it whatever its text:
// it shows the lines that fit the row (at most four), each as high as the fonts it is drawn in (a
// Japanese line is taller than a Latin one), the last one cut with an ellipsis, so that no status asks
// any layout for more room and the workspace keeps the window's size.
QWidget* MorvexViewController::makeStatusRow() {
  status->setFont(systemFont(10));
  status->setTextInteractionFlags(Qt::TextSelectableByMouse);
  status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  status->setMaximumLines(kStatusMaximumLines);
  status->setFitsHeight(true);

  auto* statusRow = new QWidget();
  auto* layout = new QHBoxLayout(statusRow);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  layout->addWidget(spinner, 0, Qt::AlignVCenter);
  layout->addWidget(status, 1);
  return statusRow;
}

// The drop zone, the open and media-folder buttons and the loaded project's name.
void MorvexViewController::addImportSection(QVBoxLayout* settings) {
  add(settings, sectionTitle(QStringLiteral("import")), 14);

  auto* zone = new DropZone();
  TextLabel* dropText = label(QStringLiteral("drop"), 12, false);
  dropText->setParent(zone);
  new DropLabelPlacement(zone, dropText);
  const QPointer<MorvexViewController> weak(this);
  zone->receive = [weak](const QMimeData* pasteboard) {
    return weak && pasteboard ? weak->receive(*pasteboard) : false;
  };
  add(settings, zone, 46);

  auto* open = new QPushButton(L("open"));
  connect(open, &QPushButton::clicked, this, &MorvexViewController::openFile);
  auto* folder = new QPushButton(L("folder"));
  connect(folder, &QPushButton::clicked, this, &MorvexViewController::grantAccess);
  bind(open, QStringLiteral("open"));
  bind(folder, QStringLiteral("folder"));
  open->setFont(systemFont(10));
  folder->setFont(systemFont(10));
  add(settings, row({open, folder}, 8, true), 24);

  projectLabel->setFont(systemFont(12, QFont::Bold));
  projectLabel->setTruncatesInMiddle(true);
  add(settings, projectLabel, 18);
}

// The threshold, the built-in and saved presets, the three millisecond fields and the analyze button.
void MorvexViewController::addConditionsSection(QVBoxLayout* settings) {
  add(settings, sectionTitle(QStringLiteral("conditions")), 14);

  add(settings, labelledRow(label(QStringLiteral("sourceThreshold"), 11, false), {thresholdText}), 18);
  connect(threshold, &DoubleSlider::moved, this, &MorvexViewController::thresholdChanged);
  threshold->setSteps(0.5, 5);
  passWheelToScrollView(threshold);
  add(settings, threshold, 20);

  const std::vector<QWidget*> presetRow = choiceButtons(*this,
                                                        {{"natural", static_cast<int>(PresetTag::natural)},
                                                         {"fast", static_cast<int>(PresetTag::fast)},
                                                         {"relaxed", static_cast<int>(PresetTag::relaxed)}},
                                                        &MorvexViewController::preset, presetButtons, systemFont(10));
  add(settings, row(presetRow, 8, true), 24);

  add(settings, makeSavedPresetRow(), 24);
  add(settings, makeTimingFields(), 76);

  connect(analyze, &QPushButton::clicked, this, &MorvexViewController::runAnalysis);
  {
    // Orange only while enabled: the disabled title comes from the workspace's palette, as on the
    // other buttons.
    QPalette palette = analyze->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
      palette.setColor(group, QPalette::ButtonText, workspace_colors::systemOrange());
    }
    analyze->setPalette(palette);
  }
  add(settings, analyze, 32);
}

// The saved-preset pop-up with its save and delete buttons.
QWidget* MorvexViewController::makeSavedPresetRow() {
  connect(savedPresetPicker, &QComboBox::activated, this, &MorvexViewController::applySavedPreset);
  connect(savePresetButton, &QPushButton::clicked, this, &MorvexViewController::saveCurrentPreset);
  connect(deletePresetButton, &QPushButton::clicked, this, &MorvexViewController::deleteSavedPreset);
  // The pop-up resists compression less than the two buttons: it gives way first, and the buttons
  // keep their whole titles.
  savedPresetPicker->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  savedPresetPicker->setMinimumWidth(0);
  for (QPushButton* button : {savePresetButton, deletePresetButton}) {
    button->setSizePolicy(QSizePolicy::Fixed, button->sizePolicy().verticalPolicy());
  }
  bind(savePresetButton, QStringLiteral("savePreset"));
  bind(deletePresetButton, QStringLiteral("deletePreset"));
  QWidget* savedRow = row({savedPresetPicker, savePresetButton, deletePresetButton}, 4);
  static_cast<QHBoxLayout*>(savedRow->layout())->setStretchFactor(savedPresetPicker, 1);
  for (QWidget* control : std::initializer_list<QWidget*>{savedPresetPicker, savePresetButton, deletePresetButton}) {
    control->setFont(systemFont(10));
  }
  return savedRow;
}

// A row per millisecond field: its label, an empty view, the field and "ms".
QWidget* MorvexViewController::makeTimingFields() {
  auto* fields = new QWidget();
  auto* fieldStack = new QVBoxLayout(fields);
  fieldStack->setContentsMargins(0, 0, 0, 0);
  fieldStack->setSpacing(5);
  const std::pair<const char*, QLineEdit*> timingFields[] = {
      {"minSilence", silence}, {"before", before}, {"after", after}};
  for (const auto& [keyText, field] : timingFields) {
    const QString key = QString::fromUtf8(keyText);
    connect(field, &QLineEdit::textEdited, this, &MorvexViewController::controlTextDidChange);
    field->setAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    localizeBindings.push_back([field = QPointer<QLineEdit>(field), key] {
      if (!field) return;
      field->setAccessibleName(L(key));
      field->setToolTip(L("invalidTime"));
    });
    auto* unit = new QLabel(QStringLiteral("ms"));
    QWidget* fieldRow = labelledRow(label(key, 11, false), {field, unit});
    fieldRow->setFixedHeight(22);
    field->setFixedWidth(64);
    fieldStack->addWidget(fieldRow);
  }
  return fields;
}

// The output name and the two save buttons.
void MorvexViewController::addExportSection(QVBoxLayout* settings) {
  add(settings, sectionTitle(QStringLiteral("export")), 14);
  summary->setFont(systemFont(10));
  setTextColor(summary, workspace_colors::secondaryLabel());
  summary->setMaximumLines(2);
  add(settings, summary, 28);
  connect(save, &QPushButton::clicked, this, &MorvexViewController::saveEdited);
  save->setFont(systemFont(12, QFont::Medium));
  add(settings, save, 30);
  unchanged->setFont(systemFont(11));
  connect(unchanged, &QPushButton::clicked, this, &MorvexViewController::saveOriginal);
  add(settings, unchanged, 22);
}

}  // namespace morvex
