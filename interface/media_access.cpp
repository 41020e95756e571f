#include "interface/media_access.h"

#include "platform/core/error.h"
#include "platform/files/bookmarks.h"
#include "platform/files/file_access.h"

#include <QSettings>
#include <QVariant>

namespace morvex {

namespace {

// Anything but an array of data values reads as no bookmarks.
QList<QByteArray> decodeBookmarks(const QVariant& value) {
  if (value.metaType().id() != QMetaType::QVariantList) return {};
  QList<QByteArray> bookmarks;
  for (const QVariant& element : value.toList()) {
    if (element.metaType().id() != QMetaType::QByteArray) return {};
    bookmarks.append(element.toByteArray());
  }
  return bookmarks;
}

QVariantList encodeBookmarks(const QList<QByteArray>& bookmarks) {
  QVariantList values;
  for (const QByteArray& data : bookmarks) values.append(data);
  return values;
}

}  // namespace

MediaAccess::Scopes MediaAccess::platformScopes() {
  return Scopes{&files::startAccessing, &files::stopAccessing};
}

MediaAccess::MediaAccess(QSettings& defaults, Scopes scopes) : defaults(defaults), scopes(std::move(scopes)) {
  // Locked from the read to the write back: a folder another window grants meanwhile is not lost.
  DefaultsAccess access(defaults);
  QList<QByteArray> reopened;
  for (const QByteArray& data : decodeBookmarks(access.value(key))) {
    // A folder that is gone or cannot be opened now keeps its bookmark for the next run.
    const auto resolved = files::resolveBookmark(data);
    if (!resolved || !this->scopes.start(resolved->url)) {
      reopened.append(data);
      continue;
    }
    active.push_back(resolved->url);
    QByteArray kept = data;
    if (resolved->stale) {
      try {
        kept = files::createBookmark(resolved->url);
      } catch (const Error&) {
        // The old bookmark stays; it is tried again next time.
      }
    }
    reopened.append(kept);
  }
  access.setValue(key, encodeBookmarks(reopened));
}

MediaAccess::~MediaAccess() {
  for (const QUrl& url : active) scopes.stop(url);
}

void MediaAccess::grant(const QUrl& folder) {
  const bool started = scopes.start(folder);
  QByteArray bookmark;
  try {
    bookmark = files::createBookmark(folder);
  } catch (...) {
    if (started) scopes.stop(folder);
    throw;
  }
  // The same folder, however it was reached (".", "..", a link), is the one the new bookmark names.
  const auto granted = files::resolveBookmark(bookmark);
  DefaultsAccess access(defaults);
  QList<QByteArray> bookmarks = decodeBookmarks(access.value(key));
  if (granted) {
    bookmarks.removeIf([&](const QByteArray& data) {
      const auto resolved = files::resolveBookmark(data);
      return resolved && resolved->url == granted->url;
    });
  }
  bookmarks.append(bookmark);
  access.setValue(key, encodeBookmarks(bookmarks));
  if (started) active.push_back(folder);
}

}  // namespace morvex
