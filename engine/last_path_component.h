#pragma once

#include <QString>
#include <QUrl>

namespace morvex {

// The name that errors give a media file: the last component of the URL's path, trailing "/" ignored
// (".../media/" is "media").
QString lastPathComponent(const QUrl& url);

}  // namespace morvex
