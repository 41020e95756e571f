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

// The settings re-read their file only when its size or time differs from what they last saw; the
// locked file sees to it that every version differs from the one before in time.
DefaultsAccess::DefaultsAccess(QSettings& defaults) : defaults_(defaults), file_(defaults.fileName()) {
  defaults_.sync();
}

QVariant DefaultsAccess::value(const QString& key) const { return defaults_.value(key); }

void DefaultsAccess::setValue(const QString& key, const QVariant& value) {
  defaults_.setValue(key, value);
  defaults_.sync();  // on disk now, under the lock: quitting never waits for the store's own deferred write
  // A time moved on is read back, so that the settings remember the file as it now stands.
  if (file_.rewritten()) defaults_.sync();
}

}  // namespace morvex
