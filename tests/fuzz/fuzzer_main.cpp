// One libFuzzer program per harness: the build names the entry each one drives (MORVEX_FUZZ_ENTRY).

#include "tests/fuzz/fuzz_entries.h"

#include "platform/core/deliverable.h"
#include "platform/media/media_limits.h"

#include <cstdio>
#include <cstdlib>

namespace morvex {
const char kDeliverableName[] = "Morvex";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  morvex::limitMediaAllocations();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto finding = morvex::fuzz::MORVEX_FUZZ_ENTRY(data, size)) {
    std::fprintf(stderr, "finding: %s\n", finding->c_str());
    std::abort();
  }
  return 0;
}
