// The kit's program entry for a workflow extension; compiled into the extension itself, which names
// itself through the compile definition MORVEX_DELIVERABLE_NAME.
#include "platform/core/deliverable.h"
#include "platform/extension_kit/extension_host.h"

namespace morvex {
const char kDeliverableName[] = MORVEX_DELIVERABLE_NAME;
}

int main(int argc, char** argv) { return morvex::extension_kit::extensionMain(argc, argv); }
