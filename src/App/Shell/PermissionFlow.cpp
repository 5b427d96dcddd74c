#include "App/Shell/PermissionFlow.h"

#include "Foundation/Clock.h"
#include "Foundation/KeyValueStore.h"
#include "Foundation/Log.h"
#include "Foundation/ThreadPool.h"
#include "Platform/Platform.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace pictokey {

namespace {

Log& flowLog()
{
    static Log log(u"permission-flow"_s);
    return log;
}

} // namespace

QString toString(PermissionFlow::Step step)
{
    switch (step) {
    case PermissionFlow::Step::Control: return u"control"_s;
    case PermissionFlow::Step::Listen: return u"listen"_s;
    case PermissionFlow::Step::Done: break;
    }
    return u"done"_s;
}

PermissionFlow::PermissionFlow() : PermissionFlow(Environment{}) { }

PermissionFlow::PermissionFlow(Environment environment)
    : status_(environment.status ? *environment.status : ShortcutStatus::shared()),
      platform_(environment.platform ? std::move(environment.platform) : Platform::sharedPointer()),
      queue_(environment.mainQueue ? *environment.mainQueue : MainQueue::shared()),
      defaults_(environment.defaults ? *environment.defaults : KeyValueStore::shared()),
      background_(std::move(environment.background)),
      ownPid_(environment.ownPid ? environment.ownPid : static_cast<int32_t>(QCoreApplication::applicationPid())),
      alive_(std::make_shared<int>(0))
{
    if (!background_)
        background_ = &ThreadPool::start;
}

PermissionFlow::~PermissionFlow()
{
    if (pollTimer_)
        pollTimer_->invalidate();
    if (advanceWork_)
        advanceWork_->invalidate();
}

void PermissionFlow::setStep(Step step)
{
    step_ = step;
    emit stepChanged();
}

void PermissionFlow::setCelebrating(std::optional<Step> step)
{
    celebrating_ = step;
    emit celebratingChanged();
}

void PermissionFlow::setRechecking(bool rechecking)
{
    isRechecking_ = rechecking;
    emit isRecheckingChanged();
}

void PermissionFlow::setRecheckFailed(bool failed)
{
    recheckFailed_ = failed;
    emit recheckFailedChanged();
}

void PermissionFlow::setRequiresInputMonitoring(bool required)
{
    requiresInputMonitoring_ = required;
    emit requiresInputMonitoringChanged();
}

void PermissionFlow::setActive(bool active)
{
    isActive_ = active;
    emit isActiveChanged();
}

PermissionAccessSnapshot PermissionFlow::statusAccess() const
{
    PermissionAccessSnapshot access;
    access.listen = status_.listenAccess();
    access.control = status_.controlAuthorized() ? PermissionAuthorization::Granted : PermissionAuthorization::Denied;
    return access;
}

template <typename T> void PermissionFlow::offMainThread(std::function<T()> call, std::function<void(T)> done) const
{
    std::weak_ptr<int> alive = alive_;
    MainQueue* queue = &queue_;
    background_([call = std::move(call), done = std::move(done), alive, queue]() mutable {
        T answer = call();
        // The answer and the continuation go to the main thread together, where both end.
        queue->post([answer = std::move(answer), done = std::move(done), alive]() mutable {
            if (!alive.expired() && done)
                done(std::move(answer));
        });
    });
}

void PermissionFlow::readPermissions(std::function<void(PermissionAccessSnapshot)> done) const
{
    std::shared_ptr<Platform> platform = platform_;
    offMainThread<PermissionAccessSnapshot>(
        [platform]() -> PermissionAccessSnapshot {
            if (!platform)
                return {};
            PermissionAccessSnapshot access;
            access.listen = LivePermission::listenAccess(*platform);
            access.control = LivePermission::controlAccess(*platform);
            return access;
        },
        [this, done = std::move(done)](PermissionAccessSnapshot access) {
            if (done)
                done(access.orLastKnown(status_.controlAuthorized()));
        });
}

void PermissionFlow::goToFirstMissingOnceRead()
{
    const uint64_t run = run_;
    readPermissions([this, run](const PermissionAccessSnapshot& access) {
        if (run == run_ && isActive_)
            go(firstMissing(access));
    });
}

PermissionFlow::Step PermissionFlow::firstMissing(const PermissionAccessSnapshot& access) const
{
    if (access.control != PermissionAuthorization::Granted)
        return Step::Control;
    if (access.listen != PermissionAuthorization::Granted && requiresInputMonitoring_)
        return Step::Listen;
    return Step::Done;
}

void PermissionFlow::dropSubscriptions()
{
    observation_.reset();
    activationObservation_.remove();
}

void PermissionFlow::stopPolling()
{
    if (pollTimer_)
        pollTimer_->invalidate();
    pollTimer_.reset();
}

void PermissionFlow::begin()
{
    ++run_;
    setActive(true);
    setRecheckFailed(false);
    setRequiresInputMonitoring(status_.requiresInputMonitoring());
    defaults_.setDouble(startedAtKey, queue_.clock().wallSeconds());

    std::weak_ptr<int> alive = alive_;
    // Any change of the three fields, delivered later on the main queue; the value current
    // now is not a change.
    observation_ = std::make_unique<QObject>();
    auto deliver = [this, alive] {
        queue_.post([this, alive] {
            if (!alive.expired())
                evaluate();
        });
    };
    QObject::connect(&status_, &ShortcutStatus::listenAccessChanged, observation_.get(), deliver);
    QObject::connect(&status_, &ShortcutStatus::controlAuthorizedChanged, observation_.get(), deliver);
    QObject::connect(&status_, &ShortcutStatus::requiresInputMonitoringChanged, observation_.get(), deliver);

    // Coming back to the program re-reads at once.
    activationObservation_ = ObserverToken();
    if (platform_) {
        const int32_t ownPid = ownPid_;
        activationObservation_ = platform_->workspace().addObserver(
            WorkspaceNotification::ApplicationActivated,
            [this, alive, ownPid](WorkspaceNotification, const std::optional<RunningApplication>& application) {
                if (!application || application->pid != ownPid)
                    return;
                queue_.post([this, alive] {
                    if (alive.expired() || !isActive_ || step_ == Step::Done)
                        return;
                    status_.refresh([this, alive] {
                        if (!alive.expired())
                            evaluate();
                    });
                });
            });
    }

    if (!hasPollTimer()) {
        pollTimer_ = queue_.scheduleRepeating(pollInterval, [this, alive] {
            queue_.post([this, alive] {
                if (!alive.expired())
                    refreshAndEvaluate();
            });
        });
    }
    goToFirstMissingOnceRead();
}

void PermissionFlow::end()
{
    ++run_;
    setActive(false);
    stopPolling();
    if (advanceWork_)
        advanceWork_->invalidate();
    advanceWork_.reset();
    dropSubscriptions();
    setCelebrating(std::nullopt);
    setRechecking(false);
    setRecheckFailed(false);
    defaults_.remove(startedAtKey);
}

void PermissionFlow::refreshAndEvaluate()
{
    if (!isActive_ || step_ == Step::Done)
        return;
    std::weak_ptr<int> alive = alive_;
    status_.refresh([this, alive] {
        if (!alive.expired())
            evaluate();
    });
}

void PermissionFlow::go(Step target)
{
    setCelebrating(std::nullopt);
    setRecheckFailed(false);
    setStep(target);
    flowLog().write(u"step"_s, {{u"step"_s, toString(target)}});
    switch (target) {
    case Step::Control:
        // Only reads here; switching on waits for the user's click.
        if (platform_)
            background_([platform = platform_] { platform->accessibility().isProcessTrusted(true); });
        break;
    case Step::Listen:
        if (platform_)
            background_([platform = platform_] { platform->eventTaps().requestListenEventAccess(); });
        break;
    case Step::Done: {
        onGranted();
        setRequiresInputMonitoring(status_.requiresInputMonitoring());
        if (!requiresInputMonitoring_) {
            finish();
            return;
        }
        // Done only once the system says Input Monitoring is there; the card waits for the read.
        const uint64_t run = run_;
        readPermissions([this, run](const PermissionAccessSnapshot& access) {
            if (run != run_ || !isActive_ || step_ != Step::Done)
                return;
            if (access.listen != PermissionAuthorization::Granted)
                go(Step::Listen);
            else
                finish();
        });
        return;
    }
    }
    present(*this);
}

void PermissionFlow::finish()
{
    stopPolling();
    dropSubscriptions();
    defaults_.remove(startedAtKey);
    closeSystemSettings();
    present(*this);
}

void PermissionFlow::evaluate()
{
    setRequiresInputMonitoring(status_.requiresInputMonitoring());
    if (!isActive_ || celebrating_ || step_ == Step::Done)
        return;
    if (step_ == Step::Listen && !requiresInputMonitoring_) {
        go(firstMissing(statusAccess()));
        return;
    }
    const bool missing = step_ == Step::Listen ? status_.listenAccess() != PermissionAuthorization::Granted
                                               : !status_.controlAuthorized();
    if (missing)
        return;
    setCelebrating(step_);
    // No player is no fault: the card shows the grant anyway.
    if (platform_)
        platform_->sound().play(grantedSound);
    std::weak_ptr<int> alive = alive_;
    advanceWork_ = queue_.postAfter(advanceDelay, [this, alive] {
        if (!alive.expired() && isActive_)
            goToFirstMissingOnceRead();
    });
}

void PermissionFlow::reopenPane(std::function<void(bool)> done)
{
    std::function<void(bool)> answer = [done = std::move(done)](bool worked) {
        if (done)
            done(worked);
    };
    std::shared_ptr<Platform> platform = platform_;
    if (!platform || step_ == Step::Done) {
        // Answered as the others are, on the main queue after this returns.
        offMainThread<bool>([] { return false; }, std::move(answer));
        return;
    }
    if (step_ == Step::Listen) {
        offMainThread<bool>([platform] { return platform->eventTaps().requestListenEventAccess(); }, std::move(answer));
        return;
    }
    // However long the system takes to switch it on, the answer is what it did.
    struct Enabling {
        bool accepted = false;
        bool trusted = false;
    };
    offMainThread<Enabling>(
        [platform] {
            Enabling enabling;
            enabling.accepted = platform->accessibility().enableAccessibility();
            enabling.trusted = enabling.accepted && platform->accessibility().isProcessTrusted(false);
            return enabling;
        },
        [answer = std::move(answer)](Enabling enabling) {
            flowLog().write(u"enable"_s,
                            {{u"accepted"_s, enabling.accepted ? u"1"_s : u"0"_s},
                             {u"trusted"_s, enabling.trusted ? u"1"_s : u"0"_s}});
            answer(enabling.trusted);
        });
}

std::optional<QString> PermissionFlow::manualCommand() const
{
    if (step_ == Step::Control && platform_)
        return platform_->accessibility().enableAccessibilityCommand();
    return std::nullopt;
}

void PermissionFlow::recheck()
{
    if (!isActive_ || isRechecking_)
        return;
    setRechecking(true);
    std::weak_ptr<int> alive = alive_;
    status_.refresh([this, alive] {
        if (alive.expired())
            return;
        setRechecking(false);
        if (!isActive_)
            return;
        setRecheckFailed(firstMissing(statusAccess()) != Step::Done);
        evaluate();
    });
}

bool PermissionFlow::shouldResume(const KeyValueStore& defaults, double nowSeconds)
{
    const std::optional<double> startedAt = defaults.doubleValue(startedAtKey);
    if (!startedAt || !(*startedAt > 0))
        return false;
    const double elapsed = nowSeconds - *startedAt;
    return elapsed >= 0 && elapsed < resumeWindow;
}

bool PermissionFlow::shouldResume()
{
    return shouldResume(KeyValueStore::shared(), Clock::system().wallSeconds());
}

} // namespace pictokey
