#pragma once

#include "platform/files/locked_file.h"

#include <QString>
#include <QVariant>

class QSettings;

namespace morvex {

// The deliverable's own settings store (its application name is the deliverable's name), standing in
// for the standard user defaults. Made on first use; main thread only.
QSettings& standardUserDefaults();

// One read or read-change-write of values that another window of the deliverable, a process of its
// own, may be changing too. Made, it takes the lock that every process of the deliverable takes on the
// settings file and reads the file again; each `setValue` is on disk before it returns, and the lock
// goes with the object, so that no process writes back values it read before another's change.
class DefaultsAccess {
 public:
  explicit DefaultsAccess(QSettings& defaults);

  QVariant value(const QString& key) const;
  void setValue(const QString& key, const QVariant& value);

 private:
  QSettings& defaults_;
  files::LockedFile file_;
};

}  // namespace morvex
