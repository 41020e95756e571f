#pragma once

#include <QString>
#include <QUrl>

namespace morvex {

// A fresh URL in the deliverable's temporary folder: prefix, a new UUID in its standard form, ".caf".
QUrl temporaryAudioFileURL(const QString& prefix);

}  // namespace morvex
