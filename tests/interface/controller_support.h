/*
 * Builds the controller tests' shared fixture and helpers. ControllerTest points Localization at a
 * fresh INI file in a temporary folder, then builds a MorvexViewController whose environment
 * injects the scripted panels, a fixed clock and a recorder of stopped URLs. ScriptedPanels
 * replays queued answers and records every request. projectXML and makeProject build a one-clip
 * FCPXML project, and makeOutput fakes a finished cut. SetUp must run before make(). TearDown
 * destroys the controller before Localization lets go of the settings, because the fixture's
 * members, the settings among them, are destroyed after TearDown.
 */
#pragma once

// Shared set-up of the controller tests: a temporary settings file, scripted panels, counted access
// scopes, and small projects.

#include "engine/project.h"
#include "interface/localization.h"
#include "interface/morvex_view_controller.h"
#include "interface/panels.h"
#include "tests/support/event_loop.h"
#include "tests/support/fcpxml_builder.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>

namespace morvex::test {

// Answers the panels from queues; an empty queue answers "cancelled". Every request is kept.
class ScriptedPanels final : public Panels {
 public:
  // Open answers are functions, so a test can answer from the request it receives; answerOpen
  // wraps a fixed URL in such a function.
  std::deque<std::function<std::optional<QUrl>(const OpenPanelRequest&)>> opens;
  std::deque<std::optional<QUrl>> saves;
  std::deque<AlertAnswer> alerts;
  std::vector<OpenPanelRequest> openRequests;
  std::vector<SavePanelRequest> saveRequests;
  std::vector<AlertRequest> alertRequests;

  void answerOpen(std::optional<QUrl> url) {
    opens.push_back([url](const OpenPanelRequest&) { return url; });
  }

  // The request is recorded before the queue is checked, so a panel answered as cancelled still
  // shows up in openRequests; answers are used first in, first out.
  std::optional<QUrl> open(const OpenPanelRequest& request) override {
    openRequests.push_back(request);
    if (opens.empty()) return std::nullopt;
    auto answer = std::move(opens.front());
    opens.pop_front();
    return answer(request);
  }
  std::optional<QUrl> save(const SavePanelRequest& request) override {
    saveRequests.push_back(request);
    if (saves.empty()) return std::nullopt;
    auto answer = saves.front();
    saves.pop_front();
    return answer;
  }
  // With no queued answer the result is a value-initialised AlertAnswer.
  AlertAnswer alert(const AlertRequest& request) override {
    alertRequests.push_back(request);
    if (alerts.empty()) return {};
    auto answer = alerts.front();
    alerts.pop_front();
    return answer;
  }
};

// Name and media URL are HTML-escaped before they go into attributes, but duration is pasted in
// raw and must already be an FCPXML time such as "10s". The format's frame duration 100/2500s is
// 0.04 s, which matches the 25 fps format name.
inline QByteArray projectXML(const QString& name, const QString& mediaURL = QStringLiteral("file:///tmp/morvex-absent.wav"),
                             const QString& duration = QStringLiteral("10s")) {
  const QString asset = customAssetXml(R"(id="r2" name="talk" start="0s" duration=")" + duration +
                                           R"(" hasAudio="1" audioSources="1" audioChannels="1" audioRate="48000" format="r1")",
                                       mediaURL.toHtmlEscaped());
  return FcpxmlDocument{
      .resources = {formatXml("r1", "100/2500s", "FFVideoFormat1080p25"), asset},
      .projectAttributes = R"(name=")" + name.toHtmlEscaped() + QLatin1Char('"'),
      .sequenceAttributes =
          R"(format="r1" duration=")" + duration + R"(" tcStart="0s" audioLayout="stereo" audioRate="48k")",
      .spine = {R"(<asset-clip ref="r2" name="talk" offset="0s" start="0s" duration=")" + duration +
                R"(" format="r1" audioRole="dialogue"/>)"}}
      .xml();
}

inline std::shared_ptr<const Project> makeProject(const QString& name = QStringLiteral("Interview")) {
  // The project is parsed from the bytes alone; the second argument is left empty.
  return Project::fromData(projectXML(name), std::nullopt);
}

// A finished output over `seconds` with half kept.
inline CutOutput makeOutput(double seconds = 10) {
  // With the default of 10 seconds this gives a 5-second result, 5 seconds removed, one cut, the
  // range 0–5 kept and a single level of -20 over 0–10.
  CutOutput output;
  output.xml = QByteArrayLiteral("<fcpxml/>");
  output.sourceDuration = seconds;
  output.duration = seconds / 2;
  output.removedSeconds = seconds / 2;
  output.cuts = 1;
  output.keptRanges = {{0, seconds / 2}};
  output.levels = {{0, seconds, -20}};
  return output;
}

// Pixels of about the given colour.
inline int pixelsNear(const QImage& image, const QColor& colour) {
  // A pixel counts when each of red, green and blue is within 39 of the target; alpha is ignored.
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (std::abs(pixel.red() - colour.red()) < 40 && std::abs(pixel.green() - colour.green()) < 40 &&
          std::abs(pixel.blue() - colour.blue()) < 40)
        ++count;
    }
  }
  return count;
}

class ControllerTest : public ::testing::Test {
 protected:
  // Localization is switched to the temporary settings before English is selected, so each test
  // starts in English whatever an earlier test chose.
  void SetUp() override {
    ASSERT_TRUE(directory.isValid());
    settings = std::make_unique<QSettings>(directory.filePath(QStringLiteral("settings.ini")), QSettings::IniFormat);
    Localization::useSettings(settings.get());
    Localization::select(QStringLiteral("en"));
    panels = std::make_shared<ScriptedPanels>();
  }

  // The controller goes first and pending events are then processed, so deferred deletions run
  // while Localization still has its settings; Localization is detached before the QSettings
  // object is destroyed.
  void TearDown() override {
    controller.reset();
    QCoreApplication::processEvents();
    Localization::select(QStringLiteral("en"));
    Localization::useSettings(nullptr);
  }

  // The clock and stopAccessing lambdas capture this. A test can therefore change clock between
  // calls and read stopped afterwards, but the environment must not outlive the fixture.
  MorvexViewController::Environment environment() {
    MorvexViewController::Environment env;
    env.defaults = settings.get();
    env.panels = panels;
    env.clock = [this] { return clock; };
    env.stopAccessing = [this](const QUrl& url) { stopped.push_back(url); };
    return env;
  }

  MorvexViewController& make() {
    controller = std::make_unique<MorvexViewController>(environment());
    return *controller;
  }

  MorvexViewController& makeWithView() {
    make();
    // Asking for the view makes the controller build it.
    controller->view();
    return *controller;
  }

  // The view shown and active at the given size, its first events handled.
  MorvexViewController& shownAt(int width, int height) {
    MorvexViewController& c = makeWithView();
    c.view()->resize(width, height);
    c.view()->show();
    c.view()->activateWindow();
    // A single pass over pending events, enough for the first layout and show events; it does not
    // wait for anything.
    QCoreApplication::processEvents();
    return c;
  }

  QTemporaryDir directory;
  std::unique_ptr<QSettings> settings;
  std::shared_ptr<ScriptedPanels> panels;
  std::vector<QUrl> stopped;
  double clock = 1000;
  std::unique_ptr<MorvexViewController> controller;
};

}  // namespace morvex::test
