#pragma once
#include <QString>

namespace pictokey {

// Terminal emulators: they read Control+V as a key for the shell and paste
// with Control+Shift+V. Identifiers as the application identity rule gives
// them (desktop file id, window class or executable name), compared without case.
bool isTerminalApplication(const QString& bundleIdentifier);

} // namespace pictokey
