#include "bench/tool/commands.h"

namespace morvex::bench {

int runCut(const QStringList&) { return fail(QStringLiteral("cut is not available in this build")); }

}  // namespace morvex::bench
