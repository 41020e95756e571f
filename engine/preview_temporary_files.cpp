#include "engine/preview_temporary_files.h"

#include "platform/files/temporary_files.h"

#include <QUuid>

namespace morvex {

// Names a fresh .caf file in the temporary folder: the prefix, then a new upper-case UUID without
// braces.
QUrl temporaryAudioFileURL(const QString& prefix) {
  return QUrl::fromLocalFile(files::temporaryFolder() + prefix +
                             QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".caf"));
}

}  // namespace morvex
