#include "bench/tool/commands.h"

namespace morvex::bench {

int runAnalyze(const QStringList&) { return fail(QStringLiteral("analyze is not available in this build")); }

}  // namespace morvex::bench
