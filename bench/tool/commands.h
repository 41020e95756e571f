#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace morvex::bench {

// Each command takes the arguments after its name, prints one JSON object (or the error's description)
// and returns the exit status.
int runLoad(const QStringList& args);
int runAnalyze(const QStringList& args);
int runCut(const QStringList& args);

// Shared helpers.
void printJson(const QJsonObject& object);
int fail(const QString& description);
// The value after `--name`, when given.
std::optional<QString> option(const QStringList& args, const QString& name);
// The arguments that are neither options nor option values.
QStringList positionals(const QStringList& args, const QStringList& valueOptions);

}  // namespace morvex::bench
