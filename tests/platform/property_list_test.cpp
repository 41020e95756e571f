/*
 * Tests the property-list reader and the lookup of an extension's principal class. Small XML
 * plists are built from bodies, parsed into QVariant values, and checked kind by kind. The
 * principal class must be found in the extension's own Info.plist and come back empty for lists
 * that lack it, mistype it or are malformed.
 */
#include "platform/extension_kit/property_list.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using morvex::extension_kit::principalClassName;
using morvex::extension_kit::readPropertyList;

// Wraps a body in the XML declaration and the plist root element, so each case states only the
// element under test; the body is pasted in as is, so an unclosed body leaves the whole document
// unclosed.
QByteArray plist(const char* body) {
  return QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\">") + body + "</plist>";
}

TEST(PropertyList, ThePrincipalClassOfTheExtensionsOwnInfoPlist) {
  QFile file(QStringLiteral(MORVEX_SOURCE_DIR "/extension/Info.plist"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(principalClassName(file.readAll()), QStringLiteral("MorvexViewController"));
}

TEST(PropertyList, ReadsEveryValueKind) {
  auto value = readPropertyList(plist(
      "<dict><key>s</key><string>a&amp;b</string><key>i</key><integer>-7</integer><key>r</key><real>2.5</real>"
      "<key>t</key><true/><key>f</key><false/><key>d</key><data>aGk=</data>"
      "<key>a</key><array><string>x</string><integer>1</integer></array></dict>"));
  ASSERT_TRUE(value);
  // The top-level dict comes back as a QVariantMap; the entity in the string must arrive
  // unescaped, and integers, reals, booleans, data and arrays each as their own variant kind.
  const QVariantMap map = value->toMap();
  EXPECT_EQ(map.value("s").toString(), QStringLiteral("a&b"));
  EXPECT_EQ(map.value("i").toLongLong(), -7);
  EXPECT_DOUBLE_EQ(map.value("r").toDouble(), 2.5);
  EXPECT_TRUE(map.value("t").toBool());
  EXPECT_FALSE(map.value("f").toBool());
  EXPECT_EQ(map.value("d").toByteArray(), QByteArray("hi"));
  EXPECT_EQ(map.value("a").toList().size(), 2);
}

TEST(PropertyList, NoPrincipalClassWhereTheListDoesNotNameOne) {
  // Each body lacks a usable principal class: no key, NSExtension not a dict, an empty string, an
  // integer, unclosed XML, or an array root; the lookup must give a result that tests false for
  // every one.
  const char* cases[] = {
      "<dict/>",
      "<dict><key>NSExtension</key><string>MorvexViewController</string></dict>",
      "<dict><key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><string></string></dict></dict>",
      "<dict><key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key><integer>3</integer></dict></dict>",
      "<dict><key>NSExtension</key><dict><key>NSExtensionPrincipalClass</key>",  // truncated
      "<array><string>MorvexViewController</string></array>",
  };
  for (const char* body : cases) EXPECT_FALSE(principalClassName(plist(body))) << body;
  EXPECT_FALSE(principalClassName("not xml at all"));
}

}  // namespace
