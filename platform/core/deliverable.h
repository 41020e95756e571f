#pragma once

#include <QString>

namespace morvex {

// Each executable names the deliverable it is ("Morvex", "MorvexWorkflow") in its entry file by
// defining this symbol; error domains, the settings domain and the temporary folder follow it.
extern const char kDeliverableName[];

inline QString deliverableName() { return QString::fromUtf8(kDeliverableName); }

}  // namespace morvex
