#pragma once

#include <QByteArray>
#include <QString>

namespace morvex::test {

// The text as UTF-16 little-endian bytes behind a byte-order mark.
inline QByteArray utf16WithBom(const QString& text) {
  QByteArray bytes("\xFF\xFE", 2);
  for (QChar c : text) {
    bytes.append(static_cast<char>(c.unicode() & 0xFF));
    bytes.append(static_cast<char>(c.unicode() >> 8));
  }
  return bytes;
}

}  // namespace morvex::test
