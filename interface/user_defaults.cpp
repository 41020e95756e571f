#include "interface/user_defaults.h"

#include "platform/core/deliverable.h"
#include "platform/core/process_exit.h"

#include <QSettings>

namespace morvex {

QSettings& standardUserDefaults() {
  // Organisation and application are both the deliverable, so each deliverable has its own domain.
  // Never destroyed: the process ends without destructors (or runs its exit steps after them), so an
  // exit step writes what is still pending.
  static QSettings* settings = [] {
    auto* store = new QSettings(QSettings::NativeFormat, QSettings::UserScope, deliverableName(), deliverableName());
    addExitStep([store] { store->sync(); });
    return store;
  }();
  return *settings;
}

}  // namespace morvex
