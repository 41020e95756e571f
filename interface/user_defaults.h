#pragma once

class QSettings;

namespace morvex {

// The deliverable's own settings store (its application name is the deliverable's name), standing in
// for the standard user defaults. Made on first use; main thread only.
QSettings& standardUserDefaults();

}  // namespace morvex
