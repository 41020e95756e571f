#pragma once

#include "interface/user_defaults.h"
#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <vector>

class QSettings;

namespace morvex {

// Keeps the media folders the user granted readable: reopens every stored folder bookmark when made,
// holds each access open for its whole life and closes them all when it goes away. The bookmarks are
// stored, oldest first, as an array of data values under "TrovaneMediaFolderBookmarks.v1", and changed
// under the lock that every window of the deliverable takes. Main thread only.
class MediaAccess {
 public:
  // The access-scope operations; the platform's by default, recorded by tests.
  struct Scopes {
    std::function<bool(const QUrl&)> start;
    std::function<void(const QUrl&)> stop;
  };
  static Scopes platformScopes();

  explicit MediaAccess(QSettings& defaults = standardUserDefaults(), Scopes scopes = platformScopes());
  ~MediaAccess();
  MediaAccess(const MediaAccess&) = delete;
  MediaAccess& operator=(const MediaAccess&) = delete;

  // Opens, bookmarks and stores one more folder, replacing a stored bookmark of the same folder.
  // Throws the platform's error when the folder cannot be bookmarked; nothing is stored then.
  void grant(const QUrl& folder);

  QSettings& defaults;

 private:
  const QString key = QStringLiteral("TrovaneMediaFolderBookmarks.v1");
  std::vector<QUrl> active;  // every access started and not yet stopped, in the order started
  Scopes scopes;
};

}  // namespace morvex
