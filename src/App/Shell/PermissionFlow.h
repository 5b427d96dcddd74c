#pragma once
#include "App/Shell/ShortcutStatus.h"
#include "Foundation/MainQueue.h"
#include "Platform/Workspace.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pictokey {

class KeyValueStore;
class Platform;

// Walks the user through the missing permissions one at a time: waits on a step, notices
// the grant by polling, celebrates it, moves on after a pause, and when nothing required is
// missing runs the grant hook and presents the completion. Nothing is switched on unless the
// user asks (reopenPane()). Survives a relaunch through its stored start time. Main thread.
class PermissionFlow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRechecking READ isRechecking NOTIFY isRecheckingChanged)
    Q_PROPERTY(bool recheckFailed READ recheckFailed NOTIFY recheckFailedChanged)
    Q_PROPERTY(bool requiresInputMonitoring READ requiresInputMonitoring NOTIFY requiresInputMonitoringChanged)
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)

public:
    // In the order the user meets them.
    enum class Step { Control, Listen, Done };

    struct Environment {
        ShortcutStatus* status = nullptr;   // ShortcutStatus::shared() when null
        std::shared_ptr<Platform> platform; // the running platform when empty
        MainQueue* mainQueue = nullptr;     // MainQueue::shared() when null
        KeyValueStore* defaults = nullptr;  // KeyValueStore::shared() when null
        // Runs a read that may block (a bus call) off the main thread; Qt's global pool when empty.
        std::function<void(std::function<void()>)> background;
        int32_t ownPid = 0; // this process when 0
    };

    static constexpr double pollInterval = 0.4;
    static constexpr double advanceDelay = 1.3;
    static constexpr double resumeWindow = 600;
    static inline const QString startedAtKey = QStringLiteral("permissionFlowStartedAt");
    static inline const QString grantedSound = QStringLiteral("Glass");

    PermissionFlow(); // the running program's status, platform, queue and store
    explicit PermissionFlow(Environment environment);
    ~PermissionFlow() override;
    PermissionFlow(const PermissionFlow&) = delete;
    PermissionFlow& operator=(const PermissionFlow&) = delete;

    Step step() const { return step_; }
    // The step whose permission was just granted, during the pause before the next one.
    std::optional<Step> celebrating() const { return celebrating_; }
    bool isRechecking() const { return isRechecking_; }
    bool recheckFailed() const { return recheckFailed_; }
    bool requiresInputMonitoring() const { return requiresInputMonitoring_; }
    bool isActive() const { return isActive_; }
    bool hasPollTimer() const { return pollTimer_ && pollTimer_->isValid(); }

    // Shows the card for the current state; set by the delegate.
    std::function<void(PermissionFlow&)> present = [](PermissionFlow&) {};
    // Run when the flow reaches Done; set by the delegate.
    std::function<void()> onGranted = [] {};

    // Starts or restarts the flow at the first missing permission.
    void begin();
    // Stops it; the step stays.
    void end();
    // Reacts to new permission values.
    void evaluate();
    // While waiting on a step: a status refresh, then evaluate().
    void refreshAndEvaluate();
    Step firstMissing(const PermissionAccessSnapshot& access) const;
    void go(Step target);
    // The step card's enabling button: the user's click is the consent. Control asks the
    // system to switch accessibility on and answers whether a fresh check then trusts the
    // program; Listen answers a fresh access request; Done answers false. The calls run off the
    // main thread; `done` gets the answer on the main queue (never once the flow is gone).
    // Nothing advances here.
    void reopenPane(std::function<void(bool)> done = {});
    // The command that does the current step by hand; none for Listen and Done.
    std::optional<QString> manualCommand() const;
    // The card's recheck button.
    void recheck();

    // Both permissions read from the system off the main thread; `done` gets them on the main
    // queue (never once the flow is gone). A read that cannot tell gives the status's last known
    // state, so the flow neither celebrates nor takes back a grant on it.
    void readPermissions(std::function<void(PermissionAccessSnapshot)> done) const;

    // Whether a launch should reopen the guide: a flow began less than 600 s ago (and not
    // in the future, as after a clock set back).
    static bool shouldResume(const KeyValueStore& defaults, double nowSeconds);
    static bool shouldResume(); // the shared store, the system clock
    // Nothing is asked to quit: there is no settings application of ours to close.
    static void closeSystemSettings() { }

signals:
    void stepChanged();
    void celebratingChanged();
    void isRecheckingChanged();
    void recheckFailedChanged();
    void requiresInputMonitoringChanged();
    void isActiveChanged();

private:
    void setStep(Step step);
    void setCelebrating(std::optional<Step> step);
    void setRechecking(bool rechecking);
    void setRecheckFailed(bool failed);
    void setRequiresInputMonitoring(bool required);
    void setActive(bool active);
    void dropSubscriptions();
    void stopPolling();
    PermissionAccessSnapshot statusAccess() const;
    // Runs `call` off the main thread and hands its answer to `done` on the main queue while the
    // flow lives.
    template <typename T> void offMainThread(std::function<T()> call, std::function<void(T)> done) const;
    // Reads both permissions, then goes to the first missing one, unless the flow ended or
    // began again meanwhile.
    void goToFirstMissingOnceRead();
    // The end of going to Done, once nothing required is missing.
    void finish();

    ShortcutStatus& status_;
    std::shared_ptr<Platform> platform_;
    MainQueue& queue_;
    KeyValueStore& defaults_;
    std::function<void(std::function<void()>)> background_;
    int32_t ownPid_;

    Step step_ = Step::Control;
    std::optional<Step> celebrating_;
    bool isRechecking_ = false;
    bool recheckFailed_ = false;
    bool isActive_ = false;
    bool requiresInputMonitoring_ = false;
    // Counts begin() and end(): a read that answers after either moves nothing.
    uint64_t run_ = 0;
    TimerHandle pollTimer_;
    TimerHandle advanceWork_;
    std::unique_ptr<QObject> observation_;
    ObserverToken activationObservation_;
    // Delayed work holds this weakly and does nothing once the flow is gone.
    std::shared_ptr<int> alive_;
};

QString toString(PermissionFlow::Step step);

} // namespace pictokey
