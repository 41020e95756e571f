/*
 * Loads one project and prints its name, duration, output name, source media URLs and load time as
 * one JSON object. With --out it also serializes the project, writes the bytes atomically and adds
 * the serialize time and path. Only Error is caught here, so other exceptions reach the catch-all
 * in main.
 */
#include "bench/tool/commands.h"

#include "engine/project.h"
#include "platform/core/error.h"
#include "platform/files/regular_file.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>

namespace morvex::bench {

int runLoad(const QStringList& args) {
  // --out is the only value option, so its path is never taken for the project.
  const QStringList files = positionals(args, {QStringLiteral("--out")});
  if (files.size() != 1) return fail(QStringLiteral("usage: morvex-bench load PROJECT [--out FILE]"));
  try {
    QElapsedTimer timer;
    timer.start();
    auto project = Project::load(QUrl::fromLocalFile(QFileInfo(files[0]).absoluteFilePath()));
    const double loadSeconds = timer.nsecsElapsed() / 1e9;
    QJsonArray media;
    for (const QUrl& url : project->sourceMediaURLs()) media.append(url.toString(QUrl::FullyEncoded));
    QJsonObject result{{QStringLiteral("name"), project->name()},
                       {QStringLiteral("duration"), project->duration()},
                       {QStringLiteral("outputName"), project->outputName()},
                       {QStringLiteral("sourceMediaURLs"), media},
                       {QStringLiteral("loadSeconds"), loadSeconds}};
    if (auto out = option(args, QStringLiteral("--out"))) {
      // Restarted so serializeSeconds excludes loading and building the result.
      timer.restart();
      const QByteArray bytes = project->serialize();
      files::writeFileAtomically(*out, bytes);
      result.insert(QStringLiteral("serializeSeconds"), timer.nsecsElapsed() / 1e9);
      result.insert(QStringLiteral("out"), *out);
    }
    printJson(result);
    return 0;
  } catch (const Error& e) {
    return fail(e.description());
  }
}

}  // namespace morvex::bench
