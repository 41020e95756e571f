#include "interface/user_defaults.h"

#include "platform/core/deliverable.h"

#include <QSettings>

namespace morvex {

QSettings& standardUserDefaults() {
  // Organisation and application are both the deliverable, so each deliverable has its own domain.
  static QSettings settings(QSettings::NativeFormat, QSettings::UserScope, deliverableName(),
                            deliverableName());
  return settings;
}

}  // namespace morvex
