#pragma once
#include "App/Shell/BrowserAccessibilityHint.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pictokey {

class MainQueue;
class Platform;

// One privacy permission as last read. Anything but Granted counts as not granted.
enum class PermissionAuthorization { Granted, Denied, Unknown };
QString toString(PermissionAuthorization authorization);

// Input Monitoring (listen) and Accessibility (control) read together.
struct PermissionAccessSnapshot {
    PermissionAuthorization listen = PermissionAuthorization::Unknown;
    // Granted or Denied as the system said; Unknown when the read failed (no answer, a bus away
    // for a moment), which is no news: whoever keeps a last known state keeps it.
    PermissionAuthorization control = PermissionAuthorization::Denied;
    bool operator==(const PermissionAccessSnapshot&) const = default;

    // This reading with a failed Accessibility read replaced by the last known state.
    PermissionAccessSnapshot orLastKnown(bool controlAuthorized) const;
};

// Which permission has been seen granted during this run; never cleared.
struct PermissionGrantHistory {
    bool listenSeenGranted = false;
    bool controlSeenGranted = false;
};

// The one way the status learns the permissions, so tests can stand in for the system.
class PermissionStatusReading {
public:
    virtual ~PermissionStatusReading() = default;
    // Reads Input Monitoring first, then Accessibility. Any thread.
    virtual PermissionAccessSnapshot snapshot() const = 0;
};

// A reader made of two closures callable from any thread.
class PermissionQueryReader final : public PermissionStatusReading {
public:
    using Query = std::function<PermissionAuthorization()>;
    PermissionQueryReader(Query listen, Query control);
    PermissionAccessSnapshot snapshot() const override;

    Query listen;
    Query control;
};

namespace LivePermission {
// The system's answers: listen = the listen-event access check (record and synthesize
// on X11), control = the Accessibility trust check without asking (Unknown when it could
// not be read). Reads the running platform at each call; both deny while no platform is
// installed.
std::shared_ptr<PermissionQueryReader> reader();
// The same reads against one platform.
PermissionAuthorization listenAccess(Platform& platform);
PermissionAuthorization controlAccess(Platform& platform);
} // namespace LivePermission

// What views need of the status, taken at one moment.
struct PermissionReadiness {
    PermissionAuthorization listen = PermissionAuthorization::Unknown;
    PermissionAuthorization control = PermissionAuthorization::Denied; // never Unknown
    bool requiresInputMonitoring = false;
    bool keyboardReady = false;

    // Accessibility missing, or Input Monitoring required and missing.
    bool requiredMissing() const;
    bool fullyReady() const { return !requiredMissing() && keyboardReady; }
};

// The process-wide model of the two permissions and of the keyboard shortcut's health.
// Fields belong to the main thread. Every assignment through a setter notifies, even of
// an equal value; the permission fields change only through the constructor and refresh().
// An Accessibility read that failed changes nothing: the last known state stays (none known
// at the start counts as not authorized).
class ShortcutStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool controlAuthorized READ controlAuthorized NOTIFY controlAuthorizedChanged)
    Q_PROPERTY(bool keyboardReady READ keyboardReady WRITE setKeyboardReady NOTIFY keyboardReadyChanged)
    Q_PROPERTY(bool listenOnlySafetyMode READ listenOnlySafetyMode WRITE setListenOnlySafetyMode NOTIFY
                   listenOnlySafetyModeChanged)
    Q_PROPERTY(bool requiresInputMonitoring READ requiresInputMonitoring WRITE setRequiresInputMonitoring NOTIFY
                   requiresInputMonitoringChanged)
    Q_PROPERTY(QString recoveryMessage READ recoveryMessage WRITE setRecoveryMessage NOTIFY recoveryMessageChanged)

public:
    using Action = std::function<void()>;
    // Runs a read off the main thread. The default is the serial ".tcc-preflight" queue.
    using Executor = std::function<void(std::function<void()>)>;

    struct Environment {
        std::shared_ptr<PermissionStatusReading> reader; // LivePermission::reader() when empty
        Executor preflight;                              // the shared preflight queue when empty
        MainQueue* mainQueue = nullptr;                  // MainQueue::shared() when null
    };

    // Reads both permissions once, synchronously, on the calling thread.
    ShortcutStatus(); // the live reader
    explicit ShortcutStatus(Environment environment);
    ~ShortcutStatus() override;
    ShortcutStatus(const ShortcutStatus&) = delete;
    ShortcutStatus& operator=(const ShortcutStatus&) = delete;

    // The process's status, made with the live reader on first use (on the main thread).
    static ShortcutStatus& shared();
    static std::shared_ptr<ShortcutStatus> sharedPointer();
    static void setShared(std::shared_ptr<ShortcutStatus> status);

    // The label of the queue the permission reads run on.
    static QString preflightQueueLabel();

    PermissionAuthorization listenAccess() const { return listenAccess_; }
    bool controlAuthorized() const { return controlAuthorized_; }
    bool keyboardReady() const { return keyboardReady_; }
    bool listenOnlySafetyMode() const { return listenOnlySafetyMode_; }
    bool requiresInputMonitoring() const { return requiresInputMonitoring_; }
    const QString& recoveryMessage() const { return recoveryMessage_; }
    // Uptime at which the trigger key last reached the program's own process.
    std::optional<double> triggerDetectedAt() const { return triggerDetectedAt_; }
    // The first browser of this run seen showing none of its pages, and its fix.
    const std::optional<BrowserAccessibilityHint>& browserHint() const { return browserHint_; }

    // Written by the shell; views only read.
    void setKeyboardReady(bool ready);
    void setListenOnlySafetyMode(bool safe);
    void setRequiresInputMonitoring(bool required);
    void setRecoveryMessage(const QString& message);
    void setTriggerDetectedAt(std::optional<double> uptime);
    // Said once a run: the first browser noted stays, and only noting it notifies. True when this one was noted.
    bool noteBrowserHint(const BrowserAccessibilityHint& hint);

    // Views ask the shell through these. Each stays empty until the shell installs it, and a view
    // disables the control of an empty one rather than offer a button that does nothing.
    Action openListenSettings;
    Action openControlSettings;
    Action retryShortcut;

    // Re-reads both permissions off the main thread and publishes changes on the main
    // thread; `completion` runs there once the fields are up to date. Requests made while
    // a read is under way share it. Main thread only.
    void refresh(Action completion = {});
    bool refreshInFlight() const { return refreshInFlight_; }

    PermissionReadiness readiness() const;
    const std::shared_ptr<PermissionStatusReading>& reader() const { return reader_; }

signals:
    void listenAccessChanged();
    void controlAuthorizedChanged();
    void keyboardReadyChanged();
    void listenOnlySafetyModeChanged();
    void requiresInputMonitoringChanged();
    void recoveryMessageChanged();
    void triggerDetectedAtChanged();
    void browserHintChanged();

private:
    void setListenAccess(PermissionAuthorization access);
    void setControlAuthorized(bool authorized);
    void apply(const PermissionAccessSnapshot& snapshot);

    PermissionAuthorization listenAccess_ = PermissionAuthorization::Unknown;
    bool controlAuthorized_ = false;
    bool keyboardReady_ = false;
    bool listenOnlySafetyMode_ = false;
    bool requiresInputMonitoring_ = false;
    QString recoveryMessage_;
    std::optional<double> triggerDetectedAt_;
    std::optional<BrowserAccessibilityHint> browserHint_;
    bool refreshInFlight_ = false;
    std::vector<Action> refreshCompletions_;
    std::shared_ptr<PermissionStatusReading> reader_;
    Executor preflight_;
    MainQueue* mainQueue_;
    // Reads hold this weakly: a result arriving after the status is gone is dropped.
    std::shared_ptr<int> alive_;
};

} // namespace pictokey
