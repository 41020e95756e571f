#pragma once

#include "engine/analysis_control.h"
#include "engine/errors.h"
#include "engine/project.h"
#include "engine/types.h"
#include "interface/panels.h"
#include "interface/workspace_colors.h"
#include "interface/workspace_controls.h"
#include "platform/extension_kit/class_registry.h"

#include <QColor>
#include <QPalette>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QSettings;
class QTimer;
class QVBoxLayout;
class QWidget;

namespace morvex {

class CutPresetStore;
class MediaAccess;
class PreviewPlayback;
class WaveformPanel;
class WorkspaceRoot;

// The one controller of the workspace. It owns every control of the working view, the loaded
// project, the last result, the preview, the preset store and the media-folder keeper; the visible
// state follows from a handful of its fields. Main thread only.
//
// The fields are public, as the platform's controllers expose theirs to the code around them, so that
// tests can set up a state directly.
class MorvexViewController : public QObject, public extension_kit::ViewControllerObject {
  Q_OBJECT

 public:
  // What the controller works with beyond itself. Empty members mean the deliverable's own: its
  // settings, Qt's dialogs, the wall clock, and platform/files for access scopes.
  struct Environment {
    QSettings* defaults = nullptr;
    std::shared_ptr<Panels> panels;
    std::function<double()> clock;  // seconds
    std::function<bool(const QUrl&)> startAccessing;
    std::function<void(const QUrl&)> stopAccessing;
    std::function<std::unique_ptr<PreviewPlayback>()> makePlayback;
  };

  MorvexViewController();
  explicit MorvexViewController(Environment environment);
  ~MorvexViewController() override;
  MorvexViewController(const MorvexViewController&) = delete;
  MorvexViewController& operator=(const MorvexViewController&) = delete;

  // Registers the class with the extension kit under its plain name; also done when the program starts.
  static void registerClass();

  // The working view, built on first use (loadView). The controller owns it.
  QWidget* view() override;
  bool isViewLoaded() const { return view_ != nullptr; }

 private:
  Environment environment_;
  QSettings& defaults();

 public:
  // ---- Fields, in declaration order, with their starting values (see the constructor).
  std::shared_ptr<const Project> project;
  std::optional<CutOutput> output;
  std::vector<QUrl> grantedURLs;
  std::unique_ptr<MediaAccess> mediaAccess;
  TextLabel* status;
  TextLabel* projectLabel;
  TextLabel* summary;
  DoubleSlider* threshold;
  TextLabel* thresholdText;
  QLineEdit* silence;
  QLineEdit* before;
  QLineEdit* after;
  QPushButton* analyze;
  QPushButton* save;
  QPushButton* unchanged;
  WaveformPanel* waveform;
  TextLabel* resultStats;
  TextLabel* hoverText;
  TextLabel* zoomText;
  std::unique_ptr<PreviewPlayback> playback;
  QPushButton* playButton;
  QPushButton* stopButton;
  TextLabel* playbackTime;
  std::vector<QPushButton*> zoomButtons;
  Spinner* spinner;
  std::shared_ptr<AnalysisControl> analysisControl;
  std::unique_ptr<QTimer> analysisTimer;
  std::optional<double> analysisStarted;  // clock seconds
  double analysisFraction = 0;
  bool busy = false;
  std::vector<QPushButton*> presetButtons;
  std::unique_ptr<CutPresetStore> presetStore;
  PopUpButton* savedPresetPicker;
  QPushButton* savePresetButton;
  QPushButton* deletePresetButton;
  PopUpButton* languagePicker;
  std::vector<std::function<void()>> localizeBindings;
  std::unique_ptr<QObject> keyMonitor;
  QString statusKey = QStringLiteral("initial");
  QString statusSuffix;
  std::shared_ptr<const Error> lastError;
  bool previewStale = false;

  // ---- Texts, status line and enabling.
  void bind(QLabel* field, const QString& key, const QString& prefix = QString());
  void bind(QPushButton* button, const QString& key);
  void setStatus(const QString& key, const QString& suffix = QString());
  void refreshLanguage();
  void displayError(const Error& error);
  void error(const Error& error);
  // Runs `work`; whatever it throws is shown as an error, never passed on. True when it finished.
  // A template, so that nothing is allocated outside the catch (the failure may be memory).
  template <typename Work>
  bool attempt(Work&& work) {
    try {
      std::forward<Work>(work)();
      return true;
    } catch (...) {
      error(*captureError(std::current_exception()));
      return false;
    }
  }
  void updateButtons();
  void refreshSavedPresets(const std::optional<QUuid>& selectedID = std::nullopt);

  // ---- Intake and saving.
  bool receive(const QMimeData& pasteboard);
  void accept(std::shared_ptr<const Project> project);
  // True when every source media file is readable; false when the user cancelled a folder panel.
  bool ensureMediaAccess(const std::shared_ptr<const Project>& project);
  void write(const QByteArray& data);

  // ---- Analysis.
  CutSettings readSettings() const;
  void invalidate();
  void refreshAnalysisProgress();
  void finishAnalysis();

  // ---- Building the view.
  void loadView();
  // The key-down monitor's decision for a key press on its way to `watched`: true takes it for the
  // preview (toggled unless it is a repeat), false lets it go on.
  bool handleKey(QObject* watched, QEvent* event);

  // The status row's fixed height and the most lines its status line shows.
  static constexpr int kStatusRowHeight = 42;
  static constexpr int kStatusMaximumLines = 4;

  // The tags that the zoom buttons and the built-in preset buttons give their actions.
  enum class ZoomTag : int { fit = 0, zoomOut = 1, zoomIn = 2 };
  enum class PresetTag : int { natural = 0, fast = 1, relaxed = 2 };

 public slots:
  void languageChanged();
  void viewDidAppear();
  void openFile();
  void grantAccess();
  void applySavedPreset();
  void saveCurrentPreset();
  void deleteSavedPreset();
  void thresholdChanged();
  void preset(int tag);
  void changeZoom(int tag);
  void controlTextDidChange();
  void runAnalysis();
  void viewWillDisappear();
  void togglePlayback();
  void stopPlayback();
  void saveEdited();
  void saveOriginal();

 private:
  double now() const;
  Panels& panels();
  void deliverResult(const std::shared_ptr<AnalysisControl>& control, CutOutput result, float threshold);
  void deliverError(const std::shared_ptr<AnalysisControl>& control, std::shared_ptr<const Error> failure);
  // Appends a text binding of a new label, as the view's label builder does.
  TextLabel* label(const QString& key, double size, bool bold);
  // The parts of loadView, in its order.
  void wireCallbacks(WorkspaceRoot* root);
  QWidget* makeHeader();
  void fillWaveformCard(QWidget* card);
  void fillSettingsCard(QWidget* card);
  void addImportSection(QVBoxLayout* column);
  void addConditionsSection(QVBoxLayout* column);
  QWidget* makeSavedPresetRow();
  QWidget* makeTimingFields();
  void addExportSection(QVBoxLayout* column);
  QWidget* makeStatusRow();
  // A section's title in the settings card, its letters centred in their row.
  QWidget* sectionTitle(const QString& key);

  QPointer<QWidget> view_;
  bool tearingDown_ = false;
  // Controls made with the controller; those that never joined the view are deleted with it.
  std::vector<QPointer<QWidget>> ownedControls_;
  friend class MorvexKeyMonitor;
};

// The text colour a label is drawn in.
QColor textColor(const QWidget* label);
void setTextColor(QWidget* label, const QColor& color);

}  // namespace morvex
