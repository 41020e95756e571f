#pragma once

#include <QString>

namespace morvex::test {

// Writes the desktop entry and the MIME type that `program` registers at its start into `dataHome`, so
// that its start finds them there unchanged and starts no cache refresh of its own (a refresh runs
// detached and would write into the test's folder after the test removed it).
void registerBeforeStart(const QString& dataHome, const QString& program);

}  // namespace morvex::test
