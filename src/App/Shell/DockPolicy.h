#pragma once
#include "App/Shell/ApplicationControl.h"

#include <QMetaObject>

namespace pictokey {

class AppPreferences;

// Keeps the taskbar entry in step with the user's choice and the main panel: applied at
// start-up, on every change of the preference (the value at observation time is skipped)
// and whenever the panel host reports the main panel shown or hidden. Main thread.
class DockPolicy {
public:
    explicit DockPolicy(ApplicationControl& application);
    ~DockPolicy();
    DockPolicy(const DockPolicy&) = delete;
    DockPolicy& operator=(const DockPolicy&) = delete;

    // Start-up: takes the preference's value, applies, then follows its later changes.
    void start(AppPreferences& preferences);
    // The panel host's main-panel visibility callback.
    void mainPanelVisibilityChanged(bool visible);
    // Feedback-only and library-only launches: accessory once, never changed afterwards.
    void fixAccessory();

    bool alwaysShowInDock() const { return alwaysShowInDock_; }
    bool mainPanelVisible() const { return mainPanelVisible_; }

private:
    void apply();

    ApplicationControl& application_;
    bool alwaysShowInDock_ = false;
    bool mainPanelVisible_ = false;
    bool fixed_ = false;
    QMetaObject::Connection observation_;
};

} // namespace pictokey
