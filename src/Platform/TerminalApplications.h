#pragma once
#include <QString>

namespace pictokey {

// Terminal emulators: they read Control+V as a key for the shell and paste
// with Control+Shift+V. Identifiers as the application identity rule gives
// them (desktop file id, window class or executable name), compared without case.
bool isTerminalApplication(const QString& bundleIdentifier);

// Editors of the Emacs and Vim families, in their own windows: Control+C and Control+X begin
// commands there (or leave insert mode), so a copy or cut chord copies nothing and the key
// after it completes a command. Same identifiers and comparison as above.
bool isPrefixKeyEditor(const QString& bundleIdentifier);

} // namespace pictokey
