/*
 * Parses an XML property list by recursion: readPropertyList checks the plist root and reads its
 * first child with readValue, and principalClassName walks two nested dicts from that value. Any
 * unknown element, bad number or XML error rejects the whole list.
 */
#include "platform/extension_kit/property_list.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

namespace morvex::extension_kit {

namespace {

// Reads the value whose start element the reader stands on; leaves the reader on its end element.
std::optional<QVariant> readValue(QXmlStreamReader& reader, int depth) {
  // Bounds recursion: nesting deeper than 64 levels rejects the list.
  if (depth > 64) return std::nullopt;
  const QStringView tag = reader.name();
  if (tag == u"dict") {
    QVariantMap map;
    while (reader.readNextStartElement()) {
      // Children of a dict must come as key then value pairs; a stray value rejects the list.
      if (reader.name() != u"key") return std::nullopt;
      const QString key = reader.readElementText();
      // A key with no value after it rejects the list.
      if (!reader.readNextStartElement()) return std::nullopt;
      auto value = readValue(reader, depth + 1);
      if (!value) return std::nullopt;
      // A repeated key keeps its last value, as QVariantMap::insert replaces.
      map.insert(key, *value);
    }
    // readNextStartElement also stops on an XML error; hasError tells that apart from a normal end
    // element.
    return reader.hasError() ? std::nullopt : std::optional<QVariant>(map);
  }
  if (tag == u"array") {
    QVariantList list;
    while (reader.readNextStartElement()) {
      auto value = readValue(reader, depth + 1);
      if (!value) return std::nullopt;
      list.append(*value);
    }
    return reader.hasError() ? std::nullopt : std::optional<QVariant>(list);
  }
  if (tag == u"true" || tag == u"false") {
    const bool value = tag == u"true";
    // This leaves the reader on the end element, as the contract at the top requires.
    reader.skipCurrentElement();
    return QVariant(value);
  }
  // The name is copied first: the view from name() is only valid until the reader moves on.
  const QString tagName = tag.toString();
  const QString text = reader.readElementText();
  if (reader.hasError()) return std::nullopt;
  if (tagName == u"string") return QVariant(text);
  if (tagName == u"integer") {
    bool ok = false;
    // For example, " 42 " gives 42, while "4.2" fails and rejects the list.
    const qlonglong v = text.trimmed().toLongLong(&ok);
    return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
  }
  if (tagName == u"real") {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? std::optional<QVariant>(QVariant(v)) : std::nullopt;
  }
  if (tagName == u"data") return QVariant(QByteArray::fromBase64(text.toLatin1()));
  // A malformed date is not rejected; it yields an invalid QDateTime.
  if (tagName == u"date") return QVariant(QDateTime::fromString(text.trimmed(), Qt::ISODate));
  return std::nullopt;
}

}  // namespace

std::optional<QVariant> readPropertyList(const QByteArray& xml) {
  QXmlStreamReader reader(xml);
  if (!reader.readNextStartElement() || reader.name() != u"plist") return std::nullopt;
  // An empty plist element gives nothing. Only the first child is read.
  if (!reader.readNextStartElement()) return std::nullopt;
  auto value = readValue(reader, 0);
  if (!value) return std::nullopt;
  return value;
}

std::optional<QString> principalClassName(const QByteArray& infoPlist) {
  const auto root = readPropertyList(infoPlist);
  if (!root || root->typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariant extension = root->toMap().value(QStringLiteral("NSExtension"));
  if (extension.typeId() != QMetaType::QVariantMap) return std::nullopt;
  const QVariant name = extension.toMap().value(QStringLiteral("NSExtensionPrincipalClass"));
  // A class name that is not a string, or is empty, counts as missing.
  if (name.typeId() != QMetaType::QString || name.toString().isEmpty()) return std::nullopt;
  return name.toString();
}

}  // namespace morvex::extension_kit
