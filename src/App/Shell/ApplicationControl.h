#pragma once
#include <QList>
#include <QString>
#include <functional>

namespace pictokey {

enum class AppAppearanceMode;

// Whether the program shows in the taskbar and has an application menu (Regular)
// or lives in the tray only (Accessory).
enum class ActivationPolicy { Regular, Accessory };
QString toString(ActivationPolicy policy);

// One entry of the tray menu.
struct StatusMenuItem {
    QString title;
    std::function<void()> action; // none: a line of text that cannot be chosen
    QString shortcut;             // a key sequence in portable text, may be empty
    bool separator = false;
};

// What the shell asks of the application object, the tray and the windows. App links no
// widgets: the UI implements this and main hands it to the delegate. Main thread only.
class ApplicationControl {
public:
    virtual ~ApplicationControl() = default;

    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // System follows the desktop's palette; light and dark set fixed ones.
    virtual void applyAppearance(AppAppearanceMode mode) = 0;
    // Brings the program's own windows forward.
    virtual void activate() = 0;
    // Quits through the event loop, so the shutdown runs.
    virtual void terminate() = 0;

    // The tray icon, made whether or not the desktop has a tray now: it joins one that appears
    // later (a login launch may beat the panel). Whether a tray was there.
    virtual bool installStatusItem(const QString& tooltip) = 0;
    virtual void setStatusMenu(const QList<StatusMenuItem>& items) = 0;
};

// The policy the program wants: a taskbar entry while the user asks for one or the
// main panel is on screen.
ActivationPolicy wantedActivationPolicy(bool alwaysShowInDock, bool mainPanelVisible);
// Applies the wanted policy only when it differs from the current one; whether it changed.
bool applyActivationPolicy(ApplicationControl& application, bool alwaysShowInDock, bool mainPanelVisible);

} // namespace pictokey
