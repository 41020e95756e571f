#include <QWidget>

#include "interface/morvex_view_controller.h"
#include "platform/extension_kit/extension_host.h"

#include <QFile>

#include <gtest/gtest.h>

namespace morvex {
namespace {

QByteArray plistNaming(const char* name) {
  return QByteArray(
             "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>NSExtension</key><dict>"
             "<key>NSExtensionPrincipalClass</key><string>") +
         name + "</string></dict></dict></plist>";
}

TEST(ExtensionRequest, TheKitCreatesThePrincipalClassByItsPlainName) {
  QFile file(QStringLiteral(MORVEX_SOURCE_DIR "/extension/Info.plist"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  extension_kit::RequestStart start = extension_kit::beginRequest(file.readAll());
  EXPECT_EQ(start.status, 0);
  ASSERT_TRUE(start.controller);
  EXPECT_NE(dynamic_cast<MorvexViewController*>(start.controller.get()), nullptr);
  EXPECT_NE(start.controller->view(), nullptr);
}

TEST(ExtensionRequest, AMissingClassEndsTheProcessWithStatusOne) {
  for (const QByteArray& plist : {plistNaming("TrovaneViewController"), plistNaming("morvexviewcontroller"),
                                  QByteArray("<plist version=\"1.0\"><dict/></plist>"), QByteArray()}) {
    extension_kit::RequestStart start = extension_kit::beginRequest(plist);
    EXPECT_EQ(start.status, 1) << plist.constData();
    EXPECT_FALSE(start.controller);
  }
}

}  // namespace
}  // namespace morvex
