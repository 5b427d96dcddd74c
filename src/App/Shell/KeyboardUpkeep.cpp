#include "App/Shell/KeyboardUpkeep.h"

#include "App/Inline/KeyboardMonitor.h"
#include "Data/L10n.h"
#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Foundation/ThreadPool.h"
#include "Platform/Platform.h"

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

const Log& upkeepLog()
{
    static const Log log(u"keyboard-upkeep"_s);
    return log;
}

} // namespace

std::shared_ptr<KeyboardUpkeep> KeyboardUpkeep::create(Environment environment, Hooks hooks)
{
    return std::make_shared<KeyboardUpkeep>(Private{}, std::move(environment), std::move(hooks));
}

KeyboardUpkeep::KeyboardUpkeep(Private, Environment environment, Hooks hooks)
    : env_(std::move(environment)), hooks_(std::move(hooks)),
      queue_(env_.mainQueue ? *env_.mainQueue : MainQueue::shared()), clock_(env_.clock ? *env_.clock : queue_.clock())
{
    if (!env_.status)
        env_.status = &ShortcutStatus::shared();
    if (!env_.workspace && Platform::hasShared())
        env_.workspace = Platform::shared().facilities().workspace;
    if (!env_.inputSources && Platform::hasShared())
        env_.inputSources = Platform::shared().facilities().inputSources;
    if (!env_.system)
        env_.system = LivePermission::reader();
    if (!env_.background)
        env_.background = &ThreadPool::start;
}

KeyboardUpkeep::~KeyboardUpkeep()
{
    if (permissionWatchTimer_)
        permissionWatchTimer_->invalidate();
    if (revocationTimer_)
        revocationTimer_->invalidate();
}

void KeyboardUpkeep::setKeyboardReady(bool ready)
{
    keyboardReady_ = ready;
    env_.status->setKeyboardReady(ready);
}

void KeyboardUpkeep::dismissInline()
{
    if (hooks_.dismissInline)
        hooks_.dismissInline(true);
}

void KeyboardUpkeep::rebuildMenu()
{
    if (hooks_.rebuildMenu)
        hooks_.rebuildMenu();
}

bool KeyboardUpkeep::secureInput() const
{
    return env_.inputSources && env_.inputSources->isSecureEventInputEnabled();
}

void KeyboardUpkeep::connectCallbacks()
{
    KeyboardMonitor& monitor = *env_.monitor;
    auto weakSelf = weak();
    monitor.onOwnTrigger = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->env_.status->setTriggerDetectedAt(self->clock_.uptime());
    };
    auto openSettings = [weakSelf](bool control) {
        return [weakSelf, control] {
            auto self = weakSelf.lock();
            if (self && self->hooks_.startPermissionFlowFromSettings)
                self->hooks_.startPermissionFlowFromSettings(control);
        };
    };
    env_.status->openListenSettings = openSettings(false);
    env_.status->openControlSettings = openSettings(true);
    env_.status->retryShortcut = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->refreshShortcut();
    };
    monitor.onFailure = [weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->setKeyboardReady(false);
        self->dismissInline();
        self->rebuildMenu();
    };
    monitor.onStateChanged = [weakSelf] {
        if (auto self = weakSelf.lock())
            self->updateKeyboardState();
    };
}

void KeyboardUpkeep::refreshShortcut()
{
    setKeyboardReady(env_.monitor->start(true));
    rebuildMenu();
    env_.status->refresh();
}

bool KeyboardUpkeep::maintainKeyboardMonitor()
{
    const double now = clock_.uptime();
    if (lastPermissionPreflightAt_ == 0 || now - lastPermissionPreflightAt_ >= preflightInterval) {
        // Completes later: this check works on the values already stored.
        env_.status->refresh();
        lastPermissionPreflightAt_ = now;
    }
    const bool listenGranted = env_.status->listenAccess() == PermissionAuthorization::Granted;
    const bool controlAuthorized = env_.status->controlAuthorized();
    KeyboardMonitor& monitor = *env_.monitor;
    const bool requiresInputMonitoring = monitor.requiresInputMonitoring();
    if (!monitor.isActive() && (!controlAuthorized || (requiresInputMonitoring && !listenGranted)))
        return false;
    return monitor.maintain(secureInput(), listenGranted, controlAuthorized);
}

QString KeyboardUpkeep::messageFor(bool active, bool safe, bool controlAuthorized, bool requiresInputMonitoring,
                                   bool listenGranted, bool needsListenForKeyboardEvents)
{
    if (active)
        return safe ? L10n::tr(u"安全模式：請點選候選；方向鍵與 Enter 交給原 App"_s) : QString();
    if (!controlAuthorized)
        return L10n::tr(u"請開啟裝置控制權限"_s);
    if (requiresInputMonitoring && !listenGranted) {
        return needsListenForKeyboardEvents
            ? L10n::tr(u"macOS 尚未將按鍵交給 Pictokey。開啟輸入監控後會重新啟用背景快捷鍵。"_s)
            : L10n::tr(u"安全觀察模式需要輸入監控；開啟後會重試背景監聽"_s);
    }
    return L10n::tr(u"必要權限已具備，背景監聽會自動重試"_s);
}

void KeyboardUpkeep::updateKeyboardState()
{
    KeyboardMonitor& monitor = *env_.monitor;
    const KeyboardMonitor::Status state = monitor.status(); // one read under the monitor's lock
    const bool active = state.active;
    const bool safe = state.enabled && state.listenOnly;
    const bool requiresInputMonitoring = monitor.requiresInputMonitoring();
    ShortcutStatus& status = *env_.status;
    const QString message =
        messageFor(active, safe, status.controlAuthorized(), requiresInputMonitoring,
                   status.listenAccess() == PermissionAuthorization::Granted, state.needsListenForKeyboardEvents);
    const bool changed =
        keyboardReady_ != active || status.listenOnlySafetyMode() != safe || status.recoveryMessage() != message;
    keyboardReady_ = active;
    status.setKeyboardReady(active);
    status.setListenOnlySafetyMode(safe);
    status.setRecoveryMessage(message);
    status.setRequiresInputMonitoring(requiresInputMonitoring);
    if (changed)
        rebuildMenu();
}

void KeyboardUpkeep::startPermissionWatch()
{
    if (permissionWatchTimer_)
        permissionWatchTimer_->invalidate();
    auto weakSelf = weak();
    permissionWatchTimer_ = queue_.scheduleRepeating(healthInterval, [weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        self->maintainKeyboardMonitor();
        self->updateKeyboardState();
    });
}

void KeyboardUpkeep::startRevocationWatch()
{
    if (revocationTimer_)
        revocationTimer_->invalidate();
    auto weakSelf = weak();
    revocationTimer_ = queue_.scheduleRepeating(revocationInterval, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->checkPermissionRevocation();
    });
}

void KeyboardUpkeep::checkPermissionRevocation()
{
    if (revocationCheckInFlight_)
        return;
    revocationCheckInFlight_ = true;
    const PermissionGrantHistory history = permissionGrantHistory_;
    const bool wasSuspended = suspendedForRevokedPermission_;
    const bool requiresInputMonitoring = env_.monitor->requiresInputMonitoring();
    std::weak_ptr<KeyboardMonitor> weakMonitor = env_.monitor;
    auto weakSelf = weak();
    MainQueue* queue = &queue_;
    env_.background(
        [weakSelf, weakMonitor, queue, system = env_.system, history, wasSuspended, requiresInputMonitoring] {
            const PermissionAccessSnapshot access = system->snapshot();
            const bool listenGranted = access.listen == PermissionAuthorization::Granted;
            const bool trusted = access.control == PermissionAuthorization::Granted;
            // Only a definite refusal revokes: a read that failed (a bus away for a moment, a
            // time-out) keeps the last known state, whichever it was.
            const bool refused = access.control == PermissionAuthorization::Denied;
            const auto monitor = weakMonitor.lock();
            const bool active = monitor && monitor->isActive();
            const bool revoked =
                (requiresInputMonitoring && !listenGranted) || (refused && (history.controlSeenGranted || active));
            if (revoked && !wasSuspended && monitor) {
                // Stopped here, without waiting for the main thread.
                {
                    std::lock_guard guard(monitor->lock());
                    monitor->insertSuspensionReasonWhileLocked(revokedReason);
                    monitor->retireWhileLocked(revokedReason);
                }
                monitor->notifyStateChanged();
            }
            // A suspension stays while Accessibility is still missing, or cannot be read.
            const bool handedOn = revoked || (wasSuspended && !trusted);
            queue->post([weakSelf, access, handedOn] {
                if (auto self = weakSelf.lock())
                    self->applyPermissionRevocation(access, handedOn);
            });
        });
}

void KeyboardUpkeep::applyPermissionRevocation(const PermissionAccessSnapshot& access, bool revoked)
{
    revocationCheckInFlight_ = false;
    // An Accessibility answer that cannot be read is said once, and so is its return.
    const bool unreadable = access.control == PermissionAuthorization::Unknown;
    if (unreadable && unreadChecks_ == 0)
        upkeepLog().write(u"control-unreadable"_s);
    else if (!unreadable && unreadChecks_ > 0)
        upkeepLog().write(u"control-readable"_s, {{u"unreadChecks"_s, QString::number(unreadChecks_)}});
    unreadChecks_ = unreadable ? unreadChecks_ + 1 : 0;
    if (access.listen == PermissionAuthorization::Granted)
        permissionGrantHistory_.listenSeenGranted = true;
    if (access.control == PermissionAuthorization::Granted)
        permissionGrantHistory_.controlSeenGranted = true;
    if (revoked) {
        if (suspendedForRevokedPermission_)
            return;
        suspendedForRevokedPermission_ = true;
        upkeepLog().write(u"suspend"_s,
                          {{u"reason"_s, revokedReason},
                           {u"listen"_s, toString(access.listen)},
                           {u"control"_s, toString(access.control)}});
        dismissInline();
        updateKeyboardState();
        env_.status->refresh();
        return;
    }
    if (!suspendedForRevokedPermission_)
        return;
    liftRevocationSuspension(access);
    rebuildMenu();
    env_.status->refresh();
}

void KeyboardUpkeep::liftRevocationSuspension(const PermissionAccessSnapshot& access)
{
    suspendedForRevokedPermission_ = false;
    KeyboardMonitor& monitor = *env_.monitor;
    {
        std::lock_guard guard(monitor.lock());
        monitor.removeSuspensionReasonWhileLocked(revokedReason);
        monitor.recordWhileLocked(revokedReason + u"-resumed"_s);
    }
    monitor.notifyStateChanged();
    upkeepLog().write(u"resume"_s, {{u"reason"_s, revokedReason}});
    setKeyboardReady(monitor.maintain(secureInput(), access.listen == PermissionAuthorization::Granted,
                                      access.control == PermissionAuthorization::Granted));
    updateKeyboardState();
}

void KeyboardUpkeep::applyPermissionGrant(const PermissionAccessSnapshot& access)
{
    if (suspendedForRevokedPermission_) {
        liftRevocationSuspension(access);
    } else {
        setKeyboardReady(env_.monitor->maintain(secureInput(), access.listen == PermissionAuthorization::Granted,
                                                access.control == PermissionAuthorization::Granted));
        updateKeyboardState();
    }
    rebuildMenu();
}

void KeyboardUpkeep::observeKeyboardLifecycle()
{
    if (!env_.workspace)
        return;
    struct Entry {
        WorkspaceNotification notification;
        QString reason;
        LifecycleKind kind;
    };
    const Entry entries[] = {
        {WorkspaceNotification::WillSleep, sleepReason, LifecycleKind::Suspend},
        {WorkspaceNotification::DidWake, sleepReason, LifecycleKind::Resume},
        {WorkspaceNotification::SessionDidResignActive, sessionReason, LifecycleKind::Suspend},
        {WorkspaceNotification::SessionDidBecomeActive, sessionReason, LifecycleKind::Resume},
    };
    auto weakSelf = weak();
    for (const Entry& entry : entries) {
        lifecycleObservers_.push_back(
            env_.workspace->addObserver(entry.notification,
                                        [weakSelf, reason = entry.reason, kind = entry.kind](
                                            WorkspaceNotification, const std::optional<RunningApplication>&) {
                                            if (auto self = weakSelf.lock())
                                                self->handleLifecycle(reason, kind);
                                        }));
    }
}

void KeyboardUpkeep::handleLifecycle(const QString& reason, LifecycleKind kind)
{
    dismissInline();
    KeyboardMonitor& monitor = *env_.monitor;
    {
        std::lock_guard guard(monitor.lock());
        if (kind == LifecycleKind::Suspend) {
            monitor.insertSuspensionReasonWhileLocked(reason);
            monitor.retireWhileLocked(reason);
        } else {
            monitor.removeSuspensionReasonWhileLocked(reason);
            monitor.recordWhileLocked(reason + u"-resumed"_s);
        }
    }
    monitor.notifyStateChanged();
    upkeepLog().write(kind == LifecycleKind::Suspend ? u"suspend"_s : u"resume"_s, {{u"reason"_s, reason}});
    if (kind == LifecycleKind::Resume)
        maintainKeyboardMonitor();
    updateKeyboardState();
}

void KeyboardUpkeep::stop()
{
    stopWatches();
    removeLifecycleObservers();
    retireMonitor();
}

void KeyboardUpkeep::stopWatches()
{
    if (permissionWatchTimer_)
        permissionWatchTimer_->invalidate();
    if (revocationTimer_)
        revocationTimer_->invalidate();
}

void KeyboardUpkeep::removeLifecycleObservers()
{
    lifecycleObservers_.clear(); // each token removes its observer
}

void KeyboardUpkeep::retireMonitor()
{
    KeyboardMonitor& monitor = *env_.monitor;
    {
        std::lock_guard guard(monitor.lock());
        monitor.setDesiredWhileLocked(false);
        monitor.retireWhileLocked(u"stopped"_s);
    }
    monitor.notifyStateChanged();
}

} // namespace pictokey
