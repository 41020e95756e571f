#pragma once

#include <QString>
#include <QStringList>

namespace morvex::desktop {

// Starts a program that outlives this process and is never waited for. It starts with the default
// handling of every signal and none blocked, whatever this process ignores (an ignored signal would
// otherwise stay ignored across exec). `program` is a path; false when it could not be started.
bool startDetached(const QString& program, const QStringList& arguments);

}  // namespace morvex::desktop
