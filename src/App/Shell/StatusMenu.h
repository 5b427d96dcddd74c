#pragma once
#include "App/Shell/ApplicationControl.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace pictokey {

class KeyboardMonitor;

// The tray menu as data: every entry point of the program, in order, and one line telling the
// shortcut's state. A fresh picture of the state each time it is made; it holds none itself.
struct StatusMenuModel {
    enum class Action {
        OpenPicker,
        OpenSettings,
        ShowPermissionHelp,
        RefreshShortcut,
        OpenPrivacySettings,
        OpenFeedback,
        CheckForUpdates,
        Quit
    };

    struct Item {
        QString key;   // the text lookup key of the title; empty for a separator
        QString title; // translated when the model was made
        std::optional<Action> action;
        QString shortcut; // portable key text ("Ctrl+Q"); empty for none
        bool separator = false;
        // An item without an action (the status line) is shown but cannot be chosen.
        bool enabled() const { return action.has_value(); }
    };

    QList<Item> items;

    // The status line follows readiness and the running tap's flags; the update item is there
    // only with an updater; the quit title follows the build flavour.
    static StatusMenuModel make(bool keyboardReady, bool monitorEnabled, bool listenOnly, bool hasUpdater,
                                const std::optional<QString>& bundleID);
    // What the tray shows: each chosen item runs `perform` with its action.
    QList<StatusMenuItem> menuItems(const std::function<void(Action)>& perform) const;
};

QString toString(StatusMenuModel::Action action);

namespace StatusMenu {

// The status line's lookup key: recovering while the shortcut is not ready, safe mode while
// the running tap is listen-only, else how to open suggestions.
QString statusLineKey(bool keyboardReady, bool monitorEnabled, bool listenOnly);
// The same, translated.
QString statusLine(bool keyboardReady, bool monitorEnabled, bool listenOnly);
// The same, with the monitor's two flags read under its lock only when the shortcut is ready.
QString statusLine(bool keyboardReady, const KeyboardMonitor& monitor);

} // namespace StatusMenu
} // namespace pictokey
