#include "interface/user_defaults.h"

#include "platform/core/deliverable.h"
#include "platform/core/process_exit.h"

#include <QSettings>

namespace morvex {

QSettings& standardUserDefaults() {
  // Organisation and application are both the deliverable, so each deliverable has its own domain.
  static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, deliverableName(),
                            deliverableName());
  // The process ends without destructors, which would write what is still pending.
  static const bool flushedAtExit = (addExitStep([] { settings.sync(); }), true);
  (void)flushedAtExit;
  return settings;
}

}  // namespace morvex
