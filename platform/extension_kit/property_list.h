#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace morvex::extension_kit {

// Reads an XML property list (dict, array, string, integer, real, true, false, data, date) into
// QVariant values: dict -> QVariantMap, array -> QVariantList. Nothing for a malformed list.
std::optional<QVariant> readPropertyList(const QByteArray& xml);

// The principal class of an extension's information property list: NSExtension ->
// NSExtensionPrincipalClass.
std::optional<QString> principalClassName(const QByteArray& infoPlist);

}  // namespace morvex::extension_kit
