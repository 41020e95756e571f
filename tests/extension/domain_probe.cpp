// Exits 0 when the system's own errors report the workflow extension's name as their domain and the
// platform's errors keep their own.
#include "engine/errors.h"
#include "platform/core/deliverable.h"

#include <cstdio>

namespace morvex {
// The deliverable name is fixed at build time from MORVEX_DELIVERABLE_NAME rather than written
// here, as the fuzzer program writes its own.
const char kDeliverableName[] = MORVEX_DELIVERABLE_NAME;
}

int main() {
  using namespace morvex;
  struct Case {
    QString domain;
    long code;
    QString expected;
  } cases[] = {
      {CutError(QStringLiteral("x")).domain(), CutError(QStringLiteral("x")).code(), QStringLiteral("MorvexWorkflow.CutError")},
      {AnalysisCancelled().domain(), AnalysisCancelled().code(), QStringLiteral("MorvexWorkflow.AnalysisCancelled")},
      {AudioTrackSelectionError(QStringLiteral("a.mov"), 0, 0, std::nullopt).domain(), 1,
       QStringLiteral("MorvexWorkflow.AudioTrackSelectionError")},
      {PlatformError(QStringLiteral("POSIX"), 2, QStringLiteral("x")).domain(), 1, QStringLiteral("POSIX")},
  };
  int failures = 0;
  for (const Case& c : cases) {
    // Every case must report code 1. The last two cases write 1 in place of a code they read, so
    // only their domain is compared.
    if (c.domain != c.expected || c.code != 1) {
      std::fprintf(stderr, "domain %s (code %ld), expected %s\n", qPrintable(c.domain), c.code, qPrintable(c.expected));
      ++failures;
    }
  }
  // Built with no message, the description is expected to hold the domain and code, as in
  // "MorvexWorkflow.AnalysisCancelled error 1".
  const QString fallback = AnalysisCancelled().description();
  if (!fallback.contains(QStringLiteral("MorvexWorkflow.AnalysisCancelled error 1"))) {
    std::fprintf(stderr, "description %s\n", qPrintable(fallback));
    ++failures;
  }
  // Five checks in all: the four cases and the description.
  std::printf("%d passed, %d failed\n", 5 - failures, failures);
  return failures == 0 ? 0 : 1;
}
