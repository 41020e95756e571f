#include "bench/tool/commands.h"

namespace morvex::bench {

}  // namespace morvex::bench
