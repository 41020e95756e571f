/*
 * Supplies the deliverable's name for the test build's shared platform code.
 */
#include "platform/core/deliverable.h"

namespace morvex {
const char kDeliverableName[] = "Morvex";
}
