#include "interface/media_access.h"

#include "platform/core/error.h"
#include "platform/files/bookmarks.h"
#include "platform/files/file_access.h"

#include <QSettings>
#include <QVariant>

namespace morvex {

MediaAccess::Scopes MediaAccess::platformScopes() {
  return Scopes{&files::startAccessing, &files::stopAccessing};
}

MediaAccess::MediaAccess(QSettings& defaults, Scopes scopes) : defaults(defaults), scopes(std::move(scopes)) {
  QList<QByteArray> reopened;
  for (const QByteArray& data : stored()) {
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
  store(reopened);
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
  QList<QByteArray> bookmarks = stored();
  if (granted) {
    bookmarks.removeIf([&](const QByteArray& data) {
      const auto resolved = files::resolveBookmark(data);
      return resolved && resolved->url == granted->url;
    });
  }
  bookmarks.append(bookmark);
  store(bookmarks);
  if (started) active.push_back(folder);
}

QList<QByteArray> MediaAccess::stored() const {
  const QVariant value = defaults.value(key);
  // Anything but an array of data values reads as no bookmarks.
  const int type = value.metaType().id();
  if (type != QMetaType::QVariantList) return {};
  QList<QByteArray> bookmarks;
  for (const QVariant& element : value.toList()) {
    if (element.metaType().id() != QMetaType::QByteArray) return {};
    bookmarks.append(element.toByteArray());
  }
  return bookmarks;
}

void MediaAccess::store(const QList<QByteArray>& bookmarks) {
  QVariantList values;
  for (const QByteArray& data : bookmarks) values.append(data);
  defaults.setValue(key, values);
  defaults.sync();  // on disk now: quitting never waits for the store's own deferred write
}

}  // namespace morvex
