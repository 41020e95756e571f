#!/usr/bin/env bash
# Fails when a test uses one of Qt's test macros (they report to Qt's test logger, which GoogleTest never
# reads, so a failing check passes) or a fixed wait standing in for a condition.
set -euo pipefail
folder="${1:-$(dirname "$0")/../tests}"
pattern='\b(QTRY_[A-Z_]+|QVERIFY[A-Z0-9_]*|QCOMPARE[A-Z0-9_]*|QFAIL|QSKIP|QEXPECT_FAIL|QWARN|QFETCH|QTEST_[A-Z_]+|QBENCHMARK[A-Z_]*)\b|QTest::q(Wait|Sleep)\('
if grep -rnE "$pattern" "$folder" --include='*.cpp' --include='*.h'; then
  echo "Assert with EXPECT_*/ASSERT_* and wait for a condition with tests/support/event_loop.h instead." >&2
  exit 1
fi
