// Projects coming in (drops, the open panel, the application shell), media-folder prompts, saving.
#include "interface/morvex_view_controller.h"

#include "engine/last_path_component.h"
#include "engine/preview_playback.h"
#include "engine/refusals.h"
#include "interface/durations_text.h"
#include "interface/localization.h"
#include "interface/media_access.h"
#include "interface/waveform_panel.h"
#include "interface/workspace_controls.h"
#include "interface/workspace_views.h"
#include "platform/files/file_access.h"
#include "platform/files/regular_file.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QTimer>

#include <cerrno>

namespace morvex {

namespace {

// The extensions the open panel offers; a .fcpxmld is a bundle folder.
const QStringList& projectExtensions() {
  static const QStringList extensions{QStringLiteral("fcpxml"), QStringLiteral("fcpxmld")};
  return extensions;
}

}  // namespace

bool MorvexViewController::receive(const QMimeData& pasteboard) {
  // No drop is taken while an analysis runs.
  if (busy) return false;

  // The first kind present decides; its failure is shown and no later kind is tried.
  const auto take = [this](auto&& makeProject) {
    // Any failure from making or accepting the project is shown by attempt, and the drop reports
    // false.
    return attempt([&] { accept(makeProject()); });
  };

  if (pasteboard.hasFormat(fcpXMLType()))
    return take([&] { return Project::fromData(pasteboard.data(fcpXMLType()), std::nullopt); });

  QList<QUrl> fileURLs;
  for (const QUrl& url : pasteboard.urls()) {
    // Only local files count; other URLs are dropped before the count check.
    if (url.isLocalFile()) fileURLs.append(url);
  }
  if (!fileURLs.isEmpty()) {
    // A drop of several files is refused as a whole rather than taking one of them.
    if (fileURLs.size() > 1) {
      error(CutError(L("oneXML")));
      return false;
    }
    const QUrl url = fileURLs.first();
    const bool started =
        environment_.startAccessing ? environment_.startAccessing(url) : files::startAccessing(url);
    // An access scope that started is kept in grantedURLs; it is not stopped here.
    if (started) grantedURLs.push_back(url);
    return take([&] { return Project::load(url); });
  }

  if (pasteboard.hasText()) {
    const QString text = pasteboard.text();
    // Plain text is taken only when it contains an fcpxml element; anything else ends in the
    // dragXML error below.
    if (text.contains(QStringLiteral("<fcpxml"))) {
      return take([&] {
        // Its UTF-8 form is at least as long: a text over the limit is refused before it is converted.
        if (text.size() > Project::kMaximumDocumentBytes) throw CutError(refusal::documentTooLarge);
        return Project::fromData(text.toUtf8(), std::nullopt);
      });
    }
  }

  error(CutError(L("dragXML")));
  return false;
}

void MorvexViewController::openFile() {
  if (busy) return;
  OpenPanelRequest request;
  request.canChooseFiles = true;
  request.canChooseDirectories = true;  // a .fcpxmld bundle is a folder
  request.treatsPackagesAsDirectories = false;
  request.allowedExtensions = projectExtensions();
  const std::optional<QUrl> url = panels().open(request);
  // An empty or missing URL means the panel was cancelled.
  if (!url || url->isEmpty()) return;
  const bool started =
      environment_.startAccessing ? environment_.startAccessing(*url) : files::startAccessing(*url);
  if (started) grantedURLs.push_back(*url);
  attempt([&] { accept(Project::load(*url)); });
}

void MorvexViewController::accept(std::shared_ptr<const Project> newProject) {
  if (!newProject) return;
  // A project arriving during a run is refused, so the running job never outlives the project it
  // was started on.
  if (busy) {
    error(CutError(L("busy")));
    return;
  }
  playback->clear();
  waveform->clear(static_cast<float>(threshold->value()));
  zoomText->setText(QStringLiteral("1×"));
  project = std::move(newProject);
  output.reset();
  previewStale = false;
  projectLabel->setText(project->name());
  projectLabel->setToolTip(project->name());
  summary->setText(L("fileName", project->outputName()));
  summary->setToolTip(project->outputName());
  resultStats->setText(durationsText(project->duration(), {{QStringLiteral(" / "), QStringLiteral("pending")}}));
  setStatus(QStringLiteral("loaded"));
  setTextColor(status, workspace_colors::secondaryLabel());
  updateButtons();

  // One deferred check per project: a later project makes this one do nothing.
  QTimer::singleShot(0, this, [this, accepted = project] {
    if (project != accepted || busy) return;
    attempt([&] { ensureMediaAccess(accepted); });
  });
}

bool MorvexViewController::ensureMediaAccess(const std::shared_ptr<const Project>& target) {
  const std::vector<QUrl> media = target->sourceMediaURLs();
  // Each pass finds the first unreadable file and asks for a folder near it; after a grant every
  // file is checked again, so one folder may cover several files.
  for (;;) {
    const auto unreadable = std::find_if(media.begin(), media.end(), [](const QUrl& url) {
      return !files::isReadableFile(url.toLocalFile());
    });
    if (unreadable == media.end()) return true;

    const QString path = unreadable->toLocalFile();
    OpenPanelRequest request;
    request.canChooseFiles = false;
    request.canChooseDirectories = true;
    request.treatsPackagesAsDirectories = true;
    request.directory = QFileInfo(path).absolutePath();
    request.message = L("chooseFolder") + QStringLiteral("\n") + path;
    const std::optional<QUrl> folder = panels().open(request);
    // A cancelled panel returns false without an error; runAnalysis then stops quietly.
    if (!folder || folder->isEmpty()) return false;
    mediaAccess->grant(*folder);
    // If the granted folder still does not make this file readable, the loop stops with an error
    // naming the file, instead of asking again.
    if (!files::isReadableFile(path)) {
      throw CutError(refusal::mediaUnreadablePrefix + lastPathComponent(*unreadable) +
                     refusal::mediaUnreadableAdvice);
    }
  }
}

void MorvexViewController::grantAccess() {
  if (busy) return;
  OpenPanelRequest request;
  request.canChooseFiles = false;
  request.canChooseDirectories = true;
  request.treatsPackagesAsDirectories = true;
  request.message = L("chooseFolder");
  const std::optional<QUrl> folder = panels().open(request);
  if (!folder || folder->isEmpty()) return;
  // A failed grant is shown as an error and leaves the status line unchanged.
  if (!attempt([&] { mediaAccess->grant(*folder); })) return;
  setStatus(QStringLiteral("accessReady"));
}

void MorvexViewController::saveEdited() {
  // Does nothing until an analysis has produced a result.
  if (output) write(output->xml);
}

void MorvexViewController::saveOriginal() {
  if (!project) return;
  QByteArray data;
  // Serializing may throw; the error is shown and no save panel opens.
  if (!attempt([&] { data = project->serialize(); })) return;
  write(data);
}

void MorvexViewController::write(const QByteArray& data) {
  if (!project) return;
  SavePanelRequest request;
  // Slashes in the output name become underscores, so "Cut A/B" is proposed as "Cut A_B.fcpxml".
  request.proposedName = QString(project->outputName()).replace(QLatin1Char('/'), QLatin1Char('_')) +
                         QStringLiteral(".fcpxml");
  request.extension = QStringLiteral("fcpxml");
  const std::optional<QUrl> url = panels().save(request);
  if (!url || url->isEmpty()) return;

  // A failed save leaves the old file as it was.
  const QString path = url->toLocalFile();
  const bool saved = attempt([&] {
    // A URL that gives no local path is reported as a missing file instead of being written.
    if (path.isEmpty()) throw PlatformError::fromErrno(ENOENT, url->toString());
    files::writeFileAtomically(path, data);
  });
  if (!saved) return;
  setTextColor(status, workspace_colors::secondaryLabel());
  setStatus(QStringLiteral("saved"));
}

}  // namespace morvex
