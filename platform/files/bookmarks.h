#pragma once

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace morvex::files {

// Folder bookmarks: a small versioned blob naming a folder by its canonical path and by its device and
// inode, so that a later run can tell whether the path still holds the same folder. Access to a
// resolved folder is opened with startAccessing and closed with stopAccessing (file_access.h).

// Bookmarks an existing folder. Throws a "POSIX" PlatformError when it cannot (ENOENT, ENOTDIR, ...).
QByteArray createBookmark(const QUrl& folder);

struct ResolvedBookmark {
  QUrl url;            // the folder's canonical path
  bool stale = false;  // the path now holds another folder: make a new bookmark of it
};

// Nothing when the blob is not a bookmark or its folder is gone.
std::optional<ResolvedBookmark> resolveBookmark(const QByteArray& data);

}  // namespace morvex::files
