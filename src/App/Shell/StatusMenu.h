#pragma once
#include "App/Shell/ApplicationControl.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pictokey {

class KeyboardMonitor;

namespace StatusMenu {

// The tray menu's status line: recovering while the shortcut is not ready, safe mode while
// the running tap is listen-only, else how to open suggestions. Translated.
QString statusLine(bool keyboardReady, bool monitorEnabled, bool listenOnly);
// The same, with the monitor's two flags read under its lock.
QString statusLine(bool keyboardReady, const KeyboardMonitor& monitor);

// The menu as far as it is built today: the status line, a separator and the quit item
// (Control+Q; its title follows the build flavour).
QList<StatusMenuItem> items(const QString& statusLine, const std::optional<QString>& bundleID,
                            std::function<void()> quit);

} // namespace StatusMenu
} // namespace pictokey
