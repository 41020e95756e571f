#pragma once

#include <QDir>
#include <QString>

#include <gtest/gtest.h>

namespace morvex::test {

// The shared FCPXML corpus beside the checkout; tests that need it skip when it is absent.
inline QString sharedDir() { return QStringLiteral(MORVEX_SHARED_DIR); }
inline bool hasShared() { return QDir(sharedDir() + QStringLiteral("/fcpxml")).exists(); }

#define MORVEX_REQUIRE_SHARED()                                         \
  do {                                                                  \
    if (!::morvex::test::hasShared()) GTEST_SKIP() << "shared/ absent"; \
  } while (0)

}  // namespace morvex::test
