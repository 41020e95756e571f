#pragma once

#include <QString>

namespace morvex::desktop {

// Registers the application with the desktop: a desktop entry that opens .fcpxml files and .fcpxmld
// bundles (passed as plain arguments), and their MIME types, under $XDG_DATA_HOME (~/.local/share by
// default). Files are written only when their contents change; failures are ignored, as the
// application works without the registration. Returns true when something was written.
// `refreshCaches` starts the desktop's cache tools in the background after a change.
bool registerApplication(const QString& executablePath, bool refreshCaches = true);

// The text of the desktop entry for an executable; exposed for tests.
QString desktopEntryText(const QString& executablePath);
// The shared-mime-info package describing the two FCPXML types.
QString mimePackageText();

}  // namespace morvex::desktop
