#include "engine/last_path_component.h"

namespace morvex {

QString lastPathComponent(const QUrl& url) {
  QString path = url.path(QUrl::FullyDecoded);
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  if (path == QLatin1String("/")) return path;
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace morvex
