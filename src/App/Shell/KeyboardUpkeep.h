#pragma once
#include "App/Shell/ShortcutStatus.h"
#include "Foundation/MainQueue.h"
#include "Platform/Workspace.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace pictokey {

class Clock;
class InputSources;
class KeyboardMonitor;

// Keeps the keyboard monitor and the shortcut status in step: the monitor's callbacks,
// the 1.5 s health watch, the 0.5 s revocation watch, the sleep and session suspensions
// and the retry. Owned by the application delegate; main thread, except the revocation read.
class KeyboardUpkeep : public std::enable_shared_from_this<KeyboardUpkeep> {
    struct Private { };

public:
    // What the upkeep asks of the delegate. Each may be empty.
    struct Hooks {
        std::function<void(bool cancelInitialTrigger)> dismissInline;
        std::function<void()> rebuildMenu;
        std::function<void(bool control)> startPermissionFlowFromSettings;
    };

    struct Environment {
        std::shared_ptr<KeyboardMonitor> monitor;        // required
        ShortcutStatus* status = nullptr;                // ShortcutStatus::shared() when null
        std::shared_ptr<Workspace> workspace;            // the running platform's when empty
        std::shared_ptr<InputSources> inputSources;      // secure input; the running platform's when empty
        std::shared_ptr<PermissionStatusReading> system; // revocation reads; LivePermission::reader() when empty
        // Runs the revocation read off the main thread; Qt's global pool when empty.
        std::function<void(std::function<void()>)> background;
        MainQueue* mainQueue = nullptr; // MainQueue::shared() when null
        const Clock* clock = nullptr;   // the main queue's clock when null
    };

    static constexpr double healthInterval = 1.5;
    static constexpr double revocationInterval = 0.5;
    static constexpr double preflightInterval = 30.0;

    static inline const QString sleepReason = QStringLiteral("sleep");
    static inline const QString sessionReason = QStringLiteral("session");
    static inline const QString revokedReason = QStringLiteral("permission-revoked");

    static std::shared_ptr<KeyboardUpkeep> create(Environment environment, Hooks hooks);
    KeyboardUpkeep(Private, Environment environment, Hooks hooks);
    ~KeyboardUpkeep();
    KeyboardUpkeep(const KeyboardUpkeep&) = delete;
    KeyboardUpkeep& operator=(const KeyboardUpkeep&) = delete;

    // The monitor's onOwnTrigger, onFailure and onStateChanged, and the status's three actions.
    void connectCallbacks();
    void observeKeyboardLifecycle();
    void startRevocationWatch();
    void startPermissionWatch(); // the 1.5 s health watch

    // The status-menu retry: restarts the tap clearing back-off and safe mode.
    void refreshShortcut();
    // The health check: whether the tap is active afterwards.
    bool maintainKeyboardMonitor();
    // Mirrors the monitor into the status; rebuilds the menu when what it shows changed.
    void updateKeyboardState();
    void checkPermissionRevocation();
    void applyPermissionRevocation(const PermissionAccessSnapshot& access, bool revoked);
    // The permission flow's grant hook, with the flow's own reading: lifts a revocation
    // suspension, restarts the tap from that reading, mirrors it and rebuilds the menu.
    void applyPermissionGrant(const PermissionAccessSnapshot& access);

    // Shutdown: timers invalidated, observers removed, the monitor undesired and retired with
    // "stopped" under its lock, then notified. The three parts, in that order.
    void stop();
    void stopWatches();
    void removeLifecycleObservers();
    void retireMonitor();

    bool keyboardReady() const { return keyboardReady_; }
    void setKeyboardReady(bool ready); // also copied to the status
    bool revocationCheckInFlight() const { return revocationCheckInFlight_; }
    bool suspendedForRevokedPermission() const { return suspendedForRevokedPermission_; }
    const PermissionGrantHistory& permissionGrantHistory() const { return permissionGrantHistory_; }
    double lastPermissionPreflightAt() const { return lastPermissionPreflightAt_; }
    bool hasPermissionWatch() const { return permissionWatchTimer_ && permissionWatchTimer_->isValid(); }
    bool hasRevocationWatch() const { return revocationTimer_ && revocationTimer_->isValid(); }
    size_t lifecycleObserverCount() const { return lifecycleObservers_.size(); }

    // The one-line explanation of the shortcut's state.
    static QString messageFor(bool active, bool safe, bool controlAuthorized, bool requiresInputMonitoring,
                              bool listenGranted, bool needsListenForKeyboardEvents);

private:
    enum class LifecycleKind { Suspend, Resume };
    void handleLifecycle(const QString& reason, LifecycleKind kind);
    void dismissInline();
    void rebuildMenu();
    bool secureInput() const;
    // Removes the revocation suspension and restarts the tap from a fresh reading.
    void liftRevocationSuspension(const PermissionAccessSnapshot& access);
    std::weak_ptr<KeyboardUpkeep> weak() { return weak_from_this(); }

    Environment env_;
    Hooks hooks_;
    MainQueue& queue_;
    const Clock& clock_;
    bool keyboardReady_ = false;
    TimerHandle permissionWatchTimer_;
    TimerHandle revocationTimer_;
    bool revocationCheckInFlight_ = false;
    int unreadChecks_ = 0; // revocation checks in a row whose Accessibility answer could not be read
    PermissionGrantHistory permissionGrantHistory_;
    bool suspendedForRevokedPermission_ = false;
    std::vector<ObserverToken> lifecycleObservers_;
    double lastPermissionPreflightAt_ = 0;
};

} // namespace pictokey
